// The directory tree read from a drive and driven by keys.
#include "panels/tree_screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "files/tree.h"
#include "keys/keys.h"
#include "screen/video.h"
#include "state/current_path.h"

namespace td {
namespace {

using test::FakeHost;
using test::screen_text;

// Each test lays out directories and files on the host, scans a path on drive C: and then takes
// one of two ways. Some call read_tree() and check the linked nodes; the others queue keys on a
// FakeHost, run the screen to its end in one call and check what it left. Keys must therefore be
// queued, and recording switched on, before that call. The tree, the file list and the recorded
// shots are shared state that outlives a call, so a test that runs several cases has to reset them
// in between.
class Tree : public test::FilesFixture {
  protected:
    void SetUp() override {
        FilesFixture::SetUp();
        use_drive();
    }
    // Puts each node's level right after its name, so one string checks both order and depth: the
    // root, then DOS with UTIL below it, gives "\0 DOS1 UTIL2".
    static std::string names() {
        std::string out;
        for (const FileEntry* n = tree.head; n != nullptr; n = n->next) {
            if (!out.empty()) out += ' ';
            out += n->name;
            out += std::to_string(n->level);
        }
        return out;
    }
};

TEST_F(Tree, ReadsDepthFirstSkippingHiddenDirectoriesAndCountingFiles) {
    mkdir_host("DOS/UTIL");
    mkdir_host(".secret/INNER");
    write_host("ROOT.TXT");
    write_host("DOS/A.COM");
    write_host("DOS/UTIL/B.COM");
    write_host("DOS/UTIL/C.COM");
    // The scan starts in DOS, yet the tree expected below begins at the root: the current
    // directory does not limit what is read.
    scan("C:\\DOS");
    ASSERT_EQ(1, read_tree());
    EXPECT_EQ(nullptr, file_list.head);  // reading freed the list
    EXPECT_EQ("\\0 DOS1 UTIL2", names());
    // The root is a node but is not counted here, so three nodes give 2. The file count does
    // include the root's own: ROOT.TXT, A.COM, B.COM and C.COM make 4.
    EXPECT_EQ(2, tree.dir_count);
    EXPECT_EQ(4, tree.tree_file_count);
    EXPECT_EQ(tree.head, tree.cursor);
    EXPECT_EQ(tree.tail, tree.head->next->next);
}

TEST_F(Tree, ScreenShowsConnectorsCountsAndLeavesInTheCursorDirectory) {
    mkdir_host("DOS/UTIL");
    scan("C:\\");
    FakeHost host;
    host.extended(kScanDown).extended(kScanDown);
    record_screens(host);
    EXPECT_EQ(0, open_tree());
    ASSERT_EQ(3u, shots.size());
    const auto& first = shots[0];
    EXPECT_EQ(" Select Directories: ", text_in(first, 1, 1, 21));
    EXPECT_EQ("┌─Directory─Name───", text_in(first, 2, 2, 19));
    // Unlike dir_count, the frame counts the root too: root, DOS and UTIL make 3.
    EXPECT_EQ("3─Directory(s)──0─File(s)────", text_in(first, 19, 4, 29));
    EXPECT_EQ("  \\ ", text_in(first, 3, 3, 4));
    EXPECT_EQ("──DOS ", text_in(first, 4, 3, 6));
    EXPECT_EQ("└─UTIL ", text_in(first, 5, 5, 7));
    EXPECT_EQ("C:\\", text_in(first, 22, 8, 3));
    EXPECT_EQ("C:\\DOS\\UTIL", text_in(shots[2], 22, 8, 11));  // the bar follows the cursor
    // Esc leaves the file list in the directory under the cursor.
    EXPECT_STREQ("C:\\DOS\\UTIL", current_path);
    ASSERT_NE(nullptr, file_list.head);
    EXPECT_STREQ("..", file_list.cursor->name);
}

TEST_F(Tree, CursorKeysMoveAndScrollTheWindow) {
    using Key = ListKeyPress;
    // The flag tells an extended scan code from a plain character. In the cases below 1 acts as
    // End and 9 as PgUp, while 4 leaves the cursor alone.
    const Key end{kScanEnd, true}, home{kScanHome, true}, up{kScanUp, true}, down{kScanDown, true},
        pgup{kScanPgUp, true}, pgdn{kScanPgDn, true}, one{'1', false}, nine{'9', false},
        four{'4', false};
    // Nodes by their place in the tree, 0 the root (siblings come in the host's order).
    struct Case {
        int dirs;
        std::vector<Key> keys;
        int cursor;
        // The three expected values hang together as cursor = top + row - 3. Rows 3 to 18 show 16
        // nodes, so with 21 nodes End gives cursor 20 on row 18 and top 20 - 15 = 5.
        int row;
        int top;  // the node on row 3 before the closing Esc
    } cases[] = {
        {20, {}, 0, 3, 0},
        {20, {end}, 20, 18, 5},
        {20, {one}, 20, 18, 5},
        {20, {end, home}, 0, 3, 0},
        {20, {up}, 0, 3, 0},
        {20, {pgdn}, 15, 18, 0},
        {20, {pgdn, down, down}, 17, 18, 2},
        {20, {pgdn, pgup}, 0, 3, 0},
        {20, {end, up, up, four}, 18, 16, 5},
        {20, {end, pgup}, 5, 3, 5},
        {20, {end, nine, nine}, 0, 3, 0},
        {3, {end}, 3, 6, 0},
        {3, {end, end}, 3, 6, 0},
    };
    for (const Case& c : cases) {
        reset_files();
        reset_file_screens();
        // Without emptying the root, a case with 3 directories would still find the 20 of the case
        // before it.
        for (const auto& entry : std::filesystem::directory_iterator(root))
            std::filesystem::remove_all(entry.path());
        for (int i = 1; i <= c.dirs; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "D%02d", i);
            mkdir_host(name);
        }
        scan("C:\\");
        ASSERT_EQ(1, read_tree());
        // Siblings come in no fixed order, so the cases name nodes by position and the pointers
        // are collected before the keys run.
        std::vector<const FileEntry*> nodes;
        for (const FileEntry* n = tree.head; n != nullptr; n = n->next)
            nodes.push_back(n);
        ASSERT_EQ(static_cast<size_t>(c.dirs + 1), nodes.size());
        FakeHost host;
        type_keys(host, c.keys);
        // Shots from the previous case would otherwise satisfy the check for an empty list below.
        shots.clear();
        record_screens(host);
        EXPECT_EQ(0, tree_screen());
        const std::string what = std::to_string(c.dirs) + " dirs, " +
                                 std::to_string(c.keys.size()) + " keys, cursor " +
                                 std::to_string(c.cursor);
        EXPECT_EQ(nodes[static_cast<size_t>(c.cursor)], tree.cursor) << what;
        EXPECT_EQ(c.row, tree.cursor_row) << what;
        ASSERT_FALSE(shots.empty());
        const std::string top_name = nodes[static_cast<size_t>(c.top)]->name;
        // The root has two blanks where other nodes have two connector characters. Either way the
        // text is the name plus three screen cells, though a connector takes several bytes in the
        // string.
        const std::string top_line = c.top == 0 ? "  \\ " : "──" + top_name + " ";
        EXPECT_EQ(top_line, text_in(shots.back(), 3, 3, static_cast<int>(top_name.size()) + 3))
            << what;
        // The bar stands on the cursor row.
        EXPECT_EQ(attribute_of(AttributeRole::Field), attribute_in(shots.back(), c.row, 4)) << what;
    }
}

TEST_F(Tree, TheRowUnderTheFrameShowsTheHostNameOfTheCursorsDirectory) {
    mkdir_host("Long Directory Name/SUB");
    scan("C:\\");
    FakeHost host;
    host.extended(kScanDown).extended(kScanDown);
    record_screens(host);
    EXPECT_EQ(0, open_tree());
    ASSERT_EQ(3u, shots.size());
    EXPECT_EQ(std::string(43, ' '), text_in(shots[0], 20, 2, 43));  // the root
    EXPECT_EQ("Long Directory Name", text_in(shots[1], 20, 4, 19));
    // The blanks also show that the long name drawn for the previous cursor position was cleared.
    EXPECT_EQ(std::string(43, ' '), text_in(shots[2], 20, 2, 43));  // SUB shows as it is
}

TEST_F(Tree, MarksAndTheSendHandOver) {
    mkdir_host("A");
    mkdir_host("B");
    scan("C:\\");
    FakeHost host;
    // Enter with nothing marked stays; F10 marks every node, the root too; Enter offers the send,
    // declined here, so the tree stays; Space unmarks the cursor node.
    host.key(kKeyEnter).extended(kScanF10).key(kKeyEnter).key(kKeyEsc).key(' ');
    record_screens(host);
    EXPECT_EQ(0, open_tree());
    // shots[i] is the screen after i keys, so this one follows the first Enter.
    EXPECT_EQ("No Files Selected!", text_in(shots[1], 25, 5, 18));
    EXPECT_EQ(0, tree.head->mark);
    EXPECT_EQ(1, tree.head->next->mark);
    EXPECT_EQ(1, tree.tail->mark);
    EXPECT_EQ(3, tree.marked_nodes);
    ASSERT_EQ(6u, shots.size());
    EXPECT_EQ("■ Confirm Send", text_in(shots[3], 13, 12, 14));
    // Taken after the Esc and before the Space, with the cursor still on the marked root. A marked
    // node under the cursor blinks; the marked one on row 4, away from the cursor, has the Field
    // attribute.
    EXPECT_EQ(attribute_of(AttributeRole::Blink), attribute_in(shots[4], 3, 4));
    EXPECT_EQ(attribute_of(AttributeRole::Field), attribute_in(shots[4], 4, 4));
}

TEST_F(Tree, DriveWithoutSubdirectoriesShowsNoTree) {
    write_host("ONLY.TXT");
    scan("C:\\");
    FakeHost host;
    host.key('x');
    EXPECT_EQ(0, open_tree());
    EXPECT_EQ(1u, host.pending());  // no key was read
    EXPECT_STREQ("C:\\", current_path);
    EXPECT_EQ(1, file_list.entry_count);
}

TEST_F(Tree, RunningOutOfMemoryKeepsTheNodesRead) {
    mkdir_host("A/B/C/D");
    scan("C:\\");
    FakeHost host;
    // Room for the root, A and B; C would be the fourth entry. Reading still returns 1, with one
    // beep and a message.
    set_entry_limit(3);
    ASSERT_EQ(1, read_tree());
    EXPECT_EQ("\\0 A1 B2", names());
    EXPECT_EQ(tree.tail, tree.head->next->next);
    EXPECT_EQ(nullptr, tree.tail->next);
    EXPECT_EQ(1, host.beeps());
    EXPECT_EQ("Insufficient Memory!", screen_text(25, 5, 20));
}

TEST_F(Tree, WideDirectoriesAreReadWhole) {
    // Many subtrees below one directory: the searches of its parents must survive them all.
    for (int i = 0; i < 80; ++i)
        mkdir_host("TOP/S" + std::to_string(i) + "/LEAF");
    mkdir_host("LAST");
    scan("C:\\");
    ASSERT_EQ(1, read_tree());
    // TOP, its 80 subdirectories with a LEAF in each, and LAST: 162, the root left out.
    EXPECT_EQ(1 + 80 * 2 + 1, tree.dir_count);
    // Counting level 1 finds both TOP and LAST whichever of them the host lists first.
    int level_one = 0;
    for (const FileEntry* n = tree.head; n != nullptr; n = n->next)
        level_one += n->level == 1;
    EXPECT_EQ(2, level_one);
}

TEST_F(Tree, PathsBeyondTheRecordLimitAreNotEntered) {
    // 7 levels of 9-character names: C: plus 7 x 9 = 65 characters at the deepest. That level is
    // shown, so that it can be seen and reported, but not read: what lies below it is not listed.
    std::string path;
    for (int i = 0; i < 7; ++i) {
        if (i > 0) path += '/';
        path += "DIRNAME";
        path += char('A' + i);
    }
    mkdir_host(path + "/INNER");
    write_host(path + "/DEEP.TXT");
    scan("C:\\");
    ASSERT_EQ(1, read_tree());
    // INNER would make 8, and DEEP.TXT would make the file count 1, if the deepest level were
    // read.
    EXPECT_EQ(7, tree.dir_count);
    EXPECT_EQ(0, tree.tree_file_count);
    EXPECT_STREQ("DIRNAMEG", tree.tail->name);
    char deepest[81];
    EXPECT_EQ(65, node_path(tree.tail, deepest));
    EXPECT_EQ(65u, std::strlen(deepest));
    EXPECT_FALSE(node_path_fits(tree.tail));
    // One level up the path is 2 + 6 x 9 = 56 characters, which still fits, so that directory is
    // read and its child listed.
    EXPECT_EQ(56, node_path(tree.tail->prev, deepest));
    EXPECT_TRUE(node_path_fits(tree.tail->prev));
}

}  // namespace
}  // namespace td
