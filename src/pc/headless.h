// Headless mode: keys come from a key file, typed the way a user who watches the screen would
// type them, and the screen goes to a text file (and the attributes to a hex file) each time the
// program asks for a key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace td {

enum class KeyStepKind : uint8_t { Key, WaitText, Sleep, Shot };

// One token of the key file. shot: takes a bare path or a quoted one ("a path with blanks").
struct KeyStep {
    KeyStepKind kind = KeyStepKind::Key;
    std::string
        text;        // Key: its DOS bytes (1, or 0 and the scan code); WaitText: CP437; Shot: path
    int64_t ms = 0;  // Sleep
    int line = 0;    // where it stands in the file, for messages
};

// Parses the text of a key file. On a token that cannot be parsed, returns false with a message
// "NAME:LINE: reason" in `error`.
bool parse_key_file(const std::string& text, const std::string& name, std::vector<KeyStep>& steps,
                    std::string& error);

// How long wait:"TEXT" holds the next key before the run fails.
inline constexpr int64_t kWaitTextTimeoutMs = 60000;
// Exit status of a run whose wait:"TEXT" never saw its text.
inline constexpr int kWaitTextFailureStatus = 3;

struct Headless {
    std::vector<KeyStep> steps;
    std::size_t next = 0;     // the next token to act on
    bool holding = false;     // a wait: or sleep: holds the next key
    bool after_hold = false;  // a hold just ended: the next key is typed without a key wait
    KeyStepKind hold_kind = KeyStepKind::Sleep;
    std::string hold_text;
    int64_t hold_until = 0;  // sleep: when it ends; wait: when it fails
    std::string screen_path, attrs_path;
    bool screen_written = false;  // the screen files hold `written`
    std::vector<uint8_t> written;
    // The clock and the sleep; tests put a fake clock here.
    int64_t (*now_ms)() = nullptr;
    void (*sleep_ms)(int64_t ms) = nullptr;
    // A wait:"TEXT" ran out of time: reports the message and ends the run as a confirmed exit
    // does, with exit status 3.
    void (*fail)(const std::string& message) = nullptr;
};

extern Headless headless;

// Back to no key file, no screen files and the real clock.
void reset_headless();

// Writes the screen file and the attributes file (where given) to `screen_path` and
// `attrs_path`. Returns false with a message when one cannot be written.
bool write_screen_files(const std::string& screen_path, const std::string& attrs_path,
                        std::string& error);

// Brings the screen file and the attributes file up to date: writes them unless they already
// hold the screen as it stands (a menu that waits in short steps would rewrite them constantly).
void headless_update_screen_files();

// The host input of a headless run.
void headless_poll();
void headless_wait(int max_ms);
void headless_tick();

}  // namespace td
