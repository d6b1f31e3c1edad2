/*
 * Starts and stops a run on the terminal or on a key file, and sends ticks and beeps through a
 * table of functions that host_start picks. Options must be taken before host_start, which reads
 * them to choose. The signal handler just sets flags and writes to a pipe; the exit handler runs
 * later, when host_check_exit finds the flag. exit_handled lets it run once, and exit_status tells
 * host_final_screen whether to keep the screen of a failed run.
 */
#include "pc/host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/headless.h"
#include "pc/render.h"
#include "pc/terminal.h"
#include "pc/video_memory.h"

namespace td {

namespace {

const HostInput* current_input = nullptr;

struct HostOptions {
    std::string keys_path, screen_path, attrs_path;
    // Kept apart from the path, so that --keys= with an empty value still goes headless and fails
    // on the open instead of starting the terminal.
    bool keys_given = false;
    bool mono = false;
};

HostOptions options;
bool started = false;
bool headless_run = false;
void (*exit_handler)() = nullptr;
bool exit_handled = false;
int exit_status = 0;

volatile sig_atomic_t exit_signal = 0;
volatile sig_atomic_t resize_signal = 0;
int signal_pipe[2] = {-1, -1};
bool signals_installed = false;

void on_signal(int number) {
    // write may change errno under the code that the signal interrupted, so it is put back at the
    // end.
    const int saved = errno;
    if (number == SIGWINCH) {
        resize_signal = 1;
    } else {
        exit_signal = 1;
    }
    // The byte wakes a sleep that polls the pipe. A full pipe drops it without loss, since the
    // bytes already there wake the reader.
    if (signal_pipe[1] >= 0) {
        const char b = 0;
        [[maybe_unused]] const ssize_t n = write(signal_pipe[1], &b, 1);
    }
    errno = saved;
}

void install_signals() {
    // Non-blocking at both ends: the handler must not hang on a full pipe, and draining has to end
    // when the pipe is empty.
    if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) signal_pipe[0] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGWINCH, &sa, nullptr);
    signals_installed = true;
}

const HostInput kTerminalInput = {terminal_poll, terminal_wait, terminal_tick, terminal_beep};
const HostInput kHeadlessInput = {headless_poll, headless_wait, headless_tick, nullptr};

bool take_value(const char* arg, const char* name, std::string& value) {
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    value = arg + n;
    return true;
}

// A process that ends without host_stop (an error path calling exit) still leaves the terminal
// usable.
void restore_terminal_at_exit() {
    if (started) {
        started = false;
        terminal_stop();
    }
}

int start_headless() {
    std::ifstream in(options.keys_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "td: cannot read the key file %s\n", options.keys_path.c_str());
        return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Replaces the whole state, so it has to come before the steps and paths are filled in.
    reset_headless();
    std::string error;
    if (!parse_key_file(text.str(), options.keys_path, headless.steps, error)) {
        std::fprintf(stderr, "td: %s\n", error.c_str());
        return 2;
    }
    headless.screen_path = options.screen_path;
    headless.attrs_path = options.attrs_path;
    video_hw_reset(options.mono);
    // Find out now, not at the first key wait, whether the screen files can be written.
    if (!write_screen_files(headless.screen_path, headless.attrs_path, error)) {
        std::fprintf(stderr, "td: %s\n", error.c_str());
        return 2;
    }
    headless_run = true;
    set_host_input(&kHeadlessInput);
    return 0;
}

}  // namespace

void set_host_input(const HostInput* input) {
    current_input = input;
}
const HostInput* host_input() {
    return current_input;
}

void host_tick() {
    if (current_input != nullptr && current_input->tick != nullptr) current_input->tick();
}

void host_beep() {
    if (current_input != nullptr && current_input->beep != nullptr) current_input->beep();
}

int64_t host_millis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12345.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void host_sleep_us(int64_t microseconds) {
    // 2500000 becomes 2 s and 500000000 ns, as nanosleep wants less than a whole second in the
    // second field.
    timespec ts{static_cast<time_t>(microseconds / 1000000),
                static_cast<long>((microseconds % 1000000) * 1000)};
    nanosleep(&ts, nullptr);
}

bool host_option(const char* arg) {
    std::string value;
    if (take_value(arg, "--keys=", value)) {
        options.keys_path = value;
        options.keys_given = true;
        return true;
    }
    if (take_value(arg, "--screen=", options.screen_path)) return true;
    if (take_value(arg, "--attrs=", options.attrs_path)) return true;
    if (std::strcmp(arg, "--mono") == 0) {
        options.mono = true;
        return true;
    }
    return false;
}

int host_start() {
    // The handlers go in before the full screen, so that a SIGTERM sets a flag instead of killing
    // the process with the terminal still in its modes.
    install_signals();
    if (options.keys_given) return start_headless();
    bool monochrome = true;
    std::string error;
    const int status = terminal_start(options.mono, monochrome, error);
    if (status != 0) {
        std::fprintf(stderr, "td: %s\n", error.c_str());
        return status;
    }
    started = true;
    static bool registered = false;
    // Registered once per process, even when tests reset the host and start it again.
    if (!registered) registered = std::atexit(restore_terminal_at_exit) == 0;
    video_hw_reset(monochrome);
    set_host_input(&kTerminalInput);
    return 0;
}

void set_exit_handler(void (*handler)()) {
    exit_handler = handler;
}

void host_final_screen() {
    // A failed run leaves the screen it failed on for whoever looks into why.
    if (!headless_run || exit_status != 0) return;
    std::string error;
    if (!write_screen_files(headless.screen_path, headless.attrs_path, error)) {
        std::fprintf(stderr, "td: %s\n", error.c_str());
    }
}

void host_stop() {
    if (headless_run || !started) return;
    // Cleared first so that restore_terminal_at_exit does not stop the terminal a second time.
    started = false;
    terminal_stop();
    std::string row = screen_row_text(0);
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    std::fprintf(stdout, "%s\n", row.c_str());
    std::fflush(stdout);
}

void host_suspend() {
    if (started) terminal_suspend();
}

void host_resume() {
    if (started) terminal_resume();
}

bool host_headless() {
    return headless_run;
}

void reset_host() {
    // The handlers are removed before the flags are cleared, so a late signal cannot set them
    // again.
    if (signals_installed) {
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGWINCH, SIG_DFL);
        signals_installed = false;
    }
    options = HostOptions{};
    started = false;
    headless_run = false;
    exit_handler = nullptr;
    exit_handled = false;
    exit_status = 0;
    exit_signal = 0;
    resize_signal = 0;
    current_input = nullptr;
    reset_headless();
}

void host_request_exit() {
    if (exit_handled) return;
    // Set before the call: the handler may wait for keys, and those waits come back here through
    // host_check_exit. They must find the exit taken and type Esc.
    exit_handled = true;
    if (exit_handler != nullptr) exit_handler();
}

void host_fail_exit(int status) {
    // Set first, so that host_final_screen leaves the screen files alone when the handler calls
    // it.
    exit_status = status;
    host_request_exit();
    std::exit(status);
}

int host_exit_status() {
    return exit_status;
}

bool host_exit_handled() {
    return exit_handled;
}

bool host_check_exit() {
    if (exit_signal != 0) {
        exit_signal = 0;
        host_request_exit();
    }
    return exit_handled;
}

bool host_take_resize() {
    if (resize_signal == 0) return false;
    resize_signal = 0;
    return true;
}

int host_signal_fd() {
    return signal_pipe[0];
}

void host_drain_signal_fd() {
    char buf[64];
    while (signal_pipe[0] >= 0 && read(signal_pipe[0], buf, sizeof buf) > 0) {
    }
}

void host_sleep_ms_or_signal(int64_t ms) {
    if (ms <= 0) return;
    if (signal_pipe[0] < 0) {
        host_sleep_us(ms * 1000);
        return;
    }
    pollfd p{signal_pipe[0], POLLIN, 0};
    // A signal that came before this call has left a byte in the pipe, so poll returns at once
    // instead of sleeping through it. Draining keeps that byte from cutting the next sleep short.
    if (::poll(&p, 1, static_cast<int>(ms)) > 0) host_drain_signal_fd();
}

}  // namespace td
