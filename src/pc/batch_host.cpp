/*
 * Turns stop signals into Esc keys for a run with no operator. The signal handler only counts and
 * writes a byte to a pipe; the poll and wait hooks, called from ordinary code, compare that count
 * with the Escs already typed and type the difference. The pipe lets a signal cut a timed wait
 * short.
 */
#include "pc/batch_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "pc/host.h"
#include "pc/keyboard.h"
#include "pc/video_memory.h"

namespace td {

namespace {

constexpr uint8_t kEsc = 27;

volatile sig_atomic_t stop_signals = 0;
int stops_typed = 0;
int wake_pipe[2] = {-1, -1};

// Limited to calls allowed in a signal handler. errno is restored because the interrupted code may
// be about to read it.
void on_stop(int) {
    const int saved = errno;
    stop_signals = stop_signals + 1;
    if (wake_pipe[1] >= 0) {
        const char b = 0;
        [[maybe_unused]] const ssize_t n = write(wake_pipe[1], &b, 1);
    }
    errno = saved;
}

// One Esc for each stop signal not yet answered.
void type_stops() {
    // Read once, so a signal arriving during the loop is left for the next call. With 3 signals
    // and 1 Esc typed, 2 more follow.
    const int signals = stop_signals;
    while (stops_typed < signals) {
        ++stops_typed;
        kbd_type(kEsc);
    }
}

void batch_poll() {
    type_stops();
}

void batch_wait(int max_ms) {
    type_stops();
    if (kbd_buffered() > 0) return;
    // A question nobody is there to answer.
    if (max_ms < 0) {
        // A negative limit means waiting without end, which would hang the run.
        kbd_type(kEsc);
        return;
    }
    const int64_t ms = max_ms;
    if (wake_pipe[0] >= 0) {
        pollfd p{wake_pipe[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(ms)) > 0) {
            char buffer[64];
            // Empties the non-blocking pipe; a leftover byte would end the next wait at once.
            while (read(wake_pipe[0], buffer, sizeof buffer) > 0) {
            }
        }
    } else {
        host_sleep_us(ms * 1000);
    }
    type_stops();
}

const HostInput kBatchInput = {batch_poll, batch_wait, batch_poll, nullptr};

}  // namespace

int batch_host_start() {
    // Without a pipe, batch_wait falls back to sleeping.
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe[0] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &sa, nullptr);
    video_hw_reset(false);
    set_host_input(&kBatchInput);
    return 0;
}

bool batch_stopped() {
    return stop_signals != 0;
}

bool batch_stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

void batch_report(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void reset_batch_host() {
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        signal(number, SIG_DFL);
    stop_signals = 0;
    stops_typed = 0;
    if (host_input() == &kBatchInput) set_host_input(nullptr);
}

}  // namespace td
