// Whole transfers between two machines on a virtual cable: what arrives, with which date, time
// and attributes, and what both sides show at the end.
#include <gtest/gtest.h>

#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/transfer_pair.h"

namespace td::xfer {
namespace {

class TransferTest : public ::testing::TestWithParam<Link> {};

// Files at the block boundaries and a large one, a hidden and a read-only file: each arrives byte
// for byte with the sender's date, time and attributes; the archive bits are cleared on the
// sender only because the send options ask for it.
TEST_P(TransferTest, FilesArriveWhole) {
    TempDir out("out");
    TempDir in("in");
    struct Case {
        const char* name;
        size_t size;
    };
    const size_t block = test_block(GetParam());
    const Case cases[] = {{"EMPTY.DAT", 0},
                          {"ONE.DAT", 1},
                          {"BLOCK.DAT", block},
                          {"BLOCK1.DAT", block + 1},
                          {"BIG.BIN", GetParam() == Link::Serial ? 300000u : 2300000u}};
    std::vector<std::string> names;
    uint32_t seed = 1;
    for (const Case& c : cases) {
        write_file(out / c.name, random_bytes(c.size, seed++));
        names.push_back(c.name);
    }
    write_file(out / "HIDDEN.TXT", random_bytes(100, 77));
    write_file(out / "RDONLY.TXT", random_bytes(block + 100, 78));
    names.push_back("HIDDEN.TXT");
    names.push_back("RDONLY.TXT");

    Pair pair(GetParam(), on_drive(out.path(), GetParam()), on_drive(in.path(), GetParam()), [] {
        receive_files(new_receive(), true);
        return 0;
    });
    dos_set_attributes("HIDDEN.TXT", kAttrHidden | kAttrArchive);
    dos_set_attributes("RDONLY.TXT", kAttrArchive);
    stamp("HIDDEN.TXT", pack_dos_time(13, 14, 16), pack_dos_date(1999, 12, 31));
    stamp("RDONLY.TXT", pack_dos_time(8, 0, 0), pack_dos_date(2024, 2, 29));
    dos_set_attributes("RDONLY.TXT", kAttrReadOnly | kAttrArchive);
    settings.send_options_on = 1;
    settings.reset_archive = 1;
    const int32_t marked = list_and_mark(names);
    ASSERT_EQ(static_cast<int32_t>(names.size()), marked);

    EXPECT_TRUE(send_marked_files(new_send(), marked));
    EXPECT_EQ("Transfer Completed", message());
    const Report peer = pair.join();
    EXPECT_EQ("Transfer Completed", peer.message);
    EXPECT_EQ(static_cast<int32_t>(names.size()), peer.files_received);

    dos_add_drive('D', in.path().c_str());
    for (const std::string& name : names) {
        EXPECT_EQ(read_file(out / name), read_file(in / name)) << name;
        const std::string there = "D:\\" + name;
        const int attributes = dos_get_attributes(there.c_str());
        EXPECT_EQ(0, dos_get_attributes(name.c_str()) & kAttrArchive) << name;
        if (name == "EMPTY.DAT") continue;  // an empty file keeps the receiver's stamp
        EXPECT_EQ(stamp_of(name.c_str()), stamp_of(there.c_str())) << name;
        EXPECT_EQ(kAttrArchive, attributes & (kAttrArchive | kAttrReadOnly | kAttrHidden) &
                                    ~(name == "HIDDEN.TXT" ? kAttrHidden : 0) &
                                    ~(name == "RDONLY.TXT" ? kAttrReadOnly : 0))
            << name;
    }
    EXPECT_EQ(kAttrHidden, dos_get_attributes("D:\\HIDDEN.TXT") & kAttrHidden);
    EXPECT_EQ(kAttrReadOnly, dos_get_attributes("D:\\RDONLY.TXT") & kAttrReadOnly);
    clear_listed();
}

INSTANTIATE_TEST_SUITE_P(Links, TransferTest,
                         ::testing::Values(Link::Serial, Link::Ibm, Link::Quadram),
                         [](const auto& test) { return std::string(link_name(test.param)); });

}  // namespace
}  // namespace td::xfer
