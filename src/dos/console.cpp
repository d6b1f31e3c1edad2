// Console, keyboard and clock services.
#include <time.h>

#include "dos/dos.h"
#include "pc/host.h"
#include "pc/keyboard.h"
#include "pc/video_memory.h"

namespace td {

// Console output goes where the BIOS teletype writes: at the cursor, keeping the cell's
// attribute, moving on and scrolling the whole screen at the bottom.
void dos_console_output(char c) {
    // The new position is worked out in these copies and set once at the end; the bell returns
    // early, so it leaves the cursor alone.
    int row = video_hw.cursor_row;
    int col = video_hw.cursor_col;
    switch (c) {
        case 7:
            host_beep();
            return;
        case 8:
            if (col > 0) --col;
            break;
        case 13:
            col = 0;
            break;
        // A line feed keeps the column, so starting a fresh line takes both 13 and 10.
        case 10:
            ++row;
            break;
        default: {
            // Each cell is two bytes, character first; with 80 columns, row 2, column 5 gives (2 *
            // 80 + 5) * 2 = 330. Byte 331, the attribute, is left untouched.
            const int cell = (row * kScreenCols + col) * 2;
            video_hw.memory[cell] = static_cast<uint8_t>(c);
            video_hw_touch();
            if (++col == kScreenCols) {
                col = 0;
                ++row;
            }
            break;
        }
    }
    // One character moves down at most one row, so testing for equality is enough as long as the
    // cursor started on the screen.
    if (row == kScreenRows) {
        bios_scroll_window(true, 0, 0, kScreenRows - 1, kScreenCols - 1, 1, 0x07);
        row = kScreenRows - 1;
    }
    bios_set_cursor_position(row, col);
}

int dos_read_key() {
    return kbd_read_byte();
}

int dos_read_key_flushed() {
    kbd_flush();
    return kbd_read_byte();
}

int dos_key_if_any() {
    return kbd_read_byte_nowait();
}

namespace {

void local_now(tm* out, long* nanoseconds) {
    // One clock reading supplies both the calendar fields and the fraction, so they can't straddle
    // a second.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    localtime_r(&ts.tv_sec, out);
    *nanoseconds = ts.tv_nsec;
}

}  // namespace

void dos_get_date(DosDate* out) {
    tm t{};
    long ns = 0;
    local_now(&t, &ns);
    out->year = static_cast<uint16_t>(t.tm_year + 1900);
    out->month = static_cast<uint8_t>(t.tm_mon + 1);
    out->day = static_cast<uint8_t>(t.tm_mday);
    out->day_of_week = static_cast<uint8_t>(t.tm_wday);
}

void dos_get_time(DosTime* out) {
    tm t{};
    long ns = 0;
    local_now(&t, &ns);
    out->hour = static_cast<uint8_t>(t.tm_hour);
    out->minute = static_cast<uint8_t>(t.tm_min);
    out->second = static_cast<uint8_t>(t.tm_sec);
    // Whole hundredths, rounded down to 0-99: 987654321 ns gives 98.
    out->hundredths = static_cast<uint8_t>(ns / 10000000);
}

}  // namespace td
