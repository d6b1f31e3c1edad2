// File selection on a real drive: the scan, moving through directories, the file operations and
// the disk figures.
#include <gtest/gtest.h>

#include <string>

#include "dos/dos.h"
#include "files/file_ops.h"
#include "files/files_fixture.h"
#include "files/sort.h"
#include "keys/keys.h"
#include "state/current_path.h"
#include "state/redraw.h"
#include "state/settings.h"

namespace td {
namespace {

using test::FakeHost;
using test::screen_text;

// Each test gets its own temporary drive C: and starts at its root, so a listing holds just what
// the test itself writes. TearDown in the fixture removes the whole directory again.
class Disk : public test::FilesFixture {
  protected:
    // The base SetUp comes first because it resets the settings, screen and file state that the
    // drive is then used with.
    void SetUp() override {
        FilesFixture::SetUp();
        use_drive();
    }
    // Reads the 65 path cells on row 22 and cuts the padding. On a blank row find_last_not_of
    // gives npos, and npos + 1 wraps to 0, so the result is an empty string.
    static std::string path_bar() {
        std::string s = screen_text(22, 8, 65);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
};

TEST_F(Disk, ScanListsDotEntriesFirstAndStartsOnDotDot) {
    mkdir_host("EMPTY");
    write_host("A.TXT");
    scan("C:\\EMPTY");
    EXPECT_EQ(". ..", listed_names());
    EXPECT_EQ(2, file_list.entry_count);
    EXPECT_EQ(0, file_list.file_count);
    EXPECT_STREQ("..", file_list.cursor->name);
    // The first entry of a list stands on screen row 3, so ".." as the second entry is on row 4,
    // and in the root the cursor on the head is on row 3.
    EXPECT_EQ(4, file_list.cursor_row);
    scan("C:\\");
    EXPECT_EQ(2, file_list.entry_count);  // no dot entries in a root
    EXPECT_EQ(1, file_list.file_count);
    EXPECT_EQ(file_list.head, file_list.cursor);
    EXPECT_EQ(3, file_list.cursor_row);
    EXPECT_EQ("C:\\", path_bar());
}

// A host name that begins with a dot counts as hidden. It is listed just when both switches are
// on: the first scan has only the mask, the second has both, the third has only the send options.
TEST_F(Disk, HiddenFilesNeedTheSendOptionsAndTheHiddenMask) {
    write_host("SHOWN.TXT");
    write_host(".hidden");
    settings.hidden_mask = kHiddenOn;
    settings.send_options_on = 0;
    scan("C:\\");
    EXPECT_EQ(1, file_list.entry_count);
    // 0x10 asks for directories beside ordinary files; the hidden bit 0x02 stays out while the
    // options are off, even with the mask on.
    EXPECT_EQ(0x10, file_list.search_attributes);
    settings.send_options_on = 1;
    scan("C:\\");
    EXPECT_EQ(2, file_list.entry_count);
    settings.hidden_mask = kHiddenOff;
    scan("C:\\");
    EXPECT_EQ(1, file_list.entry_count);
}

TEST_F(Disk, RunningOutOfMemoryLeavesAShorterUsableList) {
    for (int i = 0; i < 10; ++i)
        write_host(std::string("F").append(std::to_string(i)).append(".TXT"));
    FakeHost host;
    // Four entries can be allocated, so the fifth of the ten files fails. The scan must then close
    // the list at entry 3 (counted from 0), warn once and keep what it has.
    set_entry_limit(4);
    scan("C:\\");
    EXPECT_EQ(4, file_list.entry_count);
    EXPECT_EQ(nullptr, file_list.tail->next);
    EXPECT_EQ(file_list.tail, entry_at(3));
    EXPECT_EQ(1, host.beeps());
    EXPECT_EQ("Insufficient Memory!", screen_text(25, 5, 20));
    // With no entry at all the head must be null, not left pointing into the list of the scan
    // before.
    set_entry_limit(0);
    scan("C:\\");
    EXPECT_EQ(nullptr, file_list.head);
    // -1 lifts the limit. Ten live entries after three scans show that each scan released the list
    // it replaced; four entries left over from the first would make it 14.
    set_entry_limit(-1);
    scan("C:\\");
    EXPECT_EQ(10, file_list.entry_count);
    EXPECT_EQ(10, live_entry_count());
}

TEST_F(Disk, SpaceOnDirectoriesMovesThePath) {
    mkdir_host("DOS/UTIL");
    write_host("DOS/UTIL/X.COM");
    scan("C:\\DOS\\UTIL");
    FakeHost host;
    // A scan of a subdirectory leaves the cursor on "..", so each Space climbs one level without
    // any cursor keys.
    host.key(' ');  // on ".." in C:\DOS\UTIL
    std::vector<std::string> bars;
    host.on_wait([&] { bars.push_back(path_bar()); });
    host.key(' ');  // on ".." in C:\DOS
    file_panel();
    // The hook runs before each key and once more when the keys run out, so two keys give three
    // views: before the first Space, after it, and after the second.
    ASSERT_EQ(3u, bars.size());
    EXPECT_EQ("C:\\DOS\\UTIL", bars[0]);
    EXPECT_EQ("C:\\DOS", bars[1]);
    EXPECT_EQ("C:\\", bars[2]);
    EXPECT_STREQ("C:\\", current_path);
    // Into a directory and, on ".", back to the DOS order with the sort key cleared.
    sort_key = 0;
    FakeHost in;
    // DOS is the only entry in the root, so the first Space enters it and lands on "..". Up moves
    // to ".", and the second Space rereads the same directory, which sets the sort key from 0 to
    // -1.
    in.key(' ').extended(kScanUp).key(' ');
    file_panel();
    EXPECT_STREQ("C:\\DOS", current_path);
    EXPECT_EQ(-1, sort_key);
}

TEST_F(Disk, ADirectoryThatCannotBeReadKeepsTheListWhereItWas) {
    mkdir_host("GONE");
    write_host("A.TXT");
    scan("C:\\");
    file_list.cursor = find_entry("GONE");
    // The directory goes away on the host after the scan, so the list still offers an entry that
    // can no longer be opened.
    std::filesystem::remove(host("GONE"));
    FakeHost host;
    host.key(' ');
    std::string message;
    // Each wait overwrites the text, so the value left is row 25 as it stood once the Space had
    // been handled.
    host.on_wait([&] { message = screen_text(25, 5, 29); });
    file_panel();
    EXPECT_EQ("Specified Directory Not Found", message);
    EXPECT_STREQ("C:\\", current_path);
    EXPECT_NE(nullptr, find_entry("A.TXT"));
}

TEST_F(Disk, ADirectoryWithoutWriteBitsIsStillADirectory) {
    mkdir_host("LOCKED");
    write_host("LOCKED/IN.TXT");
    write_host("FILE.TXT");
    // The write bits go last, since IN.TXT could not be created in the directory without them.
    chmod(host("LOCKED").c_str(), 0555);
    scan("C:\\");
    const FileEntry* locked = find_entry("LOCKED");
    ASSERT_NE(nullptr, locked);
    EXPECT_TRUE(is_directory(*locked));
    // Only FILE.TXT counts. An entry with another attribute bit beside 0x10 is treated as a file,
    // so passing the missing write bits on as read-only would make this 2.
    EXPECT_EQ(1, file_list.file_count);
    mark_all_files();  // F10 marks files only
    EXPECT_EQ(0, locked->mark);
    EXPECT_EQ(1, count_marked());
    ASSERT_EQ(1, read_tree());  // and the tree shows it and counts its file
    ASSERT_NE(nullptr, tree.head->next);
    EXPECT_STREQ("LOCKED", tree.head->next->name);
    // The tree counts the whole drive: FILE.TXT in the root and IN.TXT inside LOCKED.
    EXPECT_EQ(2, tree.tree_file_count);
}

TEST_F(Disk, F9SwitchesTheSendOptionsOnlyWithoutMarksAndF5GoesToTheRoot) {
    mkdir_host("SUB");
    write_host("SUB/PLAIN.TXT");
    write_host("SUB/.hidden");
    settings.hidden_mask = kHiddenOn;
    scan("C:\\SUB");
    // ".", ".." and PLAIN.TXT; the hidden file is left out because the send options are still off.
    EXPECT_EQ(3, file_list.entry_count);
    FakeHost host;
    // Mark PLAIN.TXT, F9 is refused; unmark, F9 lists the hidden file too.
    host.extended(kScanDown).key(' ').extended(kScanF9).key(' ').extended(kScanF9);
    std::vector<std::string> counts;
    host.on_wait([&] { counts.push_back(screen_text(19, 4, 6)); });
    file_panel();
    EXPECT_EQ(1, settings.send_options_on);
    EXPECT_EQ(4, file_list.entry_count);
    EXPECT_EQ(0, count_marked());
    // Five keys give six views, and counts[n] is the frame after n keys. counts[3] therefore
    // follows the refused F9 and still shows one file, while counts[5] follows the accepted one
    // and shows two.
    ASSERT_EQ(6u, counts.size());
    EXPECT_EQ("1─File"_cp, test::to_cp437(counts[3]));
    EXPECT_EQ("2─File"_cp, test::to_cp437(counts[5]));
    FakeHost refresh;
    refresh.extended(kScanF5);
    file_panel();
    EXPECT_STREQ("C:\\", current_path);
    // The root holds only SUB, and a root has no dot entries.
    EXPECT_EQ(1, file_list.entry_count);
}

TEST_F(Disk, RenameChecksNamesAndTellsFilesFromDirectories) {
    write_host("README");
    write_host("OTHER.TXT");
    mkdir_host("OLDDIR");
    mkdir_host("TAKEN");
    scan("C:\\");
    file_list.cursor = find_entry("README");
    FakeHost host;
    // Each bad name shows "Invalid File Name" and opens the prompt again on the text typed.
    for (const char* bad : {"READ.ME.TXT", "ABCDEFGHI", "A.TEXT", ".PROFILE", "C:X", "OTHER.TXT"}) {
        // The first five names break the 8.3 form: two dots, nine letters, a four-letter
        // extension, no base name, a colon. OTHER.TXT is well formed but already taken. Home and
        // Ctrl+End empty the field, so each name is typed whole and not added to the refused one.
        host.extended(kScanCtrlEnd)
            .extended(kScanHome)
            .extended(kScanCtrlEnd)
            .text(bad)
            .key(kKeyEnter);
    }
    host.extended(kScanHome).extended(kScanCtrlEnd).text("README.TXT").key(kKeyEnter);
    EXPECT_EQ(1, rename_entry());
    EXPECT_TRUE(exists_host("README.TXT"));
    EXPECT_TRUE(exists_host("OTHER.TXT"));
    // The entry under the cursor takes the new name in place, without another scan.
    EXPECT_STREQ("README.TXT", file_list.cursor->name);
    EXPECT_EQ(6, host.beeps());  // one "Invalid File Name" per refused name

    file_list.cursor = find_entry("OLDDIR");
    FakeHost dirs;
    dirs.extended(kScanHome).extended(kScanCtrlEnd).text("TAKEN").key(kKeyEnter);
    dirs.extended(kScanHome).extended(kScanCtrlEnd).text("NEWDIR").key(kKeyEnter);
    std::string clash;
    dirs.on_wait([&] {
        // The flag is set once and kept, because later waits find the message line changed. The
        // text also shows that a directory gets its own message, not the one for files.
        if (screen_text(25, 5, 22) == "Invalid Directory Name") clash = "seen";
    });
    EXPECT_EQ(1, rename_entry());
    EXPECT_EQ("seen", clash);
    EXPECT_TRUE(exists_host("NEWDIR"));
    EXPECT_STREQ("NEWDIR", file_list.cursor->name);

    FakeHost cancel;
    // The typed X must be thrown away: Esc returns -1 and the entry keeps its name.
    cancel.text("X").key(kKeyEsc);
    EXPECT_EQ(-1, rename_entry());
    EXPECT_STREQ("NEWDIR", file_list.cursor->name);
}

TEST_F(Disk, EraseAsksAndLeavesReadOnlyFilesListed) {
    write_host("GONE.TXT");
    write_host("KEPT.TXT");
    write_host("LOCKED.TXT");
    read_only_host("LOCKED.TXT");
    scan("C:\\");
    struct Case {
        const char* name;
        int answer;
        bool remains;
    } cases[] = {{"KEPT.TXT", kKeyEsc, true},
                 {"GONE.TXT", kKeyEnter, false},
                 {"LOCKED.TXT", kKeyEnter, true}};
    // Enter confirms and Esc declines. LOCKED.TXT is confirmed and still stays, in the list as
    // well as on the host, because it is read-only.
    for (const Case& c : cases) {
        // The entry is looked up afresh on each pass, since erasing another file changes the list.
        file_list.cursor = find_entry(c.name);
        ASSERT_NE(nullptr, file_list.cursor) << c.name;
        FakeHost host;
        host.key(c.answer);
        std::string asked;
        host.on_wait([&] { asked = screen_text(13, 12, 15); });
        // Cleared first, so that a true value afterwards can only come from this call; it is
        // expected even when the user declines, because the question covered the list.
        redraw_file_list = false;
        erase_entry();
        EXPECT_EQ("■ Confirm Erase", asked) << c.name;
        EXPECT_EQ(c.remains, find_entry(c.name) != nullptr) << c.name;
        EXPECT_EQ(c.remains, exists_host(c.name)) << c.name;
        EXPECT_TRUE(redraw_file_list) << c.name;
        EXPECT_EQ(std::string(20, ' '), screen_text(25, 1, 20)) << c.name;  // no message
    }
    // A directory is not erased, and nothing is asked.
    mkdir_host("SUB");
    // SUB was made after the last scan, so the list has to be read again before it can be found.
    scan("C:\\");
    file_list.cursor = find_entry("SUB");
    FakeHost none;
    erase_entry();
    EXPECT_EQ(0, none.beeps());
    EXPECT_TRUE(exists_host("SUB"));
}

TEST_F(Disk, DrivePromptChecksCompletesAndKeepsOrDropsTheTree) {
    add_drive_d();
    mkdir_host("DOS");
    std::filesystem::create_directories(top_dir + "/d/WORK");
    // DOS keeps a current directory for each drive. This sets the one for D:, which the bare "D:"
    // typed later is completed to.
    ASSERT_EQ(1, dos_change_directory("D:\\WORK"));
    scan("C:\\");
    ASSERT_EQ(1, read_tree());
    scan("C:\\");
    // The tree outlives a scan on its own drive.
    ASSERT_NE(nullptr, tree.head);

    FakeHost host;
    host.extended(kScanHome).extended(kScanCtrlEnd).text("C:\\NOPE").key(kKeyEnter);
    host.extended(kScanHome).extended(kScanCtrlEnd).text("CDOS").key(kKeyEnter);
    host.extended(kScanHome).extended(kScanCtrlEnd).text("c:\\dos").key(kKeyEnter);
    std::string message;
    host.on_wait([&] {
        if (message.empty()) message = screen_text(25, 5, 30);
    });
    EXPECT_EQ(1, enter_drive_directory());
    // One beep for the missing directory and one for the path without its colon; the lower-case
    // path is accepted and stored in capitals.
    EXPECT_EQ(2, host.beeps());
    EXPECT_STREQ("C:\\DOS", current_path);
    EXPECT_NE(nullptr, tree.head);  // the same drive keeps the tree

    FakeHost other;
    other.extended(kScanHome).extended(kScanCtrlEnd).text("D:").key(kKeyEnter);
    EXPECT_EQ(1, enter_drive_directory());
    EXPECT_STREQ("D:\\WORK", current_path);
    // Drives are numbered from 0 for A:, so D: is 3.
    EXPECT_EQ(3, dos_current_drive());
    // The tree described C:, so it is dropped when the drive changes.
    EXPECT_EQ(nullptr, tree.head);

    FakeHost cancel;
    cancel.text("C:\\").key(kKeyEsc);
    EXPECT_EQ(-1, enter_drive_directory());
    EXPECT_STREQ("D:\\WORK", current_path);

    // F5 goes to the root of the drive.
    reread_drive();
    EXPECT_STREQ("D:\\", current_path);
}

TEST_F(Disk, FiguresRoundToClustersAndNeverGoNegative) {
    write_host("ONE", std::string(1, 'x'));
    write_host("FULL", std::string(4096, 'x'));
    write_host("MORE", std::string(4097, 'x'));
    mkdir_host("SUB");
    scan("C:\\");
    // With 4096-byte clusters the files take 1, 1 and 2 clusters, together 4 * 4096 = 16384. With
    // 512 bytes they take 1, 8 and 9. SUB adds nothing.
    EXPECT_EQ(16384u, cluster_rounded_total(4096));
    EXPECT_EQ(512u * (1 + 8 + 9), cluster_rounded_total(512));
    ASSERT_GT(disk_figures.cluster_size, 0u);
    EXPECT_EQ(cluster_rounded_total(disk_figures.cluster_size), disk_figures.listed_bytes);
    // The cast makes the multiplication 64 bits wide, so the expected value cannot wrap on a large
    // disk.
    EXPECT_EQ(uint64_t{disk_figures.free_clusters} * disk_figures.cluster_size,
              disk_figures.free_bytes);
    // The free space line keeps its 32 cells whatever the figure.
    disk_figures.free_bytes = 0x7FFFFFFFFFFFULL;
    show_path_and_space();
    // The figure has ten cells. 0x7FFFFFFFFFFF is 2^47 - 1, which needs twelve digits even in K,
    // so it is shown in M as 2^27 - 1.
    EXPECT_EQ("Space─Remaining─134217727M─Bytes", screen_text(21, 41, 32));
    disk_figures.free_bytes = 3000000000ULL;
    show_path_and_space();
    // Ten digits still fit, so the bytes are shown unscaled. The value is above 2^31 - 1 and would
    // turn negative in a signed 32-bit figure.
    EXPECT_EQ("Space─Remaining─3000000000─Bytes", screen_text(21, 41, 32));
    // A drive that does not answer gives 512-byte clusters and nothing free.
    std::strcpy(current_path, "Q:\\");
    compute_disk_figures();
    EXPECT_EQ(512u, disk_figures.cluster_size);
    EXPECT_EQ(0u, disk_figures.free_bytes);
}

}  // namespace
}  // namespace td
