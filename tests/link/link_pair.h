// Two machines on a private virtual cable: this process and a forked peer process, each on one
// end, each with its own port table, settings and drivers.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "link/ports.h"
#include "pc/bios_ports.h"
#include "pc/cable.h"
#include "pc/free_memory.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "state/settings.h"
#include "transfer/link_control.h"
#include "transfer/test_transfer.h"

namespace td {

struct LinkSetup {
    int16_t port_index = 3;  // 0-2 LPT1-3, 3-5 COM1-3
    int16_t parallel_type = 1;
    int16_t baud_divisor = 1;
    bool unthrottled = true;
    int stall_ms = 5000;
};

// A cable name no other test (or running td) uses.
inline std::string private_cable(const char* what) {
    static int counter = 0;
    return "test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + what;
}

// Resets the machine and opens COM1 and LPT1 on the named cables, then the link.
inline void bring_up(const LinkSetup& s, const std::string& com, const std::string& lpt) {
    reset_bios_ports();
    reset_ports();
    reset_settings();
    new_transfer(true).agreement.refuse();  // a scripted side offers nothing unless told
    kbd_reset();
    set_free_memory_override(-1);
    io_reset();
    ports_option(("--com1=cable:" + com).c_str());
    ports_option(("--lpt1=cable:" + lpt).c_str());
    if (s.unthrottled) ports_option("--cable-unthrottled");
    set_link_stall_timeout_ms(s.stall_ms);
    ports_start();
    settings.port_index = s.port_index;
    settings.parallel_type = s.parallel_type;
    settings.baud_divisor = s.baud_divisor;
    link_kind = s.port_index >= 3 ? kSerialLink : kParallelLink;
    open_link();
}

// The peer: forked at once, it brings its end up with its own setup (the constructor returns when
// both ends are up) and runs `body`; its result
// (0-255) comes back through join(), after which the peer process ends (it stays alive until
// then, so its end of the cable is not seen to vanish early).
class LinkPeer {
  public:
    LinkPeer(const LinkSetup& mine, const LinkSetup& theirs, const std::function<int()>& body)
        : com_(private_cable("com")), lpt_(private_cable("lpt")) {
        int result_pipe[2];
        int release_pipe[2];
        if (pipe(result_pipe) != 0 || pipe(release_pipe) != 0) return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(result_pipe[0]);
            close(release_pipe[1]);
            bring_up(theirs, com_, lpt_);
            const unsigned char ready = 'R';
            if (write(result_pipe[1], &ready, 1) != 1) _exit(2);
            char go = 0;
            if (read(release_pipe[0], &go, 1) != 1) _exit(2);
            const auto r = static_cast<unsigned char>(body());
            if (write(result_pipe[1], &r, 1) != 1) _exit(2);
            char c;
            while (read(release_pipe[0], &c, 1) > 0) {
            }
            ports_stop();
            _exit(0);
        }
        close(result_pipe[1]);
        close(release_pipe[0]);
        result_fd_ = result_pipe[0];
        release_fd_ = release_pipe[1];
        bring_up(mine, com_, lpt_);
        // Both ends are up before the test begins.
        pollfd p{result_fd_, POLLIN, 0};
        unsigned char ready = 0;
        if (poll(&p, 1, 60000) != 1 || read(result_fd_, &ready, 1) != 1) ready = 0;
        const char go = 'G';
        if (write(release_fd_, &go, 1) != 1) ready = 0;
    }
    ~LinkPeer() {
        if (pid_ > 0) join();
        ports_stop();
        for (const std::string& name : {com_, lpt_}) {
            char path[512];
            cable_path(name.c_str(), path, sizeof path);
            unlink(path);
        }
    }
    // The peer's result, or -1 when it gave none within 60 s (or died).
    int join() {
        if (pid_ <= 0) return -1;
        int result = -1;
        pollfd p{result_fd_, POLLIN, 0};
        unsigned char r = 0;
        if (poll(&p, 1, 60000) == 1 && read(result_fd_, &r, 1) == 1) result = r;
        close(release_fd_);
        close(result_fd_);
        if (result < 0) kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return result;
    }

  private:
    std::string com_;
    std::string lpt_;
    pid_t pid_ = -1;
    int result_fd_ = -1;
    int release_fd_ = -1;
};

}  // namespace td
