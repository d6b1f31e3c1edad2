/*
 * Plays a key file into the keyboard and writes the screen out as text files, so a run needs no
 * terminal. parse_key_file turns the file into steps up front; advance then walks them through one
 * cursor, headless.next, typing a key, writing a shot or starting a hold. headless_poll moves it
 * along while the program is busy and headless_wait when it asks for a key, and both stop feeding
 * steps once the exit handler has run. The state sits in the global headless, which reset_headless
 * must fill with clock, sleep and fail functions before a wait.
 */
#include "pc/headless.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/cp437.h"
#include "pc/host.h"
#include "pc/key_decoder.h"
#include "pc/keyboard.h"
#include "pc/render.h"
#include "pc/video_memory.h"

namespace td {

Headless headless;

namespace {

struct NamedKey {
    const char* name;
    uint8_t first, second;  // first 0: an extended key with scan code `second`
};
constexpr NamedKey kNamedKeys[] = {
    {"Enter", 13, 0},     {"Esc", 27, 0},  {"Space", 32, 0}, {"Tab", 9, 0},   {"Backspace", 8, 0},
    {"F1", 0, 59},        {"F2", 0, 60},   {"F3", 0, 61},    {"F4", 0, 62},   {"F5", 0, 63},
    {"F6", 0, 64},        {"F7", 0, 65},   {"F8", 0, 66},    {"F9", 0, 67},   {"F10", 0, 68},
    {"Home", 0, 71},      {"Up", 0, 72},   {"PgUp", 0, 73},  {"Left", 0, 75}, {"Right", 0, 77},
    {"End", 0, 79},       {"Down", 0, 80}, {"PgDn", 0, 81},  {"Ins", 0, 82},  {"Del", 0, 83},
    {"Ctrl+End", 0, 117},
};

// Ignores case, so enter and ENTER both mean Enter. The casts keep bytes above 127 from reaching
// tolower as negative numbers, which the C library leaves undefined.
bool same_name(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Reads a quoted text from text[i] (at the opening quote) into `out` as UTF-8 without its
// escapes; i ends after the closing quote.
bool read_quoted(const std::string& text, std::size_t& i, int& line, std::string& out,
                 std::string& reason) {
    ++i;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '"') return true;
        if (c == '\n') ++line;
        if (c == '\\') {
            // The check on i keeps a lone backslash at the end of the file from reading past it;
            // it is refused like a backslash before any other character.
            if (i < text.size() && (text[i] == '"' || text[i] == '\\')) {
                out += text[i++];
                continue;
            }
            reason = "unknown escape in text (only \\\" and \\\\ are known)";
            return false;
        }
        out += c;
    }
    reason = "text without its closing quote";
    return false;
}

// The UTF-8 text as CP437 bytes; false when a character has no CP437 glyph.
bool to_cp437(const std::string& utf8, std::string& out, std::string& reason) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        // decode_utf8 has to move i on, as nothing else in the loop does. U+FFFD, the Unicode
        // replacement character, is refused without a lookup.
        const char32_t c = decode_utf8(utf8.data(), utf8.size(), i);
        const int b = c == 0xFFFD ? -1 : unicode_to_cp437(c);
        if (b < 0) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "character U+%04X has no CP437 glyph",
                          static_cast<unsigned>(c));
            reason = buf;
            return false;
        }
        out += static_cast<char>(b);
    }
    return true;
}

bool parse_bare_token(const std::string& token, KeyStep& step, std::string& reason) {
    for (const NamedKey& k : kNamedKeys) {
        if (same_name(token, k.name)) {
            // Enter becomes the single byte 13, while F1 becomes the two bytes 0 and 59, the form
            // type_key takes apart again.
            step.text.assign(1, static_cast<char>(k.first));
            if (k.first == 0) step.text += static_cast<char>(k.second);
            return true;
        }
    }
    if (token.size() == 5 && same_name(token.substr(0, 4), "Alt+") &&
        letter_scan_code(static_cast<uint8_t>(token[4])) != 0) {
        step.text.assign(1, '\0');
        step.text += static_cast<char>(letter_scan_code(static_cast<uint8_t>(token[4])));
        return true;
    }
    if (token.rfind("sleep:", 0) == 0) {
        const std::string digits = token.substr(6);
        // Nine digits at most, so the largest value is 999999999 ms and atoll cannot overflow.
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            reason = "sleep: needs a number of milliseconds";
            return false;
        }
        step.kind = KeyStepKind::Sleep;
        step.ms = std::atoll(digits.c_str());
        return true;
    }
    if (token.rfind("shot:", 0) == 0) {
        if (token.size() == 5) {
            reason = "shot: needs a path";
            return false;
        }
        step.kind = KeyStepKind::Shot;
        step.text = token.substr(5);
        return true;
    }
    if (token.rfind("wait:", 0) == 0) {
        reason = "wait: needs a quoted text";
        return false;
    }
    reason = "unknown key \"" + token + "\"";
    return false;
}

int64_t real_now() {
    return host_millis();
}
void real_sleep(int64_t ms) {
    host_sleep_ms_or_signal(ms);
}

// The run fails, but ends as a confirmed exit does (no partial file of a receive is left).
void report_and_exit(const std::string& message) {
    std::fprintf(stderr, "td: %s\n", message.c_str());
    host_fail_exit(kWaitTextFailureStatus);
}

int64_t now() {
    return headless.now_ms != nullptr ? headless.now_ms() : real_now();
}

void write_screens(const std::string& screen_path, const std::string& attrs_path) {
    std::string error;
    if (!write_screen_files(screen_path, attrs_path, error)) {
        std::fprintf(stderr, "td: %s\n", error.c_str());
    }
}

void type_key(const std::string& bytes) {
    if (bytes[0] == 0) {
        kbd_type_extended(static_cast<uint8_t>(bytes[1]));
    } else {
        kbd_type(static_cast<uint8_t>(bytes[0]));
    }
}

// Whether the hold is over; a wait: whose time ran out fails the run.
bool hold_over() {
    if (headless.hold_kind == KeyStepKind::Sleep) return now() >= headless.hold_until;
    // The text is looked for before the clock is checked, so a text that shows up right at the
    // deadline still counts.
    if (screen_contains(headless.hold_text)) return true;
    if (now() >= headless.hold_until) {
        // The screen must be written before fail: report_and_exit ends the process, and
        // host_final_screen writes nothing for a failed run.
        write_screens(headless.screen_path, headless.attrs_path);
        std::string utf8;
        for (const char b : headless.hold_text)
            append_utf8(utf8, cell_glyph(static_cast<uint8_t>(b)));
        headless.fail("wait:\"" + utf8 + "\" did not see its text on the screen within 60 s");
        headless.holding = false;  // a test's fail returns: go on as if it had appeared
        return true;
    }
    return false;
}

// Acts on the key file as far as it may go now. At a key wait everything up to the next key goes;
// elsewhere only what a hold released. Returns true when a key was typed.
bool advance(bool at_key_wait) {
    // Take F2, sleep:500, Enter. A key wait types F2. A poll at 1000 ms starts the hold with its
    // end at 1500, and the loop comes round to hold_over, which says no. A poll at 1500 ends the
    // hold, sets after_hold and types Enter although the program asks for no key.
    for (;;) {
        if (headless.holding) {
            if (!hold_over()) return false;
            headless.holding = false;
            headless.after_hold = true;
        }
        if (headless.next >= headless.steps.size()) return false;
        const KeyStep& s = headless.steps[headless.next];
        switch (s.kind) {
            case KeyStepKind::Sleep:
            case KeyStepKind::WaitText:
                // A hold starts even outside a key wait, so its time runs from the first poll or
                // wait that reaches it.
                headless.holding = true;
                headless.hold_kind = s.kind;
                headless.hold_text = s.text;
                headless.hold_until =
                    now() + (s.kind == KeyStepKind::Sleep ? s.ms : kWaitTextTimeoutMs);
                ++headless.next;
                break;
            case KeyStepKind::Shot:
                // after_hold stays set past a shot, so the key behind the shot is released as
                // well.
                if (!at_key_wait && !headless.after_hold) return false;
                write_screens(s.text, headless.attrs_path.empty() ? "" : s.text + ".attrs");
                ++headless.next;
                break;
            case KeyStepKind::Key:
                if (!at_key_wait && !headless.after_hold) return false;
                type_key(s.text);
                ++headless.next;
                // One hold releases one key; the key after it needs a key wait or another hold.
                headless.after_hold = false;
                return true;
        }
    }
}

}  // namespace

bool parse_key_file(const std::string& text, const std::string& name, std::vector<KeyStep>& steps,
                    std::string& error) {
    steps.clear();
    int line = 1;
    std::size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte order mark
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                ++i;
            continue;
        }
        // Kept because read_quoted raises line when a text spans several; messages then name the
        // line where the token starts.
        const int token_line = line;
        std::string reason;
        bool ok = true;
        const bool is_wait = text.compare(i, 6, "wait:\"") == 0;
        const bool is_shot = text.compare(i, 6, "shot:\"") == 0;
        if (c == '"' || is_wait || is_shot) {
            // Skips the five characters of wait: or shot: so that i stands on the opening quote,
            // where read_quoted must start.
            if (c != '"') i += 5;
            std::string utf8, cp437;
            // A shot path stays UTF-8, as a file name; the other texts become CP437, since keys
            // are typed and the screen is searched in those bytes.
            ok = read_quoted(text, i, line, utf8, reason) &&
                 (is_shot || to_cp437(utf8, cp437, reason));
            // "ab"Enter is refused here, while the end of the file is as good as a blank.
            if (ok && i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
                ok = false;
                reason = "text must be followed by a blank";
            }
            if (is_shot) {
                cp437.clear();
                ok = ok && !utf8.empty();
                if (!ok && reason.empty()) reason = "shot: needs a path";
                if (ok) steps.push_back({KeyStepKind::Shot, utf8, 0, token_line});
            } else if (ok && is_wait) {
                steps.push_back({KeyStepKind::WaitText, cp437, 0, token_line});
            } else if (ok) {
                // Each byte becomes its own step, so "dir" gives three keys, typed by three calls
                // of advance, and an empty text adds none.
                for (const char b : cp437) {
                    steps.push_back({KeyStepKind::Key, std::string(1, b), 0, token_line});
                }
            }
        } else {
            const std::size_t start = i;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
                ++i;
            KeyStep step;
            step.line = token_line;
            ok = parse_bare_token(text.substr(start, i - start), step, reason);
            if (ok) steps.push_back(step);
        }
        if (!ok) {
            error = name + ":" + std::to_string(token_line) + ": " + reason;
            steps.clear();
            return false;
        }
    }
    return true;
}

void reset_headless() {
    headless = Headless{};
    headless.now_ms = real_now;
    headless.sleep_ms = real_sleep;
    headless.fail = report_and_exit;
}

bool write_screen_files(const std::string& screen_path, const std::string& attrs_path,
                        std::string& error) {
    if (!screen_path.empty() && !write_file_atomically(screen_path, screen_text())) {
        error = "cannot write the screen file " + screen_path;
        return false;
    }
    if (!attrs_path.empty() && !write_file_atomically(attrs_path, attrs_text())) {
        error = "cannot write the attributes file " + attrs_path;
        return false;
    }
    return true;
}

void headless_update_screen_files() {
    // The flag must be tested first: std::equal runs over the length of `written`, so while that
    // is empty it would call the screen unchanged and the first write would be skipped.
    if (headless.screen_written &&
        std::equal(headless.written.begin(), headless.written.end(), video_hw.memory)) {
        return;
    }
    write_screens(headless.screen_path, headless.attrs_path);
    headless.screen_written = true;
    headless.written.assign(video_hw.memory, video_hw.memory + kVideoBytes);
}

void headless_poll() {
    if (host_check_exit()) return;
    advance(false);
}

void headless_tick() {
    headless_poll();
}

void headless_wait(int max_ms) {
    if (host_check_exit()) {
        kbd_type(27);
        return;
    }
    // Done before any key is taken, so the files show the screen that the key answers.
    headless_update_screen_files();
    const int64_t start = now();
    for (;;) {
        if (host_exit_handled()) {
            kbd_type(27);  // the exit sequence's own questions are answered with Esc
            return;
        }
        if (advance(true)) return;
        // advance(true) returns false only in a hold or past the last step, so without a hold the
        // steps are at an end.
        if (!headless.holding) {
            // The key file is used up: the user has nothing more to say, the program ends.
            host_request_exit();
            kbd_type(27);
            return;
        }
        int64_t until = headless.hold_until;
        if (headless.hold_kind == KeyStepKind::WaitText && max_ms < 0) {
            // Nothing changes the screen while the program blocks on a key: the text will not
            // come, so there is no use in waiting out the minute.
            headless.hold_until = now();
            continue;
        }
        if (max_ms >= 0) {
            if (now() - start >= max_ms) return;
            // With a hold until 5000, a start at 1000 and max_ms 200, this gives 1200: the wait
            // sleeps 200 ms, and the next pass returns without a key while the hold stands for
            // later calls.
            until = std::min(until, start + max_ms);
        }
        const int64_t ms = until - now();
        // A signal can cut the sleep short, so the exit is checked right after it and the loop
        // works out the remaining time afresh.
        if (ms > 0) headless.sleep_ms(ms);
        if (host_check_exit()) {
            kbd_type(27);
            return;
        }
    }
}

}  // namespace td
