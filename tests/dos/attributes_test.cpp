/*
 * Checks how DOS attributes and date stamps map onto host files, by changing a file on one side
 * and looking at it from the other: chmod, stat and host writes against the dos_ calls. Searches
 * deliver their result through the transfer area set with dos_set_dta, a buffer local to the test,
 * so the pointer is set back to null before the buffer goes. Checks that need stored attribute
 * records run only where the file system takes extended attributes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "dos/dos_internal.h"
#include "dos_fixture.h"

namespace td {
namespace {

class DosAttributes : public DosDrive {
  protected:
    // Tries a real write, because support depends on the file system that holds the test drive.
    // The file must exist before setxattr, and it is removed so that it does not turn up among the
    // test's own files.
    bool xattrs() const {
        std::string probe = host("xattr.probe");
        write_host("xattr.probe", "");
        bool ok = setxattr(probe.c_str(), "user.td.probe", "1", 1, 0) == 0;
        unlink(probe.c_str());
        return ok;
    }
};

TEST_F(DosAttributes, ReadOnlyHiddenSystemAndDirectories) {
    write_host("plain.txt", "p");
    write_host(".dot", "d");
    mkdir_host("Dir");
    EXPECT_EQ(kAttrArchive, dos_get_attributes("PLAIN.TXT"));
    EXPECT_EQ(kAttrDirectory, dos_get_attributes("DIR"));
    // Changed behind the DOS layer's back: read-only has to come from the missing write bits, not
    // from anything stored earlier.
    chmod(host("plain.txt").c_str(), 0444);
    EXPECT_EQ(kAttrArchive | kAttrReadOnly, dos_get_attributes("plain.txt"));
    ASSERT_EQ(1, dos_set_attributes("PLAIN.TXT", kAttrArchive));
    struct stat st {};
    stat(host("plain.txt").c_str(), &st);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    ASSERT_EQ(1, dos_set_attributes("PLAIN.TXT", kAttrArchive | kAttrReadOnly));
    EXPECT_LT(dos_delete("PLAIN.TXT"), 0);  // read-only files stay, as on DOS
    EXPECT_TRUE(exists_host("plain.txt"));
    // The directory bit cannot be given to a file, and an absent name fails too; both show as
    // negative results.
    EXPECT_LT(dos_set_attributes("PLAIN.TXT", kAttrDirectory), 0);
    EXPECT_LT(dos_set_attributes("NOPE.TXT", 0), 0);

    // Skipping ends the test here, so the checks above, which need only mode bits, still count.
    if (!xattrs()) GTEST_SKIP() << "no extended attributes here";
    ASSERT_EQ(1, dos_set_attributes("PLAIN.TXT", kAttrHidden | kAttrSystem | kAttrArchive));
    EXPECT_EQ(kAttrHidden | kAttrSystem | kAttrArchive, dos_get_attributes("PLAIN.TXT"));
    // The directory bit is not passed, yet it reads back below: it follows from what the entry is.
    ASSERT_EQ(1, dos_set_attributes("DIR", kAttrHidden));
    EXPECT_EQ(kAttrDirectory | kAttrHidden, dos_get_attributes("DIR"));
    ASSERT_EQ(1, dos_set_attributes("DIR", 0));
    EXPECT_EQ(kAttrDirectory, dos_get_attributes("DIR"));
    // A leading dot is hidden whatever is stored.
    ASSERT_EQ(1, dos_set_attributes(".dot", kAttrArchive));
    EXPECT_EQ(kAttrHidden | kAttrArchive, dos_get_attributes(".DOT"));
}

TEST_F(DosAttributes, DirectoriesWithoutWriteBitsStayDirectories) {
    // Whatever the mode, a directory reads as exactly 10h, by name and in a search, and asking
    // for read-only leaves its mode alone.
    struct Case {
        const char* name;
        mode_t mode;
    } cases[] = {{"open", 0755}, {"locked", 0555}, {"owner", 0500}, {"group", 0575}, {"none", 0}};
    uint8_t dta[kDtaSize];
    dos_set_dta(dta);
    for (const Case& c : cases) {
        mkdir_host(c.name);
        // A separate chmod gives the exact mode, since umask does not apply to it as it does to a
        // creation mode.
        ASSERT_EQ(0, chmod(host(c.name).c_str(), c.mode)) << c.name;
        EXPECT_EQ(kAttrDirectory, dos_get_attributes(c.name)) << c.name;
        ASSERT_EQ(1, dos_find_first(c.name, kAttrDirectory)) << c.name;
        EXPECT_EQ(kAttrDirectory, dta[kFindDataOffset]) << c.name;
        EXPECT_EQ(1, dos_set_attributes(c.name, kAttrReadOnly)) << c.name;
        struct stat st {};
        ASSERT_EQ(0, stat(host(c.name).c_str(), &st));
        EXPECT_EQ(c.mode, st.st_mode & 07777) << c.name;
        EXPECT_EQ(kAttrDirectory, dos_get_attributes(c.name)) << c.name;
    }
    // The buffer ends with this function, so the layer must not keep its address.
    dos_set_dta(nullptr);
}

TEST_F(DosAttributes, ArchiveReadsSetAgainAfterAnyChange) {
    if (!xattrs()) GTEST_SKIP() << "no extended attributes here";
    write_host("data.bin", "first");
    ASSERT_EQ(1, dos_set_attributes("DATA.BIN", 0));
    EXPECT_EQ(0, dos_get_attributes("DATA.BIN"));
    // Same size, new content and time: archive again.
    struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
    // Five bytes like "first", so the size cannot give the change away. The time is put 10 seconds
    // ahead below, in case both writes fall within one clock tick.
    write_host("data.bin", "secnd");
    utimensat(AT_FDCWD, host("data.bin").c_str(), later, 0);
    EXPECT_EQ(kAttrArchive, dos_get_attributes("DATA.BIN"));
    // Cleared on a read-only file (the record needs the write bit lent for a moment).
    ASSERT_EQ(1, dos_set_attributes("DATA.BIN", kAttrReadOnly));
    EXPECT_EQ(kAttrReadOnly, dos_get_attributes("DATA.BIN"));
    ASSERT_EQ(1, dos_set_attributes("DATA.BIN", 0));
    // Replaced by another file of the same name: another inode, archive set.
    std::filesystem::rename(host("data.bin"), host("old.bin"));
    // The old file lives on as old.bin and keeps its inode, so the new one cannot be given the
    // same number.
    write_host("data.bin", "secnd");
    EXPECT_EQ(kAttrArchive, dos_get_attributes("DATA.BIN"));
    // A write through a handle sets it, as on DOS.
    ASSERT_EQ(1, dos_set_attributes("DATA.BIN", 0));
    int h = dos_open("DATA.BIN", kOpenReadWrite);
    // Handles 0 to 4 are the standard devices of DOS, so the first one for a file is 5.
    ASSERT_GE(h, 5);
    EXPECT_EQ(3, dos_write(h, "abc", 3));
    dos_close(h);
    EXPECT_EQ(kAttrArchive, dos_get_attributes("DATA.BIN"));
    // The stored record does not change the modification time.
    struct stat before {
    }, after{};
    stat(host("data.bin").c_str(), &before);
    ASSERT_EQ(1, dos_set_attributes("DATA.BIN", kAttrHidden));
    stat(host("data.bin").c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

// The order matters: read-only is cleared before the file is created over, the stamp is set while
// the handle is open, and the final attributes come after the close.
TEST_F(DosAttributes, ReplacingAReadOnlyFileAsAReceiveDoes) {
    write_host("got.txt", "old contents");
    chmod(host("got.txt").c_str(), 0444);
    ASSERT_EQ(1, dos_set_attributes("GOT.TXT", 0));
    int h = dos_create("GOT.TXT", 0);
    ASSERT_GE(h, 5);
    EXPECT_EQ(3, dos_write(h, "new", 3));
    EXPECT_EQ(1, dos_set_file_date_time(h, pack_dos_time(10, 30, 0), pack_dos_date(2001, 5, 6)));
    EXPECT_EQ(0, dos_close(h));
    ASSERT_EQ(1, dos_set_attributes("GOT.TXT", kAttrReadOnly | kAttrArchive));
    EXPECT_EQ("new", read_host("got.txt"));
    // The existing host file was reused under its own spelling; no second one appeared in
    // capitals.
    EXPECT_FALSE(exists_host("GOT.TXT"));
    EXPECT_EQ(kAttrReadOnly | kAttrArchive, dos_get_attributes("GOT.TXT"));
    uint8_t dta[kDtaSize];
    dos_set_dta(dta);
    ASSERT_EQ(1, dos_find_first("GOT.TXT", 0));
    // Time and date are words with the low byte first. 10:30:00 packs to 53C0h, stored as C0h,
    // 53h; 6 May 2001 packs to 2AA6h.
    EXPECT_EQ(pack_dos_time(10, 30, 0), dta[kFindDataOffset + 1] | (dta[kFindDataOffset + 2] << 8));
    EXPECT_EQ(pack_dos_date(2001, 5, 6),
              dta[kFindDataOffset + 3] | (dta[kFindDataOffset + 4] << 8));
    dos_set_dta(nullptr);
}

TEST_F(DosAttributes, HugeFileIsSystemWithSizeHeld) {
    write_host("huge.img", "");
    // One byte over 4 GiB, made by extending the file without writing data. Cut to 32 bits the
    // size would read as 1, so the check below tells holding from wrapping.
    if (truncate(host("huge.img").c_str(), 0x100000001LL) != 0) GTEST_SKIP();
    uint8_t dta[kDtaSize];
    dos_set_dta(dta);
    // 16h admits hidden (02h), system (04h) and directory (10h) entries; without the system bit
    // this file is not found.
    ASSERT_EQ(1, dos_find_first("HUGE.IMG", 0x16));
    EXPECT_TRUE(dta[kFindDataOffset] & kAttrSystem);
    uint32_t size;
    std::memcpy(&size, dta + kFindDataOffset + 5, 4);
    EXPECT_EQ(0xFFFFFFFFu, size);
    EXPECT_EQ(0, dos_find_first("HUGE.IMG", 0));  // not in a normal search
    dos_set_dta(nullptr);
}

// DOS counts seconds in twos, so 23:59:59 becomes 23:59:58. A year outside the range moves the
// whole stamp to the nearest end: noon on 2 January 1970 becomes midnight on 1 January 1980, with
// the time of day dropped.
TEST(DosDates, PackedWordsHeldTo1980Through2107) {
    struct Case {
        int no;
        int year, month, day, hour, minute, second;
        uint16_t date, time;
    } cases[] = {
        {1, 1989, 11, 23, 0, 0, 0, pack_dos_date(1989, 11, 23), 0},
        {2, 2024, 2, 29, 23, 59, 59, pack_dos_date(2024, 2, 29), pack_dos_time(23, 59, 58)},
        {3, 1970, 1, 2, 12, 0, 0, pack_dos_date(1980, 1, 1), 0},
        {4, 2200, 6, 1, 0, 0, 0, pack_dos_date(2107, 12, 31), pack_dos_time(23, 59, 58)},
    };
    for (const Case& c : cases) {
        tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        // Leaves it to mktime whether daylight saving time applies on that date.
        t.tm_isdst = -1;
        // Starts at 1 so that an expected time of 0 proves the word was written.
        uint16_t time = 1, date = 1;
        dos_stamp_of(mktime(&t), &time, &date);
        EXPECT_EQ(c.date, date) << c.no;
        EXPECT_EQ(c.time, time) << c.no;
    }
}

TEST_F(DosAttributes, HandleDateTimeSetsModificationTime) {
    int h = dos_create("STAMP.TXT", 0);
    ASSERT_GE(h, 5);
    // 1377h is (9 << 9) | (11 << 5) | 23: nine years after 1980, month 11, day 23.
    EXPECT_EQ(1, dos_set_file_date_time(h, 0, 0x1377));  // 23 Nov 1989, 00:00
    uint16_t time = 1, date = 0;
    EXPECT_EQ(1, dos_get_file_date_time(h, &time, &date));
    EXPECT_EQ(0x1377, date);
    EXPECT_EQ(0, time);
    EXPECT_EQ(0, dos_close(h));
    struct stat st {};
    stat(host("STAMP.TXT").c_str(), &st);
    tm lt{};
    // The stamp means local time, so it is compared as such; tm counts years from 1900 and months
    // from 0, hence 89 and 10.
    localtime_r(&st.st_mtim.tv_sec, &lt);
    EXPECT_EQ(89, lt.tm_year);
    EXPECT_EQ(10, lt.tm_mon);
    EXPECT_EQ(23, lt.tm_mday);
    EXPECT_LT(dos_set_file_date_time(h, 0, 0x1377), 0);  // closed handle
}

}  // namespace
}  // namespace td
