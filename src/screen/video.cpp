/*
 * Turns 1-based screen positions and attribute roles into bytes in text video memory, and leaves
 * modes, cursor and scrolling to BIOS calls. video_init reads the current mode and loads one of
 * two attribute sets; put_text and fill_cells then both go through store_cells, which clips, paces
 * and stores the cells. start_mode and skip_retrace are shared state: together they decide whether
 * a write waits for the display, and start_mode also selects the cursor shapes.
 */
#include "screen/video.h"

#include "dos/dos.h"
#include "pc/io_bus.h"
#include "pc/video_memory.h"
#include "screen/help.h"
#include "screen/line_editor.h"
#include "state/redraw.h"
#include "state/settings.h"

namespace td {

namespace {

// Attribute bytes in AttributeRole order.
constexpr uint8_t kMonochromeSet[] = {0x07, 0x70, 0x8F, 0x0F, 0x0F, 0x07, 0x0F};
constexpr uint8_t kColourSet[] = {0x1F, 0x71, 0x9F, 0x1E, 0x12, 0x14, 0x1E};
// Both sets and the table keep this many entries in enum order, because load_set copies by index
// and attribute_of looks up by role number.
constexpr int kRoleCount = 7;

uint8_t attribute_table[kRoleCount] = {0x1F, 0x71, 0x9F, 0x1E, 0x12, 0x14, 0x1E};  // colour

constexpr uint16_t kColourStatusPort = 0x3DA;

void load_set(const uint8_t* set) {
    for (int i = 0; i < kRoleCount; ++i)
        attribute_table[i] = set[i];
}

// Mode 7 never waits: port 3DAh belongs to colour adapters, and a status bit that does not change
// would hold the polling loops forever.
bool waits_for_retrace() {
    return start_mode != 7 && skip_retrace != 1;
}

// Waits for the start of a horizontal retrace: bit 0 of the status port goes from 0 to 1.
void wait_for_retrace() {
    // A retrace already under way is left to end first, so the write gets the start of the next
    // one and not the tail of this one.
    while ((port_in(kColourStatusPort) & 1) != 0) {
    }
    while ((port_in(kColourStatusPort) & 1) == 0) {
    }
}

// Stores cells from the 0-based cell index on; cells off the screen are dropped.
template <typename CellAt>
void store_cells(int first_cell, int count, CellAt cell_at) {
    const bool wait = waits_for_retrace();
    // A start before the screen skips cells but keeps the text aligned: first_cell = -3 begins at
    // i = 3, which is stored in cell 0.
    for (int i = first_cell < 0 ? -first_cell : 0; i < count; ++i) {
        const int cell = first_cell + i;
        if (cell >= kScreenRows * kScreenCols) break;
        const auto [character, attribute] = cell_at(i);
        if (wait) wait_for_retrace();
        video_hw.memory[cell * 2] = static_cast<uint8_t>(character);
        video_hw.memory[cell * 2 + 1] = attribute;
    }
    video_hw_touch();
}

// Row 1, column 1 is cell 0 and row 2, column 1 is cell 80, so a column past 80 lands in the next
// row.
int cell_index(int row, int column) {
    return (row - 1) * kScreenCols + (column - 1);
}

struct Cell {
    char character;
    uint8_t attribute;
};

}  // namespace

uint16_t video_segment = 0xB800;
int start_mode = 3;
int16_t skip_retrace = 0;

uint8_t attribute_of(AttributeRole role) {
    const int i = static_cast<int>(role);
    return i >= 0 && i < kRoleCount ? attribute_table[i] : kAttrBlank;
}

void video_init() {
    start_mode = bios_get_video_mode();
    if (start_mode == 7) {
        // The setting itself is changed, so later readers of color_display also find colour off.
        settings.color_display = 0;
        video_segment = 0xB000;
        load_set(kMonochromeSet);
    } else {
        video_segment = 0xB800;
        if (settings.color_display == 1) {
            bios_set_video_mode(3);
            load_set(kColourSet);
        } else {
            bios_set_video_mode(2);
            load_set(kMonochromeSet);
        }
    }
    request_full_redraw();
}

void restore_start_mode() {
    bios_set_video_mode(start_mode);
}

void put_text(int row, int column, const char* text, AttributeRole role) {
    if (text == nullptr) return;
    int length = 0;
    while (text[length] != 0)
        ++length;
    if (length == 0) return;
    const uint8_t attribute = attribute_of(role);
    store_cells(cell_index(row, column), length, [&](int i) { return Cell{text[i], attribute}; });
}

void fill_cells(int row, int column, char character, uint8_t attribute, int count) {
    if (count <= 0) return;
    store_cells(cell_index(row, column), count, [&](int) { return Cell{character, attribute}; });
}

void set_cursor(int row, int column) {
    bios_set_cursor_position(row - 1, column - 1);
}

void park_cursor() {
    set_cursor(18, 1);
}

void cursor_underline() {
    if (start_mode == 7) {
        bios_set_cursor_shape(10, 13);
    } else {
        bios_set_cursor_shape(6, 7);
    }
}

void cursor_half() {
    if (start_mode == 7) {
        bios_set_cursor_shape(5, 13);
    } else {
        bios_set_cursor_shape(4, 7);
    }
}

void cursor_block() {
    bios_set_cursor_shape(0, start_mode == 7 ? 13 : 7);
}

void cursor_hidden() {
    bios_set_cursor_shape(0x30, 0);
}

void clear_screen(uint8_t attribute) {
    bios_scroll_window(true, 0, 0, kScreenRows - 1, kScreenCols - 1, 0, attribute);
}

void scroll_window(int top, int left, int bottom, int right, int direction, int lines) {
    // The BIOS call counts from 0, hence the subtractions; a direction other than kScrollDown
    // scrolls up.
    bios_scroll_window(direction != kScrollDown, top - 1, left - 1, bottom - 1, right - 1, lines,
                       attribute_of(AttributeRole::Normal));
}

void put_text_dos(int row, int column, const char* text) {
    set_cursor(row, column);
    if (text == nullptr) return;
    for (const char* p = text; *p != 0; ++p)
        dos_console_output(*p);
}

void reset_screen() {
    video_segment = 0xB800;
    start_mode = 3;
    skip_retrace = 0;
    load_set(kColourSet);
    reset_redraw_requests();
    reset_line_editor();
    current_screen = kScreenMainMenu;
}

}  // namespace td
