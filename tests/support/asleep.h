// A thread or process of a test gone to sleep in a wait: what a test waits for, instead of a
// pause, before it acts on something the sleeper must wake for.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace td::test {

// The calling thread's id, for asleep() from another thread.
inline pid_t thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The state letter /proc gives a thread of this process or a process (R running, S sleeping in a
// wait, Z ended...), or '?' when it cannot be read.
inline char run_state(pid_t id, bool thread_of_this_process) {
    char path[64];
    if (thread_of_this_process) {
        std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(id));
    } else {
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(id));
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return '?';
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return '?';
    text[n] = '\0';
    const char* p = std::strrchr(text, ')');  // the command name may hold spaces and brackets
    return p != nullptr && p[1] == ' ' ? p[2] : '?';
}

// Waits until the thread or process `id` sleeps in a wait. False if it does not within a minute
// (a guard against a hang, not a measure: a test fails on it only when the sleeper never sleeps).
inline bool wait_asleep(pid_t id, bool thread_of_this_process = true) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (run_state(id, thread_of_this_process) != 'S') {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace td::test
