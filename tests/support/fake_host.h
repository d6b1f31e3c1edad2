// A host for in-process tests: keystrokes are typed one at a time, each when the program waits for
// a key (as a user who waits for the screen), and the bell is counted. When the script is used up,
// a wait types Esc, so no test can hang on a key read.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pc/host.h"
#include "pc/keyboard.h"

namespace td::test {

class FakeHost {
  public:
    FakeHost() {
        state() = State{};
        set_host_input(&kInput);
    }
    ~FakeHost() { set_host_input(nullptr); }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // Keystrokes typed at later waits: each character of a CP437 text, an ordinary key code, or
    // an extended key (0 and its scan code).
    FakeHost& text(const std::string& cp437) {
        for (char c : cp437)
            key(static_cast<uint8_t>(c));
        return *this;
    }
    FakeHost& key(int code) {
        state().script.push_back({static_cast<uint8_t>(code)});
        return *this;
    }
    FakeHost& extended(int scan_code) {
        state().script.push_back({0, static_cast<uint8_t>(scan_code)});
        return *this;
    }

    // Runs before each keystroke is typed: the screen as the user sees it when typing.
    FakeHost& on_wait(std::function<void()> look) {
        state().look = std::move(look);
        return *this;
    }

    int beeps() const { return state().beeps; }
    // Waits that found the script used up (each typed Esc).
    int exhausted_waits() const { return state().exhausted; }
    // Keystrokes not yet typed.
    size_t pending() const { return state().script.size(); }

  private:
    struct State {
        std::deque<std::vector<uint8_t>> script;
        int beeps = 0;
        int exhausted = 0;
        std::function<void()> look;
    };
    static State& state() {
        static State s;
        return s;
    }
    static void wait(int) {
        State& s = state();
        if (s.look) s.look();
        if (s.script.empty()) {
            ++s.exhausted;
            kbd_type(27);
            return;
        }
        for (uint8_t b : s.script.front())
            kbd_type(b);
        s.script.pop_front();
    }
    static void beep() { ++state().beeps; }
    static inline const HostInput kInput = {nullptr, &FakeHost::wait, nullptr, &FakeHost::beep};
};

}  // namespace td::test
