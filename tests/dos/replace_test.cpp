// Temporary files, the one rename that puts a complete copy in the place of an old file, the
// clearing of leftovers, and names that reach their file only through an 8.3 alias.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "dos/names.h"
#include "dos_fixture.h"

namespace td {
namespace {

// Adds two looks at the host directory behind the drive, so that the tests check what is really on
// disk and not what the DOS calls report.
class DosReplace : public DosDrive {
  protected:
    // Lists one level, with directories and symbolic links under their own names. The set makes
    // comparisons independent of read order.
    std::set<std::string> names(const std::string& rel = "") const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(host(rel)))
            out.insert(e.path().filename().string());
        return out;
    }
    // lstat gives a link's own inode, not its target's. A failure gives 0, so two missing names
    // would compare equal.
    ino_t inode(const std::string& rel) const {
        struct stat st {};
        return lstat(host(rel).c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

// A temporary file's host name is one no peer can send (no DOS name); it is reached by the alias
// it shows under.
TEST_F(DosReplace, TemporaryFilesAreNewNamesNoPeerCanSendWithoutLimit) {
    mkdir_host("sub");
    std::set<std::string> made;
    for (int i = 0; i < 40; ++i) {
        // 8 + 1 + 3 characters and the closing NUL make 13.
        char name[13] = {};
        const char* directory = i % 2 ? "C:\\SUB" : ".";
        const int h = dos_create_temp(directory, name);
        // DOS itself takes handles 0 to 4, so a newly opened file gets 5 or more.
        ASSERT_GE(h, 5) << i;
        EXPECT_EQ(3, dos_write(h, "abc", 3));
        EXPECT_EQ(0, dos_close(h));
        EXPECT_TRUE(is_valid_short_name(name)) << name;
        // The call returns the bare name, so files made in C:\SUB need their directory put back in
        // front.
        const std::string path = std::string(i % 2 ? "C:\\SUB\\" : "") + name;
        char host_name[256] = {};
        ASSERT_EQ(1, dos_host_name(path.c_str(), host_name, sizeof host_name)) << name;
        EXPECT_TRUE(dos_is_temp_name(host_name)) << host_name;
        EXPECT_FALSE(is_valid_short_name(host_name)) << host_name;
        // One set serves both directories, so a host name may not repeat even across them.
        EXPECT_TRUE(made.insert(host_name).second) << host_name;
        EXPECT_EQ("abc", read_host(std::string(i % 2 ? "sub/" : "") + host_name));
    }
    char name[13] = {};
    EXPECT_LT(dos_create_temp("C:\\NONE", name), 0);
}

TEST_F(DosReplace, OnlyLeftoversThatNoReceiveHoldsAreRemoved) {
    char open_name[13] = {};
    const int held = dos_create_temp(".", open_name);
    ASSERT_GE(held, 5);
    char open_host[256] = {};
    ASSERT_EQ(1, dos_host_name(open_name, open_host, sizeof open_host));
    char closed_name[13] = {};
    const int h = dos_create_temp(".", closed_name);
    ASSERT_GE(h, 5);
    dos_close(h);
    write_host(".td-temp-leftover", "a killed receive's");
    // The target of the link made below: its content would show a removal that went through the
    // link.
    write_host("outside", "keep");
    // Received files of the names earlier tds used stay with the rest.
    const std::vector<std::string> others = {
        "~TDRECV3.$$$",      "~TDR1234.$$$",       ".td-temp-1234567",   ".td-temp-123456789",
        ".td-temp-1234567A", "x.td-temp-12345678", ".td-temp-12345678.x"};
    std::set<std::string> kept = {open_host, ".td-temp-linklink", ".td-temp-dirsdirs", "outside"};
    // Near misses of the form: seven or nine characters after the last hyphen, a capital letter,
    // something in front or behind.
    for (const std::string& name : others) {
        write_host(name, "not ours");
        kept.insert(name);
    }
    // The link and the directory have names of the right form, so only their file type keeps them.
    std::filesystem::create_symlink(host("outside"), host(".td-temp-linklink"));
    mkdir_host(".td-temp-dirsdirs");
    // Another user's file of the form is not this user's leftover.
    if (geteuid() == 0) {
        write_host(".td-temp-theirsxx", "another user's");
        ASSERT_EQ(0, chown(host(".td-temp-theirsxx").c_str(), 65534, 65534));
        kept.insert(".td-temp-theirsxx");
    }

    // The two are the closed temporary file and .td-temp-leftover; the one still open under `held`
    // stays.
    EXPECT_EQ(2, dos_remove_stale_temps("C:\\"));
    EXPECT_EQ(kept, names());
    EXPECT_EQ("keep", read_host("outside"));
    dos_close(held);
    // Closing the handle turns the held file into a leftover, the only one remaining.
    EXPECT_EQ(1, dos_remove_stale_temps("."));
    EXPECT_EQ(0, dos_remove_stale_temps("C:\\NONE"));
}

TEST_F(DosReplace, OneRenameKeepsTheHostNameAndPermissions) {
    write_host("notes.txt", "old");
    // The set-user-ID bit on top of 0640 lets the last check tell kept permissions from a mode
    // copied whole.
    ASSERT_EQ(0, chmod(host("notes.txt").c_str(), 04640));
    char name[13] = {};
    const int h = dos_create_temp(".", name);
    ASSERT_GE(h, 5);
    dos_write(h, "new content", 11);
    dos_close(h);
    char copy_host[256] = {};
    ASSERT_EQ(1, dos_host_name(name, copy_host, sizeof copy_host));
    // Taken before the replacement, since the temporary name is gone afterwards. A rename keeps
    // the inode, while writing the content into the old file would keep the old file's.
    const ino_t copy = inode(copy_host);

    EXPECT_EQ(1, dos_replace(name, "NOTES.TXT"));
    // The target was given as NOTES.TXT, yet the host's lower-case spelling must survive.
    EXPECT_EQ(std::set<std::string>{"notes.txt"}, names());
    EXPECT_EQ("new content", read_host("notes.txt"));
    EXPECT_EQ(copy, inode("notes.txt"));  // the copy itself, renamed
    struct stat st {};
    ASSERT_EQ(0, stat(host("notes.txt").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);  // never set-user-ID on new content
}

// Whatever refuses the replacement leaves both files as they were.
TEST_F(DosReplace, RefusedReplacementsChangeNothing) {
    std::filesystem::create_directory(top + "/d");
    std::filesystem::create_directory(top + "/outside");
    ASSERT_EQ(0, dos_add_drive('D', (top + "/d").c_str()));
    std::ofstream(top + "/outside/VICTIM.TXT") << "outside";
    // VICTIM.TXT exists behind this link, so the expected "path not found" comes from refusing the
    // link, not from a missing file.
    std::filesystem::create_symlink(top + "/outside", host("OUT"));
    mkdir_host("DIR.TXT");
    write_host("COPY.TXT", "copy");
    write_host("OLD.TXT", "old");
    // POSIX rename reports success and does nothing when both names are links to one file, which
    // would leave COPY.TXT behind; this case must therefore be an error.
    std::filesystem::create_hard_link(host("COPY.TXT"), host("SAME.TXT"));
    std::ofstream(top + "/d/OTHER.TXT") << "other";
    struct Case {
        const char* temp;
        const char* target;
        int error;
    };
    // The cases share one directory, so each relies on the earlier ones having changed nothing.
    for (const Case& c : {Case{"COPY.TXT", "NONE.TXT", kDosErrFileNotFound},
                          Case{"NONE.TXT", "OLD.TXT", kDosErrFileNotFound},
                          Case{"COPY.TXT", "DIR.TXT", kDosErrAccessDenied},
                          Case{"DIR.TXT", "OLD.TXT", kDosErrAccessDenied},
                          Case{"COPY.TXT", "SAME.TXT", kDosErrAccessDenied},
                          Case{"COPY.TXT", "D:\\OTHER.TXT", kDosErrNotSameDevice},
                          Case{"COPY.TXT", "OUT\\VICTIM.TXT", kDosErrPathNotFound},
                          Case{"COPY.TXT", "*.TXT", kDosErrPathNotFound}}) {
        EXPECT_EQ(dos_failure(c.error), dos_replace(c.temp, c.target)) << c.temp << " " << c.target;
    }
    EXPECT_EQ((std::set<std::string>{"COPY.TXT", "DIR.TXT", "OLD.TXT", "OUT", "SAME.TXT"}),
              names());
    EXPECT_EQ("copy", read_host("COPY.TXT"));
    EXPECT_EQ("old", read_host("OLD.TXT"));
    EXPECT_EQ("other", read_host(top + "/d/OTHER.TXT"));
    EXPECT_EQ("outside", read_host(top + "/outside/VICTIM.TXT"));
}

TEST_F(DosReplace, NamesThatReachTheirFileOnlyThroughAnAlias) {
    for (const char* name :
         {".profile", "My Notes.txt", "notes.txt", "README.TXT", "clash.txt", "CLASH.TXT"})
        write_host(name, "x");
    mkdir_host("sub");
    write_host("sub/.hidden", "x");
    // Asking for these names without the rest of the directory gives the same aliases as long as
    // no other file there claims one.
    const std::vector<std::string> view = short_name_view({".profile", "My Notes.txt"});
    // "C" (43h) sorts before "c" (63h), so CLASH.TXT keeps the DOS name and clash[0] is the alias
    // of clash.txt.
    const std::vector<std::string> clash = short_name_view({"clash.txt", "CLASH.TXT"});
    const std::vector<std::string> hidden = short_name_view({".hidden"});
    struct Case {
        std::string path;
        int alias_only;
    };
    // 0 covers names that match but for case as well as files and directories that don't exist.
    for (const Case& c :
         {Case{view[0], 1}, Case{view[1], 1}, Case{"SUB\\" + hidden[0], 1}, Case{clash[0], 1},
          Case{"NOTES.TXT", 0}, Case{"notes.txt", 0}, Case{"README.TXT", 0}, Case{"CLASH.TXT", 0},
          Case{"NONE.TXT", 0}, Case{"NONE\\X.TXT", 0}}) {
        EXPECT_EQ(c.alias_only, dos_alias_only(c.path.c_str())) << c.path;
    }
}

}  // namespace
}  // namespace td
