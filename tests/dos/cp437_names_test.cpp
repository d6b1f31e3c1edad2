// Names with every byte DOS takes: created through the DOS services under their UTF-8 host names,
// found under the same DOS names, and opened again by them.
#include <string>
#include <vector>

#include "dos_fixture.h"
#include "support/screen_dump.h"

namespace td {
namespace {

// The host name of a DOS name: bytes 80h-FFh as the UTF-8 of their characters.
std::string utf8_of(const std::string& cp437) {
    std::string out;
    for (const char c : cp437)
        test::append_utf8(out, kCp437ToUnicode[static_cast<unsigned char>(c)]);
    return out;
}

// DOS upper case: the small letters whose capitals the code page has (the others stay).
std::string dos_upper(std::string name) {
    const std::string small = "\x87\x81\x82\x84\x86\x91\x94\xa4";
    const std::string capital = "\x80\x9a\x90\x8e\x8f\x92\x99\xa5";
    for (char& c : name)
        if (const size_t at = small.find(c); at != std::string::npos) c = capital[at];
    return name;
}

class DosCp437Names : public DosDrive {};

TEST_F(DosCp437Names, EveryNameByteIsCreatedListedAndOpenedBack) {
    std::vector<unsigned char> bytes;
    for (const char c : std::string("!#$%&'()-@^_`{}~"))
        bytes.push_back(static_cast<unsigned char>(c));
    for (int b = 0x80; b <= 0xFF; ++b)
        bytes.push_back(static_cast<unsigned char>(b));
    uint8_t dta[kDtaSize];
    dos_set_dta(dta);
    for (const unsigned char b : bytes) {
        const std::string c(1, static_cast<char>(b));
        // The byte first, inside the name and in the extension.
        const std::string name = c + "N" + c + "." + c;
        const std::string content = "byte " + std::to_string(b);
        const int created = dos_create_new(name.c_str(), 0);
        ASSERT_GE(created, 5) << b;
        EXPECT_EQ(static_cast<int32_t>(content.size()),
                  dos_write(created, content.data(), static_cast<uint32_t>(content.size())));
        EXPECT_EQ(0, dos_close(created));
        EXPECT_EQ(content, read_host(utf8_of(name))) << b;

        ASSERT_EQ(1, dos_find_first("C:\\????????.???", 0)) << b;
        const std::string found = reinterpret_cast<const char*>(dta + kFindDataOffset + 9);
        EXPECT_EQ(dos_upper(name), found) << b;
        EXPECT_EQ(0, dos_find_next()) << b;

        for (const std::string& by : {name, found}) {
            const int opened = dos_open(by.c_str(), kOpenRead);
            ASSERT_GE(opened, 5) << b;
            char buffer[32] = {};
            EXPECT_EQ(static_cast<int32_t>(content.size()), dos_read(opened, buffer, sizeof buffer))
                << b;
            EXPECT_EQ(content, buffer) << b;
            dos_close(opened);
        }
        EXPECT_EQ(dos_failure(kDosErrFileExists), dos_create_new(found.c_str(), 0)) << b;
        EXPECT_EQ(0, dos_delete(found.c_str())) << b;
        EXPECT_FALSE(exists_host(utf8_of(name))) << b;
    }
    dos_set_dta(nullptr);
}

TEST_F(DosCp437Names, DirectoriesAndRenamesTakeTheBytesToo) {
    ASSERT_EQ(0, dos_make_directory("\x90T\x90"));  // ÉTÉ
    EXPECT_TRUE(exists_host("\xc3\x89T\xc3\x89"));
    ASSERT_EQ(1, dos_change_directory("C:\\\x82T\x82"));  // by its small letters
    char dir[64];
    ASSERT_EQ(1, dos_current_directory(0, dir));
    EXPECT_STREQ("\x90T\x90", dir);
    write_host("\xc3\x89T\xc3\x89/plain.txt", "p");
    EXPECT_EQ(1, dos_rename("PLAIN.TXT", "\x94L.\x81"));  // öL.ü
    EXPECT_EQ("p", read_host("\xc3\x89T\xc3\x89/\xc3\xb6L.\xc3\xbc"));
}

}  // namespace
}  // namespace td
