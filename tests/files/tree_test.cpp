/*
 * Builds small directory trees as a flat list, each node carrying its depth in `level`, and checks
 * the line drawn for a node and the full path made for it. No parent link is set: order and level
 * alone place a node, so a parent must be appended before what lies below it. The list is shared
 * program state, so it is emptied before and after each test.
 */
#include "files/tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/file_list.h"
#include "panels/tree_screen.h"
#include "pc/cp437.h"
#include "state/current_path.h"

namespace td {
namespace {

class TreeNodes : public ::testing::Test {
  protected:
    void SetUp() override { reset_files(); }
    void TearDown() override { reset_files(); }
    static FileEntry* node(const char* name, int level) {
        FileEntry* n = append_node();
        std::strcpy(n->name, name);
        n->level = static_cast<uint8_t>(level);
        n->attribute = 0x10;
        return n;
    }
    static std::string line(const FileEntry* n, int* column) {
        char text[40];
        *column = format_tree_line(*n, text);
        return text;
    }
    static std::string path(const FileEntry* n) {
        char out[81];
        node_path(n, out);
        return out;
    }
};

TEST_F(TreeNodes, ConnectorsAndPaths) {
    // Only the drive part shows in the expected paths: GAMES comes out as C:\GAMES, not below
    // C:\DOS.
    std::strcpy(current_path, "C:\\DOS");
    FileEntry* root = node("\\", 0);
    FileEntry* dos = node("DOS", 1);
    FileEntry* a = node("A", 2);
    FileEntry* deep = node("DEEP", 3);
    FileEntry* b = node("B", 2);
    FileEntry* games = node("GAMES", 1);
    struct Case {
        const FileEntry* n;
        const char* text;
        int column;
        const char* path;
    } cases[] = {
        {root, "  \\ ", 3, "C:\\"},
        {dos, "──DOS "_cp, 3, "C:\\DOS"},
        {a, "└─A "_cp, 5, "C:\\DOS\\A"},  // the node after A is deeper
        {deep, "└─DEEP "_cp, 7, "C:\\DOS\\A\\DEEP"},
        {b, "└─B "_cp, 5, "C:\\DOS\\B"},
        {games, "──GAMES "_cp, 3, "C:\\GAMES"},
    };
    for (const Case& c : cases) {
        int column = 0;
        EXPECT_EQ(c.text, line(c.n, &column)) << c.n->name;
        EXPECT_EQ(c.column, column) << c.n->name;
        EXPECT_EQ(c.path, path(c.n)) << c.n->name;
    }
    // A and B as siblings: A gets the middle connector.
    reset_files();
    node("\\", 0);
    node("DOS", 1);
    FileEntry* first = node("A", 2);
    node("B", 2);
    int column = 0;
    EXPECT_EQ("├─A "_cp, line(first, &column));
}

TEST_F(TreeNodes, IndentationIsCappedBeyondTheWindow) {
    node("\\", 0);
    FileEntry* n = nullptr;
    char name[4];
    for (int level = 1; level <= 15; ++level) {
        std::snprintf(name, sizeof name, "L%d", level);
        n = node(name, level);
    }
    int column = 0;
    EXPECT_EQ("..L15 ", line(n, &column));
    // Each level below the first moves the name two columns: level 2 gives 5, level 3 gives 7,
    // level 14 gives 3 + 13 * 2 = 29. Level 15 would give 31 but stays at 29, with dots for its
    // connector.
    EXPECT_EQ(3 + 26, column);
    const FileEntry* l14 = n->prev;
    EXPECT_EQ("└─L14 "_cp, line(l14, &column));
    EXPECT_EQ(3 + 26, column);
    // The cap is for drawing only: the path still names all 15 levels.
    EXPECT_EQ("C:\\L1\\L2\\L3\\L4\\L5\\L6\\L7\\L8\\L9\\L10\\L11\\L12\\L13\\L14\\L15", path(n));
}

}  // namespace
}  // namespace td
