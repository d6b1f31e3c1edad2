// What the PC model needs from the host it runs on: the terminal (or the headless key and screen
// files) behind the keyboard and the screen, and the clock.
#pragma once

#include <cstdint>

namespace td {

struct HostInput {
    // Types the keys that are available without waiting into the keyboard buffer.
    void (*poll)();
    // The program waits for a key: show the screen, then type at least one key, waiting up to
    // `max_ms` (-1: without limit) for it. May end the program (headless: the key file is used up).
    void (*wait)(int max_ms);
    // The program is busy or waits for the other machine: show the screen now and then.
    void (*tick)();
    // Sounds the bell (console output of character 7).
    void (*beep)();
};

// The current host input; tests run with none, so waits return at once.
void set_host_input(const HostInput* input);
const HostInput* host_input();

// The program is busy waiting on the link: lets the host show the screen and take keys, at most
// every few milliseconds of real work.
void host_tick();

// Sounds the host's bell.
void host_beep();

// Monotonic milliseconds, for timeouts and pacing.
int64_t host_millis();

// Sleeps for the given microseconds (pacing of busy waits).
void host_sleep_us(int64_t microseconds);

// ---- Start and stop, for the program's start-up and exit ----

// Takes the host's own command-line options: --keys=FILE, --screen=FILE, --attrs=FILE, --mono.
// Returns false for any other argument.
bool host_option(const char* arg);

// Starts the host: headless when --keys was given, else the terminal on stdin/stdout. Powers the
// video adapter on (monochrome with --mono or on a terminal without colours) and installs the
// host input. Returns 0, or prints a one-line reason on stderr and returns the exit status.
int host_start();

// The program's confirmed exit: writes the farewell line, calls host_final_screen() and
// host_stop(), and ends the process. Called on SIGTERM and SIGHUP, and in headless mode when the
// program waits for a key and the key file is used up; once only. Every key wait after it types
// Esc, so that the exit's own questions cancel.
void set_exit_handler(void (*handler)());

// Headless: writes the screen file (and the attributes file) once more, unless the run failed.
// Terminal: nothing.
void host_final_screen();

// Restores the terminal; then prints the text of the top screen row (trailing blanks trimmed) and
// a newline, so the farewell line stays in the shell. Headless: nothing to restore.
void host_stop();

// Leaves the full-screen mode for a child program on the real terminal, and comes back to it
// (repainting everything).
void host_suspend();
void host_resume();

// Whether the run is headless (keys from a file).
bool host_headless();

// Back to the state before host_option and host_start (tests).
void reset_host();

// ---- Shared by the terminal and the headless host ----

// Calls the exit handler unless it has been called already.
void host_request_exit();
// The same for a run that failed: the program ends as after a confirmed exit, with `status`,
// and the screen files keep the screen of the failure. Ends the process with `status` itself
// when the exit handler returns or has run already.
[[noreturn]] void host_fail_exit(int status);
// The status the program ends with: 0, or that of host_fail_exit.
int host_exit_status();
// Whether the exit handler has been called.
bool host_exit_handled();
// Acts on a SIGTERM or SIGHUP received since; returns host_exit_handled().
bool host_check_exit();
// Whether the terminal's size changed since the last call (SIGWINCH).
bool host_take_resize();
// The read end of the pipe that every handled signal writes to, or -1; drained by the caller.
int host_signal_fd();
void host_drain_signal_fd();
// Sleeps up to `ms`, less when a signal arrives.
void host_sleep_ms_or_signal(int64_t ms);

}  // namespace td
