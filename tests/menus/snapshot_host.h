// A host for in-process tests that keeps the screen as it stood at each wait for a key, as the
// headless program writes its screen file. Keys are typed one keystroke per wait; when the script
// is used up a wait types Esc, so no test can hang.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pc/host.h"
#include "pc/keyboard.h"
#include "support/screen_dump.h"

namespace td::test {

class SnapshotHost {
  public:
    SnapshotHost() {
        state() = State{};
        set_host_input(&kInput);
    }
    ~SnapshotHost() { set_host_input(nullptr); }
    SnapshotHost(const SnapshotHost&) = delete;
    SnapshotHost& operator=(const SnapshotHost&) = delete;

    SnapshotHost& text(const std::string& cp437) {
        for (char c : cp437)
            key(static_cast<uint8_t>(c));
        return *this;
    }
    SnapshotHost& key(int code) {
        state().script.push_back({static_cast<uint8_t>(code)});
        return *this;
    }
    SnapshotHost& extended(int scan_code) {
        state().script.push_back({0, static_cast<uint8_t>(scan_code)});
        return *this;
    }

    // Keystrokes not yet typed.
    size_t pending() const { return state().script.size(); }

    // Screen dumps (25 lines) and attribute bytes, one per wait, in order.
    const std::vector<std::string>& screens() const { return state().screens; }
    const std::vector<std::string>& attributes() const { return state().attributes; }

    // Row 1-25 of a dump, without trailing blanks.
    static std::string line_of(const std::string& dump, int row) {
        size_t start = 0;
        for (int r = 1; r < row; ++r)
            start = dump.find('\n', start) + 1;
        std::string line = dump.substr(start, dump.find('\n', start) - start);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        return line;
    }

  private:
    struct State {
        std::deque<std::vector<uint8_t>> script;
        std::vector<std::string> screens;
        std::vector<std::string> attributes;
    };
    static State& state() {
        static State s;
        return s;
    }
    static void wait(int) {
        State& s = state();
        s.screens.push_back(screen_dump());
        std::string attrs;
        for (int i = 0; i < kScreenRows * kScreenCols; ++i)
            attrs += char(video_hw.memory[i * 2 + 1]);
        s.attributes.push_back(attrs);
        if (s.script.empty()) {
            kbd_type(27);
            return;
        }
        for (uint8_t b : s.script.front())
            kbd_type(b);
        s.script.pop_front();
    }
    static inline const HostInput kInput = {nullptr, &SnapshotHost::wait, nullptr, nullptr};
};

// The attribute of a cell in a snapshot's attributes; rows 1-25, columns 1-80.
inline uint8_t attribute_in(const std::string& attributes, int row, int column) {
    return static_cast<uint8_t>(attributes[(row - 1) * kScreenCols + (column - 1)]);
}

}  // namespace td::test
