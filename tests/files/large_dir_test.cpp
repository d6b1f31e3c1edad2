// A directory of 100,000 files is listed whole, counted right, sorted and shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "files/files_fixture.h"
#include "files/sort.h"
#include "keys/keys.h"

namespace td {
namespace {

using test::FakeHost;

class LargeDirectory : public test::FilesFixture {};

TEST_F(LargeDirectory, HundredThousandFilesScanSortAndRedraw) {
    use_drive();
    mkdir_host("MANY");
    constexpr int kFiles = 100000;
    // Written in a scrambled order so that the sort has work to do.
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "MANY/F%06d.D", (i * 7919) % kFiles);
        std::FILE* f = std::fopen(host(name).c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fclose(f);
    }
    sort_key = 0;
    scan("C:\\MANY");
    EXPECT_EQ(kFiles + 2, file_list.entry_count);
    EXPECT_EQ(kFiles, file_list.file_count);
    FakeHost host;
    host.extended(kScanEnd);
    record_screens(host);
    file_panel();
    ASSERT_EQ(2u, shots.size());
    EXPECT_EQ("F000000  D", text_in(shots[0], 5, 4, 10));
    EXPECT_EQ("F000013  D", text_in(shots[0], 18, 4, 10));
    EXPECT_EQ("F099999  D", text_in(shots[1], 18, 4, 10));
    EXPECT_EQ("100000─File(s)─────0─Bytes", text_in(shots[0], 19, 4, 26));
    EXPECT_EQ(".", std::string(file_list.head->name));
    EXPECT_STREQ("F099999.D", file_list.tail->name);
}

}  // namespace
}  // namespace td
