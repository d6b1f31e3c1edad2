/*
 * Checks the way from video memory to what a terminal or a file gets: CP437 bytes to Unicode and
 * UTF-8, attribute bytes to colours and styles, cursor scan lines to shapes. The conversion tests
 * compare single calls with tables of expected values. The dump test instead resets the shared
 * video_hw, writes cells straight into its memory and reads them back as text. The file tests
 * write to real paths in temporary directories, then look both at the contents and at what kind of
 * node stands at the path. Their order matters at the end, where the real null device is written
 * only after a FIFO has survived the same treatment.
 */
#include "pc/render.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/cp437.h"
#include "pc/video_memory.h"
#include "support/td_process.h"

namespace td {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// in the comparison with the expected contents.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Render, Cp437GlyphsMatchTheReferenceTable) {
    std::ifstream in(std::string(TD_SHARED_DATA) + "/cp437.txt");
    ASSERT_TRUE(in) << "data/cp437.txt";
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        unsigned byte = 0, code = 0;
        ASSERT_EQ(2, std::sscanf(line.c_str(), "%x U+%x", &byte, &code)) << line;
        // Checked before the narrowing cast below, where 100h would wrap to 0 and be compared as
        // another byte.
        ASSERT_LT(byte, 256u);
        EXPECT_EQ(code, static_cast<unsigned>(cell_glyph(static_cast<uint8_t>(byte))))
            << "byte " << byte;
        // And back: every glyph but the blank of 00h names its own byte.
        if (byte != 0) {
            EXPECT_EQ(static_cast<int>(byte), unicode_to_cp437(code)) << "byte " << byte;
        }
        // The UTF-8 written for the cell is the character of the table's third column.
        std::string utf8;
        append_utf8(utf8, code);
        ASSERT_GT(line.size(), 10u) << line;
        // For a line such as "C9 U+2554 ╔" the search from index 3 passes over the space at 2 and
        // finds the one at 9, so the character starts at 10. The size check above makes sure that
        // something stands there.
        EXPECT_EQ(line.substr(line.find(' ', 3) + 1), utf8) << line;
        ++rows;
    }
    // A truncated or empty table would pass all the checks inside the loop; only the count fails
    // it.
    EXPECT_EQ(256, rows);
}

TEST(Render, ColourAttributes) {
    // PC colour numbers run blue/red swapped against ANSI.
    const int ansi_of_pc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // Bits 0 and 2 change places while bits 1 and 3 stay: PC 1 (0001) becomes 4 (0100), and PC 14
    // (1110) becomes 11 (1011).
    for (int pc = 0; pc < 16; ++pc)
        EXPECT_EQ(ansi_of_pc[pc], pc_to_ansi_color(pc)) << pc;

    struct Case {
        uint8_t attribute;
        ColorDepth depth;
        int fg, bg;
        bool bold, blink;
    };
    // The low four bits are the foreground, bits 4 to 6 the background, and bit 7 is blink. CEh
    // splits into blink, background 4 and foreground 14; these map to ANSI 1 and 11. With eight
    // colours the 11 cannot be shown, so it becomes 3 with bold.
    const Case cases[] = {
        {0x1F, ColorDepth::Colors16, 15, 4, false, false},  // bright white on blue
        {0x1E, ColorDepth::Colors16, 11, 4, false, false},  // yellow on blue
        {0x71, ColorDepth::Colors16, 4, 7, false, false},   // blue on light grey
        {0x14, ColorDepth::Colors16, 1, 4, false, false},   // red on blue
        {0x9F, ColorDepth::Colors16, 15, 4, false, true},   // blinking bright white on blue
        {0x1F, ColorDepth::Colors8, 7, 4, true, false},     // bright as bold
        {0x12, ColorDepth::Colors8, 2, 4, false, false},
        {0xCE, ColorDepth::Colors8, 3, 1, true, true},  // blink, red background
    };
    for (const Case& c : cases) {
        const CellStyle s = attribute_style(c.attribute, c.depth);
        EXPECT_EQ(c.fg, s.fg) << std::hex << int(c.attribute);
        EXPECT_EQ(c.bg, s.bg) << std::hex << int(c.attribute);
        EXPECT_EQ(c.bold, s.bold) << std::hex << int(c.attribute);
        EXPECT_EQ(c.blink, s.blink) << std::hex << int(c.attribute);
        // Colour depths say everything with colours, bold and blink; the other three flags belong
        // to the monochrome styles.
        EXPECT_FALSE(s.reverse || s.underline || s.invisible);
    }
}

TEST(Render, MonochromeAttributes) {
    struct Case {
        uint8_t attribute;
        bool bold, blink, reverse, underline, invisible;
    };
    // Here the colour bits select a style instead: 70h reverses, 01h underlines and 00h hides,
    // while bit 3 still means bold and bit 7 blink, so 8Fh gives both.
    const Case cases[] = {
        {0x07, false, false, false, false, false}, {0x70, false, false, true, false, false},
        {0x0F, true, false, false, false, false},  {0x8F, true, true, false, false, false},
        {0x01, false, false, false, true, false},  {0x00, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        const CellStyle s = attribute_style(c.attribute, ColorDepth::Mono);
        EXPECT_EQ(c.bold, s.bold) << std::hex << int(c.attribute);
        EXPECT_EQ(c.blink, s.blink) << std::hex << int(c.attribute);
        EXPECT_EQ(c.reverse, s.reverse) << std::hex << int(c.attribute);
        EXPECT_EQ(c.underline, s.underline) << std::hex << int(c.attribute);
        EXPECT_EQ(c.invisible, s.invisible) << std::hex << int(c.attribute);
    }
}

TEST(Render, ABlinkingCellStaysDistinctOnATerminalThatDoesNotBlink) {
    // What a terminal shows of a style when it ignores blinking.
    const auto seen = [](const CellStyle& s) {
        // Blink is left out on purpose, so two styles that differ only in blinking give the same
        // string and fail the EXPECT_NE checks below.
        return std::to_string(s.fg) + "/" + std::to_string(s.bg) + (s.bold ? " bold" : "") +
               (s.reverse ? " reverse" : "") + (s.underline ? " underline" : "") +
               (s.invisible ? " invisible" : "");
    };
    // Normal, Field and Blink of the colour and the monochrome sets: the bar on a marked entry
    // (Blink), a marked entry or the bar on another (Field), and a plain entry (Normal).
    struct Set {
        uint8_t normal, field, blink;
        ColorDepth depth;
    } sets[] = {{0x1F, 0x71, 0x9F, ColorDepth::Colors16},
                {0x1F, 0x71, 0x9F, ColorDepth::Colors8},
                {0x07, 0x70, 0x8F, ColorDepth::Mono}};
    for (const Set& set : sets) {
        const std::string blink = seen(terminal_style(set.blink, set.depth));
        EXPECT_NE(seen(terminal_style(set.normal, set.depth)), blink) << blink;
        EXPECT_NE(seen(terminal_style(set.field, set.depth)), blink) << blink;
        EXPECT_TRUE(terminal_style(set.blink, set.depth).blink);  // where it blinks, it does
    }
    // Cells that do not blink keep the adapter's style; an underlined one that blinks reverses.
    for (const uint8_t a : {0x07, 0x70, 0x0F, 0x01, 0x00}) {
        // None of these attributes has bit 7 set, so terminal_style has nothing to add.
        EXPECT_EQ(seen(attribute_style(a, ColorDepth::Mono)),
                  seen(terminal_style(a, ColorDepth::Mono)));
    }
    EXPECT_EQ("7/0 underline", seen(terminal_style(0x87, ColorDepth::Mono)));
    // 81h is underlined already, so another underline would not set it apart from 01h; reverse
    // does that.
    EXPECT_EQ("7/0 reverse underline", seen(terminal_style(0x81, ColorDepth::Mono)));
    EXPECT_EQ("15/4 underline", seen(terminal_style(0x9F, ColorDepth::Colors16)));
}

TEST(Render, CursorShapesOfBothAdapters) {
    EXPECT_EQ(CursorShape::Underline, cursor_shape(6, 7, false));
    EXPECT_EQ(CursorShape::Half, cursor_shape(4, 7, false));
    EXPECT_EQ(CursorShape::Block, cursor_shape(0, 7, false));
    EXPECT_EQ(CursorShape::Underline, cursor_shape(10, 13, true));
    EXPECT_EQ(CursorShape::Half, cursor_shape(5, 13, true));
    EXPECT_EQ(CursorShape::Block, cursor_shape(0, 13, true));
    EXPECT_EQ(CursorShape::Hidden, cursor_shape(0x30, 0, false));
    EXPECT_EQ(CursorShape::Hidden, cursor_shape(0x20, 7, true));
}

TEST(Render, ScreenAndAttributeFiles) {
    // The expectations below count on all cells not written here being blank with attribute 07h,
    // whatever an earlier test left in the shared memory.
    video_hw_reset(false);
    const char* text = "\xc9\xcd\xbb \x82t\xe9";  // ╔═╗ é t Θ
    for (int i = 0; text[i] != 0; ++i) {
        // A cell takes two bytes, the character at the even offset and its attribute after it.
        video_hw.memory[i * 2] = static_cast<uint8_t>(text[i]);
        video_hw.memory[i * 2 + 1] = 0x1E;
    }
    // Row 24, column 79 is cell 1999, the last one, at offset 3998.
    video_hw.memory[(24 * 80 + 79) * 2] = 0;  // 00h shows as a blank
    video_hw.memory[(24 * 80 + 79) * 2 + 1] = 0xA5;

    const std::string screen = screen_text();
    std::istringstream lines(screen);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (count == 0) {
            EXPECT_EQ(
                "╔═╗ ét"
                "Θ" +
                    std::string(73, ' '),
                line);
        } else {
            EXPECT_EQ(std::string(80, ' '), line) << "row " << count;  // trailing blanks kept
        }
        ++count;
    }
    EXPECT_EQ(25, count);
    // getline counts 25 rows with or without a final newline, so the newline needs its own check.
    EXPECT_EQ('\n', screen.back());

    const std::string attrs = attrs_text();
    // A row is 80 cells of two hex digits and a newline, 161 characters.
    ASSERT_EQ(25u * 161u, attrs.size());
    // Seven cells were written, so the eighth pair is the 07 of an untouched cell.
    EXPECT_EQ("1E1E1E1E1E1E1E07", attrs.substr(0, 16));
    EXPECT_EQ("07A5\n", attrs.substr(attrs.size() - 5));

    // The text to find is given in CP437 bytes, as in video memory, not in UTF-8.
    EXPECT_TRUE(screen_contains("\x82t"));
    EXPECT_FALSE(screen_contains("t\x82"));
    // A text is looked for within one row, not across the end of a row.
    video_hw.memory[(0 * 80 + 79) * 2] = 'A';
    // The two letters are neighbours in memory, at offsets 158 and 160, so a search that ignored
    // the row ends would find them.
    video_hw.memory[(1 * 80 + 0) * 2] = 'B';
    EXPECT_FALSE(screen_contains("AB"));
}

TEST(Render, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("td_render_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "screen.txt").string();
    ASSERT_TRUE(write_file_atomically(path, "old"));
    ASSERT_TRUE(write_file_atomically(path, "new contents"));
    EXPECT_EQ("new contents", read_all(path));
    // The one entry is screen.txt; a temporary left by either write would be a second.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir),
                               std::filesystem::directory_iterator()));
    EXPECT_FALSE(write_file_atomically((dir / "missing" / "x").string(), "x"));
    std::filesystem::remove_all(dir);
}

// What stands at a path, as lstat sees it.
struct Node {
    mode_t mode;
    dev_t rdev;
    // A new file renamed over the path would bring another inode number, so equal nodes mean that
    // the path was written through and not replaced.
    ino_t ino;
    bool operator==(const Node&) const = default;
};
Node node(const std::string& path) {
    struct stat st {};
    // lstat does not follow a link, so the link itself is seen. A path with nothing there gives
    // all zeros, which fails the S_ISLNK and S_ISCHR checks.
    if (lstat(path.c_str(), &st) != 0) return Node{0, 0, 0};
    return Node{st.st_mode, st.st_rdev, st.st_ino};
}

TEST(Render, ScreenFileWritesThroughWhatIsNotARegularFile) {
    const std::string dir = test::make_temp_directory("render");
    ASSERT_FALSE(dir.empty());
    const struct Cleanup {
        std::string dir;
        // Runs also when a failed ASSERT returns from the test early.
        ~Cleanup() { test::remove_tree(dir); }
    } cleanup{dir};
    const auto entries = [&] {
        return std::distance(std::filesystem::directory_iterator(dir),
                             std::filesystem::directory_iterator());
    };
    {
        SCOPED_TRACE("a link to a regular file: the target gets the screen, the link stays");
        test::write_file(dir + "/target", "old");
        // The link text is relative, so it must be resolved from the link's own directory, not
        // from the working directory.
        ASSERT_EQ(0, symlink("target", (dir + "/link").c_str()));
        EXPECT_TRUE(write_file_atomically(dir + "/link", "screen"));
        EXPECT_TRUE(S_ISLNK(node(dir + "/link").mode));
        EXPECT_EQ("screen", read_all(dir + "/target"));
        EXPECT_EQ(2, entries());  // no temporary left
    }
    {
        SCOPED_TRACE("a link to nothing yet: the target is made");
        ASSERT_EQ(0, symlink("made", (dir + "/dangling").c_str()));
        EXPECT_TRUE(write_file_atomically(dir + "/dangling", "screen"));
        EXPECT_TRUE(S_ISLNK(node(dir + "/dangling").mode));
        EXPECT_EQ("screen", read_all(dir + "/made"));
    }
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const Node fifo_before = node(fifo);
    {
        SCOPED_TRACE("a FIFO nobody reads: an error, not a wait, and the FIFO stays");
        // A blocking open for writing would wait here for a reader that never comes and hang the
        // test.
        EXPECT_FALSE(write_file_atomically(fifo, "screen"));
        // An ASSERT, so that a replaced FIFO ends the test before it gets to /dev/null.
        ASSERT_EQ(fifo_before, node(fifo));
    }
    {
        SCOPED_TRACE("a FIFO with a reader: the reader gets the screen");
        // The reader must be open before the write. O_NONBLOCK lets this open return without a
        // writer, and the six bytes then wait in the pipe, so one thread can do both sides.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        EXPECT_TRUE(write_file_atomically(fifo, "screen"));
        char got[16] = {};
        EXPECT_EQ(6, read(reader, got, sizeof got));
        EXPECT_EQ("screen", std::string(got));
        close(reader);
        ASSERT_EQ(fifo_before, node(fifo));
    }
    {
        SCOPED_TRACE("a character device of our own, the null device");
        const std::string device = dir + "/null";
        // Making a device node usually needs privileges; where it fails, this part is skipped and
        // the test goes on.
        if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 &&
            access(device.c_str(), W_OK) == 0) {
            const Node before = node(device);
            EXPECT_TRUE(write_file_atomically(device, "screen"));
            ASSERT_EQ(before, node(device));
        }
    }
    {
        // Only reached when the writes above left every FIFO and device in place.
        SCOPED_TRACE("/dev/null itself");
        const Node before = node("/dev/null");
        ASSERT_TRUE(S_ISCHR(before.mode));
        EXPECT_TRUE(write_file_atomically("/dev/null", "screen"));
        EXPECT_EQ(before, node("/dev/null"));
    }
}

}  // namespace
}  // namespace td
