// The file list panel and the list window operations it shares with the directory tree: the
// screens of file selection, which launch the transfers (the file model they show: files/).
#pragma once

#include <cstdint>

#include "files/file_list.h"
#include "screen/video.h"

namespace td {

// Command values of the panels' letters; above 255 so they never collide with a character.
enum PanelCommand : int {
    kCmdHelp = 256,
    kCmdDrive = 257,
    kCmdErase = 258,
    kCmdOptions = 259,
    kCmdRename = 260,
    kCmdSort = 261,
};

struct HotLetter {
    uint8_t key;  // 0 ends the table
    int command;
};
extern HotLetter hot_letter_table[26];

// Sets the five language-dependent letters of the table.
void set_panel_letters(int language);

// The directory tree is open; F6 does nothing while it is set.
extern bool tree_open;

// What the letters of the panel and the tree lead to beyond file selection: the shell hands it
// over at start-up (shell/wiring.h). A null action does nothing.
struct PanelActions {
    void (*options_menu)();  // the Flight Plan letter
};
extern PanelActions panel_actions;

void file_panel();
int translate_panel_key(int key);

// The two lists that the list window shows.
enum class ListKind { Files, Tree };

// The frame of the panel and the tree, and the list window inside it (16 lines of 41 cells).
inline constexpr int kFrameTop = 2, kFrameLeft = 2, kFrameBottom = 19, kFrameRight = 44;
inline constexpr int kListTop = 3, kListLeft = 3, kListBottom = 18, kListRight = 43;
inline constexpr int kListLines = kListBottom - kListTop + 1;

// A key as the panel and the tree take it: the scan code of an extended key (a keypad digit
// counts as the key it stands for), or else, with scan 0, the character key translated by
// translate_panel_key.
struct ListKey {
    int scan;
    int command;
};
// Reads a key and wipes a message left on the message row.
ListKey read_list_key();

// The keys that the panel and the tree share. Each gives true when it has acted on the key.
// Home, Up, PgUp, End, Down and PgDn: the bar comes off the old line and the cursor moves,
// scrolling the window; nothing happens where there is nowhere to go, and Home and PgUp do
// nothing on a dot entry (a page never starts with the cursor on ".").
bool move_list_cursor(ListKind list, int scan);
// Alt+E, Alt+S, Alt+D, Alt+F: the display language, the status area and the list redrawn.
bool switch_list_language(ListKind list, int scan);
// The options letter: the panel area cleared and the options menu run.
bool open_list_options(int command);

// The top of a pass of the panel's or the tree's loop: the cursor line drawn with the bar when
// line_redraw is set, and line_redraw set again.
void draw_list_cursor_line(ListKind list);
// The frame around the list window.
void draw_list_frame();

// Flags of the panel and tree loops: draw the cursor line again at the top of the next pass, and
// the line being drawn is the cursor line.
extern bool line_redraw;
extern bool cursor_line;

void format_date(uint16_t date, char* out);  // "MM-DD-YY", 9 bytes
void format_time(uint16_t time, char* out);  // "HH:MMa", 7 bytes
// The line of an entry: 41 characters, one more for each digit of a size beyond seven (out
// holds 64 bytes).
void format_entry_line(const FileEntry& entry, char* out);
void draw_entry_line(int row, const FileEntry* entry);
// The attribute role of a line of either list, by its mark and cursor_line: the bar blinks on a
// marked entry, and a marked entry looks like the bar.
AttributeRole list_line_role(const FileEntry& entry);
// The attribute role of a line of either list, by its mark and cursor_line: the bar blinks on a
// marked entry, and a marked entry looks like the bar.
AttributeRole list_line_role(const FileEntry& entry);

void draw_panel_titles(ListKind list);
void draw_list_page(ListKind list);
void list_line_up(ListKind list);
void list_line_down(ListKind list);

// F10 in the panel: inverts the mark-all toggle and marks (through the filters when the send
// options are on) or unmarks every file that is neither a directory nor a system file.
void mark_all_files();

// The scan code that a keypad digit stands for in the lists (1 End, 2 Down, 3 PgDn, 4 Left,
// 6 Right, 7 Home, 8 Up, 9 PgUp), or 0 for any other key.
int keypad_scan_code(int key);

// Puts the globals of the panel and the tree screen back to their start (tests): the letters of
// themed English, the tree not open, no line to redraw.
void reset_file_screens();

}  // namespace td
