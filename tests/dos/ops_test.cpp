/*
 * Runs the DOS layer's file, directory, FCB, disk space, name parsing, exec and drive option calls
 * against real host directories. Results are checked through the DOS return values and, where
 * files change, on the host as well. Handle calls fail with negative values that dos_error_code
 * decodes, while FCB rename answers 255 and the disk free calls answer 0. The DosOps tests start
 * from the fixture's drive C:, the cluster arithmetic needs no drive, and the option test resets
 * the shared drive state itself.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "dos/dos_internal.h"
#include "dos_fixture.h"

namespace td {
namespace {

class DosOps : public DosDrive {};

TEST_F(DosOps, HandlesReadWriteSeek) {
    int h = dos_create("NEW.TXT", 0);
    ASSERT_GE(h, 5);
    EXPECT_EQ(11, dos_write(h, "hello world", 11));
    EXPECT_EQ(6u, dos_seek(h, 6, kSeekStart));
    EXPECT_EQ(5, dos_write(h, "WORLD", 5));
    EXPECT_EQ(11u, dos_seek(h, 0, kSeekEnd));
    // 11 - 6 = 5, so the empty write that follows keeps just "hello".
    EXPECT_EQ(5u, dos_seek(h, -6, kSeekCurrent));
    EXPECT_EQ(0, dos_write(h, "", 0));  // a write of nothing cuts the file here
    EXPECT_EQ(0, dos_close(h));
    EXPECT_EQ("hello", read_host("NEW.TXT"));
    EXPECT_TRUE(exists_host("NEW.TXT"));  // the name as given

    // A name that matches case-insensitively is that file; create truncates it.
    write_host("mixed.Txt", "old");
    h = dos_create("MIXED.TXT", 0);
    ASSERT_GE(h, 5);
    dos_close(h);
    EXPECT_EQ("", read_host("mixed.Txt"));
    EXPECT_FALSE(exists_host("MIXED.TXT"));
    EXPECT_EQ(dos_failure(kDosErrFileExists), dos_create_new("mixed.txt", 0));

    h = dos_open("NEW.TXT", kOpenRead);
    char buf[16] = {};
    EXPECT_EQ(5, dos_read(h, buf, sizeof buf));
    // At the end of the file a read gives 0, which is not a failure.
    EXPECT_EQ(0, dos_read(h, buf, sizeof buf));
    EXPECT_LT(dos_write(h, "x", 1), 0);  // read-only handle: a failure, not success
    dos_close(h);
    EXPECT_LT(dos_read(h, buf, 1), 0);
    EXPECT_LT(dos_close(h), 0);
    // Seek answers 0 for a closed handle, the same value as a seek to the start, so it does not
    // reveal a dead handle the way read and close do.
    EXPECT_EQ(0u, dos_seek(h, 0, kSeekStart));
    EXPECT_LT(dos_read(99, buf, 1), 0);
    EXPECT_LT(dos_read(-3, buf, 1), 0);
    EXPECT_LT(dos_open("NONE.TXT", kOpenRead), 0);
    // Create refuses what is not an 8.3 name instead of shortening it: first a blank, then a stem
    // of eleven characters.
    EXPECT_LT(dos_create("BAD NAME.TXT", 0), 0);
    EXPECT_LT(dos_create("TOOLONGNAME.TXT", 0), 0);
    EXPECT_LT(dos_open("\\", kOpenRead), 0);

    // The handle table is bounded and refuses more without crashing.
    std::vector<int> open;
    // The loop normally ends at the first refusal; the bound of 100 only keeps it finite.
    for (int i = 0; i < 100; ++i) {
        int k = dos_open("NEW.TXT", kOpenRead);
        if (k < 0) {
            EXPECT_EQ(kDosErrTooManyOpenFiles, dos_error_code(k));
            break;
        }
        open.push_back(k);
    }
    EXPECT_LT(open.size(), 100u);
    for (int k : open)
        dos_close(k);
}

TEST_F(DosOps, AFailingWriteIsVisible) {
    // A file size limit stands in for a full disk: the write must come back short or failed.
    int h = dos_create("BIG.DAT", 0);
    ASSERT_GE(h, 5);
    struct rlimit old {
    }, small{};
    getrlimit(RLIMIT_FSIZE, &old);
    small = old;
    // Only the soft limit drops. The hard limit stays, so the old value can be set again without
    // privileges.
    small.rlim_cur = 1000;
    // SIGXFSZ would end the process by default; ignored, it lets the write return an error
    // instead.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    std::vector<char> data(4000, 'x');
    // The first write stops at the limit after 1000 of 4000 bytes. The second starts at the limit,
    // can store nothing and has to fail.
    int32_t first = dos_write(h, data.data(), 4000);
    int32_t second = dos_write(h, data.data(), 4000);
    // The limit holds for the whole process, so it is lifted before the checks below can print or
    // later tests write files.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    dos_close(h);
    EXPECT_EQ(1000, first);
    EXPECT_LT(second, 0);
    EXPECT_EQ(kDosErrWriteFault, dos_error_code(second));
}

TEST_F(DosOps, DeleteRenameDirectories) {
    write_host("a.txt", "a");
    write_host("b.txt", "b");
    mkdir_host("Dir");
    EXPECT_EQ(1, dos_rename("A.TXT", "C.TXT"));
    EXPECT_EQ("a", read_host("C.TXT"));
    EXPECT_LT(dos_rename("C.TXT", "B.TXT"), 0);  // never over another file
    EXPECT_EQ("b", read_host("b.txt"));
    EXPECT_EQ(1, dos_rename("C.TXT", "DIR\\C.TXT"));  // into a directory of the same drive
    // Source and target resolve to the same host file here, so the rule against renaming over
    // another file must not apply.
    EXPECT_EQ(1, dos_rename("b.txt", "B.TXT"));       // only the case changes
    EXPECT_TRUE(exists_host("B.TXT"));
    EXPECT_LT(dos_rename("B.TXT", "READ.ME.TXT"), 0);
    EXPECT_LT(dos_rename("DIR", "DIR2"), 0);  // 56h renames files
    std::string d = top + "/d";
    std::filesystem::create_directory(d);
    // Both drives lie under top on one host file system, so the refusal comes from the drive
    // letters and not from the host's rename. TearDown removes this directory along with top.
    ASSERT_EQ(0, dos_add_drive('D', d.c_str()));
    EXPECT_EQ(dos_failure(kDosErrNotSameDevice), dos_rename("B.TXT", "D:\\B.TXT"));

    EXPECT_EQ(0, dos_make_directory("NEWDIR"));
    EXPECT_LT(dos_make_directory("newdir"), 0);
    EXPECT_LT(dos_make_directory("NOPE\\SUB"), 0);
    EXPECT_LT(dos_delete("NEWDIR"), 0);
    // Success is 1 for rename and change directory, but 0 for delete, make directory and remove
    // directory.
    ASSERT_EQ(1, dos_change_directory("NEWDIR"));
    EXPECT_LT(dos_remove_directory("\\NEWDIR"), 0);  // the current directory stays
    ASSERT_EQ(1, dos_change_directory("\\"));
    EXPECT_EQ(0, dos_remove_directory("NEWDIR"));
    EXPECT_LT(dos_remove_directory("DIR"), 0);  // not empty
    EXPECT_EQ(0, dos_delete("B.TXT"));
    EXPECT_LT(dos_delete("B.TXT"), 0);
}

TEST_F(DosOps, FcbRename) {
    mkdir_host("OLDDIR");
    mkdir_host("Other");
    write_host("file.txt", "");
    // Builds an extended FCB: FFh first, the attribute at 6, the drive at 7, the old name at 8 and
    // the new one at 24. Names are eight plus three characters, padded with blanks and without a
    // dot. Exactly 11 bytes are copied, so a shorter literal would be read past its end.
    auto fcb = [](const char* old_name, const char* new_name, uint8_t attribute) {
        std::vector<uint8_t> f(44, 0);
        f[0] = 0xFF;
        f[6] = attribute;
        std::memcpy(&f[8], old_name, 11);
        std::memcpy(&f[24], new_name, 11);
        return f;
    };
    struct Case {
        int no;
        const char* old_name;
        const char* new_name;
        uint8_t attribute;
        int result;
    } cases[] = {
        {1, "OLDDIR     ", "NEWDIR  EXT", 0x10, 0},
        {2, "NEWDIR  EXT", "OTHER      ", 0x10, 255},  // clash with a directory
        {3, "NOPE       ", "X          ", 0x10, 255},
        {4, "OTHER      ", "BAD NAME   ", 0x10, 255},
        {5, "OTHER      ", "OTHER2     ", 0x00, 255},  // directories only when asked
        {6, "FILE    TXT", "FILE2   TXT", 0x00, 0},
    };
    // The cases share one directory and depend on their order: case 1 creates the NEWDIR.EXT that
    // case 2 tries to rename.
    for (const Case& c : cases) {
        std::vector<uint8_t> f = fcb(c.old_name, c.new_name, c.attribute);
        EXPECT_EQ(c.result, dos_fcb_rename(f.data())) << c.no;
    }
    EXPECT_TRUE(exists_host("NEWDIR.EXT"));
    EXPECT_TRUE(exists_host("Other"));
    EXPECT_TRUE(exists_host("FILE2.TXT"));
    // The FCB's drive is the default drive unless given; a missing drive fails.
    std::vector<uint8_t> f = fcb("OTHER      ", "OTHER2     ", 0x10);
    // FCB drives count from 1 for A:, so 9 is I:, which was not added.
    f[7] = 9;
    EXPECT_EQ(255, dos_fcb_rename(f.data()));
}

TEST(DosDiskFree, WordsAreTrueSixteenBitCounts) {
    struct Case {
        int no;
        uint64_t free_bytes, total_bytes;
    } cases[] = {
        {1, 0, 0},
        {2, 1000000, 20000000},
        {3, 32768ull * 512 * 2, 32768ull * 512 * 4},  // more than 32,767 clusters
        {4, 500ull << 30, 2ull << 40},                // 2 TiB disk
        {5, 3ull << 50, 4ull << 50},                  // 4 PiB: past 32768 sectors
        {6, ~0ull, ~0ull},
    };
    for (const Case& c : cases) {
        DiskFree f{};
        disk_free_words(c.free_bytes, c.total_bytes, &f);
        // One factor is widened first so that the product is computed in 64 bits.
        uint64_t cluster = uint64_t{f.bytes_per_sector} * f.sectors_per_cluster;
        ASSERT_GT(cluster, 0u) << c.no;
        EXPECT_LE(f.free_clusters, f.total_clusters) << c.no;
        // Clusters are rounded down, so the words never promise more space than there is.
        EXPECT_LE(uint64_t{f.free_clusters} * cluster, c.free_bytes) << c.no;
        // On larger disks the total does not fit a word at this cluster size, so only the upper
        // bounds are checked there.
        if (c.total_bytes / cluster <= 0xFFFF) {
            // The product is the free space, short of less than one cluster.
            EXPECT_GT(uint64_t{f.free_clusters} * cluster + cluster, c.free_bytes) << c.no;
        }
        EXPECT_GE(f.bytes_per_sector, 512) << c.no;
        // x & (x - 1) clears the lowest set bit, so only a power of two leaves 0: 8 & 7 is 0, but
        // 6 & 5 is 4.
        EXPECT_EQ(0, f.sectors_per_cluster & (f.sectors_per_cluster - 1)) << c.no;
    }
    DiskFree small{};
    disk_free_words(32768ull * 512 * 4, 32768ull * 512 * 4, &small);
    // 64 MiB in clusters of two sectors would be 65536, one too many for a word. Four sectors, or
    // 2048 bytes, give 32768, which also shows that the count is unsigned.
    EXPECT_EQ(4, small.sectors_per_cluster);
    EXPECT_EQ(32768, small.free_clusters);
}

TEST_F(DosOps, DiskFreeOfDrives) {
    DiskFree f{};
    // Here 0 is the default drive and 3 is C:, whereas dos_select_drive counts C: as 2. Drive 5,
    // E:, does not exist in this test.
    EXPECT_EQ(1, dos_disk_free(0, &f));
    EXPECT_EQ(1, dos_disk_free(3, &f));
    EXPECT_GT(f.total_clusters, 0);
    EXPECT_EQ(0, dos_disk_free(5, &f));

    // The extended form keeps the true cluster size, so small files do not take huge clusters.
    ExtendedDiskFree x{};
    ASSERT_EQ(1, dos_extended_disk_free(0, &x));
    EXPECT_GE(x.bytes_per_cluster, 512u);
    EXPECT_LE(x.bytes_per_cluster, 65536u);
    EXPECT_GT(x.total_clusters, 0u);
    EXPECT_LE(x.free_clusters, x.total_clusters);
    EXPECT_EQ(0, dos_extended_disk_free(5, &x));
}

TEST_F(DosOps, ParseFileNameKeepsWhatTheTextDoesNotGive) {
    struct Case {
        int no;
        const char* text;
        int consumed;
        const char* fcb;  // drive digit, then 11 name characters
    } cases[] = {
        {1, "/C", 0, "0xxxxxxxxxxx"},
        {2, "dir", 3, "0DIR     xxx"},
        {3, "D:README.TXT rest", 12, "4README  TXT"},
        {4, "*.C", 3, "0????????C  "},
        {5, "LONGFILENAME.EXTRA", 18, "0LONGFILEEXT"},
        {6, ".BAT", 4, "0xxxxxxxxBAT"},
    };
    for (const Case& c : cases) {
        uint8_t fcb[37];
        // The x filling shows which bytes the parser wrote. "dir" has no extension, so its name is
        // padded with blanks and the last three x stay. In case 5 the name is cut to eight and
        // three characters, yet all 18 characters of the text count as consumed.
        std::memset(fcb, 'x', sizeof fcb);
        fcb[0] = 0;
        EXPECT_EQ(c.consumed, dos_parse_file_name(c.text, fcb)) << c.no;
        std::string got(1, static_cast<char>('0' + fcb[0]));
        got.append(reinterpret_cast<const char*>(fcb + 1), 11);
        EXPECT_EQ(c.fcb, got) << c.no;
    }
}

TEST_F(DosOps, ExecRunsInTheCurrentDirectoryWithTheTail) {
    mkdir_host("Work");
    ASSERT_EQ(1, dos_change_directory("WORK"));
    dos_set_exec_output_discarded(true);
    // The tail is a length byte, the text and a carriage return; 16h is the 22 characters from the
    // first blank to the end of "out.txt".
    const char tail[] = "\x16 -c echo $PWD >out.txt\r";
    EXPECT_EQ(0, dos_exec("/bin/sh", reinterpret_cast<const uint8_t*>(tail)));
    // $PWD is compared with the canonical path in case the temporary directory is reached through
    // a link. "Work" keeps its host spelling although DOS was given WORK.
    EXPECT_EQ(std::filesystem::canonical(root).string() + "/Work\n", read_host("Work/out.txt"));
    const char exit3[] = "\x0a -c exit 3\r garbage";
    // The length 0Ah ends the text after "exit 3", so the garbage is not passed on. The result 3
    // also shows that the shell got "exit 3" as one argument; split at the blank, it would run a
    // plain "exit" and answer 0.
    EXPECT_EQ(3, dos_exec("/bin/sh", reinterpret_cast<const uint8_t*>(exit3)));
    EXPECT_EQ(dos_failure(kDosErrFileNotFound),
              dos_exec("/no/such/program", reinterpret_cast<const uint8_t*>(exit3)));
    const char empty[] = "\x00\r";
    EXPECT_EQ(0, dos_exec("true", reinterpret_cast<const uint8_t*>(empty)));
}

TEST(DosStart, DriveOptions) {
    // No fixture runs here and the drive table is global, so drives left by another test have to
    // go first.
    dos_reset();
    char tmpl[] = "/tmp/td_dos_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    EXPECT_FALSE(dos_drive_option("--com1=none"));
    EXPECT_TRUE(dos_drive_option((std::string("--drive=e:") + tmpl).c_str()));
    EXPECT_EQ(0, dos_start());
    // Drives count from 0 here: 2 is C:, which dos_start provides though only E: was given, and 4
    // is E:.
    EXPECT_TRUE(dos_drive_valid(2));
    EXPECT_TRUE(dos_drive_valid(4));
    EXPECT_EQ(2, dos_current_drive());
    const char* bad[] = {"--drive=1:/tmp", "--drive=F", "--drive=C:/tmp", "--drive=G:/no/such/dir"};
    for (const char* arg : bad) {
        dos_reset();
        testing::internal::CaptureStderr();
        // A malformed --drive is still recognised as a drive option and returns true. The failure
        // shows when dos_start returns -1, and the message may come from either call because the
        // capture begins before both. Each round resets first, so every argument is judged alone.
        EXPECT_TRUE(dos_drive_option(arg)) << arg;
        EXPECT_EQ(-1, dos_start()) << arg;
        EXPECT_FALSE(testing::internal::GetCapturedStderr().empty()) << arg;
    }
    dos_reset();
    rmdir(tmpl);
}

}  // namespace
}  // namespace td
