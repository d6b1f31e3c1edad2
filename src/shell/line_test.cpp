/*
 * Checks a link cable by driving this side's output lines and watching whether the input lines
 * change. run_line_test opens the link and resets the state, then loops: look samples the inputs,
 * walk advances the automatic pattern, draw_values shows the findings, and waiting keys are
 * handled until Esc or F2 ends the test. The steps share the object test, whose serial flag
 * chooses between the serial and parallel input tables. line_test_option only records that the
 * test was asked for; running it is left to the caller.
 */
#include "shell/line_test.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "keys/keys.h"
#include "link/line_state.h"
#include "link/ports.h"
#include "pc/host.h"
#include "pc/keyboard.h"
#include "screen/boxes.h"
#include "screen/messages.h"
#include "screen/video.h"
#include "shell/shell_texts.h"
#include "state/language.h"
#include "state/settings.h"
#include "transfer/link_control.h"

namespace td {

namespace {

bool requested = false;

constexpr int kBoxTop = 3;
constexpr int kBoxBottom = 16;
constexpr int kOutputColumn = 5;  // this side's lines
constexpr int kInputColumn = 28;  // the other side's
constexpr int kFromColumn = 46;
constexpr int kChangedColumn = 58;
constexpr int kHeadingRow = 5;
constexpr int kFirstLineRow = 7;
constexpr int kBytesRow = 13;
constexpr int kHintRow = 15;
constexpr int kKeysRow = 18;
constexpr int kWalkRow = 20;
constexpr int kVerdictRow = 22;
constexpr int64_t kWalkStepMs = 1000;
constexpr uint8_t kWalkByte = 0x55;
constexpr int kPollMs = 20;

// One input line: its name, the output of the other side a right cable joins to it (none: no
// wire of such a cable), whether td needs it, and what this side has seen of it.
struct Input {
    const char* name;
    const char* from;
    bool needed;
    bool level = false;
    bool first_seen = false;
    bool first_level = false;
    // Once set, this stays set for the rest of the run, so a brief change that was sampled still
    // counts; a line stuck at one level never sets it.
    bool changed = false;
};

// The serial inputs, as bits of the modem status; the parallel ones by pin level.
Input serial_inputs[] = {
    {"CTS", "RTS", true}, {"DSR", "DTR", false}, {"DCD", "DTR", false}, {"RI", "-", false}};
Input parallel_inputs[] = {{"ERROR", "D0", true},
                           {"SELECT", "D1", true},
                           {"PAPER END", "D2", true},
                           {"ACK", "D3", true},
                           {"BUSY", "D4", true}};
// The masks stand in the order of serial_inputs, because look pairs the two by index.
constexpr uint8_t kSerialBits[] = {kModemCts, kModemDsr, kModemDcd, kModemRi};
// The order is that of parallel_inputs, from ERROR at bit 3 to BUSY at bit 7.
constexpr uint8_t kParallelBits[] = {0x08, 0x10, 0x20, 0x40, 0x80};

struct Test {
    bool serial = true;
    bool rts = true, dtr = true;  // as the serial set-up leaves them
    uint8_t data = 0x10;          // the idle state of a parallel link
    bool walking = false;
    int64_t next_step_ms = 0;
    int step = 0;
    long bytes_sent = 0;
    long bytes_received = 0;
    // Negative means that no byte has come in yet, since 0 is a valid byte.
    int last_byte = -1;
};
Test test;

Input* inputs() {
    return test.serial ? serial_inputs : parallel_inputs;
}
int input_count() {
    return test.serial ? 4 : 5;
}

void put(int row, int column, const char* text, AttributeRole role = AttributeRole::Normal) {
    put_text(row, column, text, role);
}

// `text` padded with blanks to `width`.
void put_padded(int row, int column, const char* text, int width, AttributeRole role) {
    char padded[96];
    // The width pads a short text and the precision cuts a long one, so a new value fully covers
    // the old one. An empty text blanks the field.
    std::snprintf(padded, sizeof padded, "%-*.*s", width, width, text);
    put(row, column, padded, role);
}

const char* on_off(bool on) {
    return message_text(on ? kLineTestOn : kLineTestOff);
}

// Puts the output state held in test on the lines. Changes are made in test first and then driven
// from here, so the screen and the lines follow the same values.
void drive() {
    if (test.serial) {
        drive_serial_lines(test.rts, test.dtr);
    } else {
        drive_parallel_data(test.data);
    }
}

void send_byte() {
    if (send_raw_byte(kWalkByte)) ++test.bytes_sent;
}

void draw_frame() {
    clear_screen(kAttrBlank);
    char title[64];
    const char* port = test.serial ? "COM" : "LPT";
    // Serial port indexes start at 3 and parallel ones at 0, so index 3 is shown as COM1 and index
    // 0 as LPT1.
    const int n = test.serial ? settings.port_index - 2 : settings.port_index + 1;
    draw_box(kBoxTop, 3, kBoxBottom, 78, attribute_of(AttributeRole::Frame));
    std::snprintf(title, sizeof title, "%s\xC4%s%d", message_text(kLineTestTitle), port, n);
    put(kBoxTop, 5, title, AttributeRole::Title);
    put(kHeadingRow, kOutputColumn, message_text(kLineTestDrives), AttributeRole::Title);
    put(kHeadingRow, kInputColumn, message_text(kLineTestOtherSide), AttributeRole::Title);
    put(kHeadingRow, kFromColumn, message_text(kLineTestFrom), AttributeRole::Title);
    put(kHeadingRow, kChangedColumn, message_text(kLineTestChanged), AttributeRole::Title);
    for (int i = 0; i < input_count(); ++i) {
        put(kFirstLineRow + i, kInputColumn, inputs()[i].name, AttributeRole::Title);
        put(kFirstLineRow + i, kFromColumn, inputs()[i].from);
    }
    if (test.serial) {
        put(kFirstLineRow, kOutputColumn, "RTS", AttributeRole::Title);
        put(kFirstLineRow + 1, kOutputColumn, "DTR", AttributeRole::Title);
        put(kBytesRow, kOutputColumn, message_text(kLineTestBytesSent), AttributeRole::Title);
        put(kBytesRow, kInputColumn, message_text(kLineTestBytesReceived), AttributeRole::Title);
    } else {
        for (int i = 0; i < 8; ++i) {
            char name[4];
            std::snprintf(name, sizeof name, "D%d", i);
            // Five names go in a column and the rest ten columns further right: D6 lands in row 8,
            // column 15.
            put(kFirstLineRow + i % 5, kOutputColumn + (i / 5) * 10, name, AttributeRole::Title);
        }
    }
    put(kHintRow, 5, message_text(test.serial ? kLineTestHintSerial : kLineTestHintParallel));
    put(kKeysRow, 5, message_text(test.serial ? kLineTestKeysSerial : kLineTestKeysParallel));
    park_cursor();
    cursor_hidden();
}

void draw_values() {
    if (test.serial) {
        put(kFirstLineRow, kOutputColumn + 5, on_off(test.rts));
        put(kFirstLineRow + 1, kOutputColumn + 5, on_off(test.dtr));
        char count[40];
        std::snprintf(count, sizeof count, "%ld", test.bytes_sent);
        put_padded(kBytesRow, kOutputColumn + 16, count, 7, AttributeRole::Normal);
        if (test.last_byte >= 0) {
            std::snprintf(count, sizeof count, "%ld (%02Xh)", test.bytes_received, test.last_byte);
        } else {
            std::snprintf(count, sizeof count, "%ld", test.bytes_received);
        }
        put_padded(kBytesRow, kInputColumn + 17, count, 14, AttributeRole::Normal);
    } else {
        for (int i = 0; i < 8; ++i) {
            put(kFirstLineRow + i % 5, kOutputColumn + (i / 5) * 10 + 3,
                on_off((test.data >> i & 1) != 0));
        }
    }
    // Collects the needed inputs that have not changed yet, each after its separator; with CTS
    // unchanged and no byte received, the serial list is " CTS, " and the word for data.
    std::string missing;
    for (int i = 0; i < input_count(); ++i) {
        const Input& in = inputs()[i];
        put(kFirstLineRow + i, kInputColumn + 10, on_off(in.level));
        put(kFirstLineRow + i, kChangedColumn, in.changed ? message_text(kLineTestYes) : "-  ");
        if (in.needed && !in.changed)
            missing += std::string(missing.empty() ? " " : ", ") + in.name;
    }
    if (test.serial && test.bytes_received == 0) {
        missing += std::string(missing.empty() ? " " : ", ") + message_text(kLineTestData);
    }
    // The row is written on every pass, so the walking text disappears once the walk is switched
    // off.
    put_padded(kWalkRow, 5, test.walking ? message_text(kLineTestWalking) : "", 72,
               AttributeRole::Normal);
    const std::string verdict = missing.empty()
                                    ? std::string(message_text(kLineTestAllSeen))
                                    : std::string(message_text(kLineTestNotSeen)) + missing;
    put_padded(kVerdictRow, 5, verdict.c_str(), 72, AttributeRole::Title);
}

// What the other side drives now, and what it sent.
void look() {
    const LineState state = read_line_state();
    for (int i = 0; i < input_count(); ++i) {
        Input& in = inputs()[i];
        if (test.serial) {
            in.level = (state.modem_status & kSerialBits[i]) != 0;
        } else {
            // BUSY reads inverted: bit 7 is 1 while the pin is low.
            const bool bit = (state.parallel_status & kParallelBits[i]) != 0;
            // Index 4 is BUSY in parallel_inputs; moving that entry would invert the wrong line.
            in.level = i == 4 ? !bit : bit;
        }
        // The first sample only sets the reference. An input that is on from the start counts as
        // changed after it has been seen off, and the reverse.
        if (!in.first_seen) {
            in.first_seen = true;
            in.first_level = in.level;
        } else if (in.level != in.first_level) {
            in.changed = true;
        }
    }
    if (!test.serial) return;
    // Takes all the bytes waiting now; a negative result ends the loop.
    for (int byte = take_raw_byte(); byte >= 0; byte = take_raw_byte()) {
        ++test.bytes_received;
        test.last_byte = byte;
    }
}

// Walk: RTS every second and DTR every two with a byte each step; D0-D4 one after another.
void walk() {
    if (!test.walking) return;
    const int64_t now = host_millis();
    if (now < test.next_step_ms) return;
    // The next step is timed from now and not from the planned moment, so a delay does not set off
    // several steps in a row.
    test.next_step_ms = now + kWalkStepMs;
    ++test.step;
    if (test.serial) {
        // Steps 1 to 4 give RTS on, off, on, off and DTR off, on, on, off, so all four
        // combinations occur.
        test.rts = test.step % 2 == 1;
        test.dtr = test.step % 4 >= 2;
        drive();
        send_byte();
    } else {
        // One data line is high at a time: step 1 raises D1, step 4 raises D4 and step 5 raises
        // D0. This replaces whatever the digit keys had set.
        test.data = static_cast<uint8_t>(1u << (test.step % 5));
        drive();
    }
}

// A key of the test; false when it ends the test.
bool take_key() {
    const int key = read_key();
    if (key == kKeyEsc) return false;
    // An extended key comes as two reads, a marker and a scan code. Both are taken here, or the
    // scan code would be handled as an ordinary key.
    if (key == kKeyExtended) {
        const int scan = read_key();
        if (scan == kScanF2) return false;
        if (is_language_key(scan)) {
            set_display_language(language_for_key(scan));
            // The labels are drawn only with the frame, so a new language needs it again; the
            // values follow in the next pass.
            draw_frame();
        }
        return true;
    }
    const int c = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
    if (c == 'W') {
        test.walking = !test.walking;
        // A deadline of 0 has already passed, so a walk just switched on takes its first step at
        // the next call.
        test.next_step_ms = 0;
    } else if (test.serial && c == 'R') {
        test.rts = !test.rts;
    } else if (test.serial && c == 'D') {
        test.dtr = !test.dtr;
    } else if (test.serial && c == 'B') {
        send_byte();
    } else if (!test.serial && c >= '0' && c <= '7') {
        // The exclusive-or flips only the chosen line: "4" turns the idle value 10h into 00h, and
        // pressing it again restores it.
        test.data = static_cast<uint8_t>(test.data ^ (1u << (c - '0')));
    }
    drive();
    return true;
}

}  // namespace

bool line_test_option(const char* arg) {
    if (std::strcmp(arg, "--line-test") != 0) return false;
    requested = true;
    return true;
}

bool line_test_requested() {
    return requested;
}

void run_line_test() {
    open_link();
    test = Test{};
    // Test{} sets serial back to true, so the kind of link is entered after it, and before drive
    // and draw_frame, which depend on it.
    test.serial = link_kind == kSerialLink;
    // The input tables lie outside test and are not reset with it; without this loop, changes seen
    // in an earlier run would still count.
    for (Input* list : {serial_inputs, parallel_inputs}) {
        for (int i = 0; i < (list == serial_inputs ? 4 : 5); ++i) {
            list[i].level = list[i].first_seen = list[i].first_level = list[i].changed = false;
        }
    }
    drive();
    draw_frame();
    for (;;) {
        look();
        walk();
        draw_values();
        kbd_idle(kPollMs);
        while (key_waiting()) {
            if (!take_key()) return;
        }
    }
}

}  // namespace td
