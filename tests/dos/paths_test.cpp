/*
 * Checks how DOS paths are turned into host files: letter case, dots, drive letters, 8.3 aliases
 * and links that point out of a drive. The tests build a host tree, reach it through the dos_
 * calls and compare what comes back. The calls share state, since a relative path starts at the
 * current directory of its drive, so the order of drive and directory changes within a test
 * matters. The confinement tests run twice, once for each way of resolving a path.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "dos_fixture.h"

namespace td {
namespace {

// An empty string is the valid answer for a root directory, so a failed call needs a marker text
// of its own.
std::string cwd_text(int drive = 0) {
    char buf[64];
    if (!dos_current_directory(drive, buf)) return "<invalid>";
    return buf;
}

class DosPaths : public DosDrive {};

TEST_F(DosPaths, ResolutionTable) {
    mkdir_host("Docs/Sub");
    mkdir_host("a long directory");
    write_host("Docs/Sub/Note.txt", "n");
    write_host("top.txt", "t");
    std::string alias = cwd_text();  // (root: empty)
    EXPECT_EQ("", alias);
    // Rows without a leading backslash start from here, "C:SUB" included. Row 7 climbs from DOCS
    // to the root and its two further ".." stay there, while row 10 fails because TOP.TXT lies in
    // the root and not in DOCS.
    ASSERT_EQ(1, dos_change_directory("C:\\DOCS"));
    struct Case {
        int no;
        const char* path;
        const char* content;  // nullptr: not found
    } cases[] = {
        {1, "SUB\\NOTE.TXT", "n"},
        {2, "sub/note.txt", "n"},
        {3, "C:\\DOCS\\SUB\\NOTE.TXT", "n"},
        {4, "C:SUB\\NOTE.TXT", "n"},
        {5, "\\TOP.TXT", "t"},
        {6, "..\\TOP.TXT", "t"},
        {7, "..\\..\\..\\TOP.TXT", "t"},
        {8, ".\\SUB\\.\\NOTE.TXT", "n"},
        {9, "\\DOCS\\..\\DOCS\\SUB\\NOTE.TXT", "n"},
        {10, "TOP.TXT", nullptr},
        {11, "SUB\\NOTE.TXT\\X", nullptr},
        {12, "Q:\\TOP.TXT", nullptr},
        {13, "...\\TOP.TXT", nullptr},
        {14, "SU?\\NOTE.TXT", nullptr},
    };
    for (const Case& c : cases) {
        int h = dos_open(c.path, kOpenRead);
        if (!c.content) {
            EXPECT_LT(h, 0) << c.no;
            continue;
        }
        // DOS keeps handles 0 to 4 for the standard devices, so an opened file gets 5 or more; a
        // failure is negative.
        ASSERT_GE(h, 5) << c.no;
        char buf[8] = {};
        EXPECT_EQ(1, dos_read(h, buf, sizeof buf)) << c.no;
        EXPECT_STREQ(c.content, buf) << c.no;
        EXPECT_EQ(0, dos_close(h));
    }
    // Directories are shown by their 8.3 names; ".." at the root stays at the root.
    EXPECT_EQ("DOCS", cwd_text());
    ASSERT_EQ(1, dos_change_directory("..\\..\\.."));
    EXPECT_EQ("", cwd_text());
    ASSERT_EQ(1, dos_change_directory("\\A LONG DIRECTORY"));  // host name, any case
    std::string shown = cwd_text();
    EXPECT_EQ(8u, shown.size()) << shown;
    EXPECT_EQ("AL", shown.substr(0, 2));
    // Back to the root first, since the alias is a relative path and names an entry of the root.
    ASSERT_EQ(1, dos_change_directory("\\"));
    ASSERT_EQ(1, dos_change_directory(shown.c_str()));  // the alias leads back in
    EXPECT_EQ(shown, cwd_text());
    EXPECT_EQ(0, dos_change_directory("\\NOPE"));
    EXPECT_EQ(0, dos_change_directory("\\TOP.TXT"));
    EXPECT_EQ(shown, cwd_text());
}

// Two numberings meet here: selecting a drive counts from 0 (C: is 2, D: is 3), while asking for a
// directory counts from 1 (C: is 3, D: is 4) and keeps 0 for the current drive.
TEST_F(DosPaths, EveryDriveKeepsItsCurrentDirectory) {
    std::string d = top + "/d";
    std::filesystem::create_directories(d + "/Work");
    ASSERT_EQ(0, dos_add_drive('D', d.c_str()));
    mkdir_host("X");
    ASSERT_EQ(1, dos_change_directory("D:\\WORK"));  // another drive: current drive stays
    EXPECT_EQ(2, dos_current_drive());
    EXPECT_EQ("", cwd_text(3));
    EXPECT_EQ("WORK", cwd_text(4));
    // X exists only on C:, so this succeeds only while C: is still the current drive.
    ASSERT_EQ(1, dos_change_directory("X"));
    dos_select_drive(3);
    EXPECT_EQ(3, dos_current_drive());
    EXPECT_EQ("WORK", cwd_text());
    dos_select_drive(20);  // no such drive: nothing changes
    EXPECT_EQ(3, dos_current_drive());
    EXPECT_FALSE(dos_drive_valid(20));
    // 21 is the missing drive 20 counted from 1. The call has to fail before it writes, as there
    // is no buffer.
    EXPECT_EQ(0, dos_current_directory(21, nullptr));
    char hostdir[256];
    ASSERT_TRUE(dos_host_current_directory(hostdir, sizeof hostdir));
    EXPECT_EQ(std::filesystem::canonical(d).string() + "/Work", hostdir);
    EXPECT_EQ(-1, dos_add_drive('D', d.c_str()));              // taken
    EXPECT_EQ(-1, dos_add_drive('E', (d + "/none").c_str()));  // missing
    EXPECT_EQ(-1, dos_add_drive('1', d.c_str()));
}

// Hostile paths and links that lead out, with openat2 and with the one-component walk.
class DosConfinement : public DosDrive, public ::testing::WithParamInterface<bool> {
  protected:
    // The links cover an absolute target, a relative one, and one in a subdirectory that needs a
    // second ".." to get out. Only goodlink stays within the drive. A parameter of true selects
    // the walk, false openat2.
    void SetUp() override {
        DosDrive::SetUp();
        dos_force_path_walk(GetParam());
        std::filesystem::create_directories(top + "/outside/dir");
        std::ofstream(top + "/outside/secret.txt") << "secret";
        mkdir_host("in");
        write_host("in/inside.txt", "ok");
        symlink((top + "/outside/secret.txt").c_str(), host("filelink").c_str());
        symlink("../outside/dir", host("dirlink").c_str());
        symlink("../../outside", host("in/uplink").c_str());
        symlink("in/inside.txt", host("goodlink").c_str());
    }
};

TEST_P(DosConfinement, NothingLeavesTheDrive) {
    // Reads and writes through links that leave the drive fail.
    EXPECT_LT(dos_open("FILELINK", kOpenRead), 0);
    EXPECT_LT(dos_open("FILELINK", kOpenReadWrite), 0);
    EXPECT_LT(dos_create("FILELINK", 0), 0);
    EXPECT_LT(dos_create("DIRLINK\\NEW.TXT", 0), 0);
    EXPECT_LT(dos_create_new("IN\\UPLINK\\NEW.TXT", 0), 0);
    EXPECT_LT(dos_open("\\IN\\UPLINK\\SECRET.TXT", kOpenRead), 0);
    EXPECT_LT(dos_make_directory("DIRLINK\\NEWDIR"), 0);
    EXPECT_EQ(0, dos_change_directory("DIRLINK"));
    EXPECT_EQ(0, dos_change_directory("IN\\UPLINK"));
    EXPECT_LT(dos_set_attributes("FILELINK", kAttrReadOnly), 0);
    EXPECT_LT(dos_rename("IN\\INSIDE.TXT", "DIRLINK\\MOVED.TXT"), 0);
    // If the link were followed, its ".." would be the outside directory, where secret.txt does
    // exist.
    EXPECT_LT(dos_delete("DIRLINK\\..\\SECRET.TXT"), 0);
    // ".." never climbs past the root: these name files of the drive, not of its parent.
    EXPECT_LT(dos_open("..\\OUTSIDE\\SECRET.TXT", kOpenRead), 0);
    EXPECT_LT(dos_create("C:\\..\\..\\OUTSIDE\\DIR\\X.TXT", 0), 0);
    EXPECT_GE(dos_open("..\\..\\IN\\INSIDE.TXT", kOpenRead), 5);
    // Deleting a link removes the link, never what it points to.
    EXPECT_EQ(0, dos_delete("FILELINK"));
    EXPECT_FALSE(exists_host("filelink"));

    EXPECT_EQ("secret", read_host(top + "/outside/secret.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(top + "/outside/dir"));
    // The two entries are dir and secret.txt. A NEW.TXT made through uplink would be a third, and
    // a deleted secret.txt would leave one.
    EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(top + "/outside"),
                               std::filesystem::directory_iterator()));
}

TEST_P(DosConfinement, LinksInsideTheDriveWorkWithOpenat2) {
    int h = dos_open("GOODLINK", kOpenRead);
    if (GetParam()) {
        EXPECT_LT(h, 0);  // the walk refuses every link
    } else {
        ASSERT_GE(h, 5);
        char buf[4] = {};
        EXPECT_EQ(2, dos_read(h, buf, 3));
        EXPECT_STREQ("ok", buf);
    }
}

INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, DosConfinement, ::testing::Values(false, true));

}  // namespace
}  // namespace td
