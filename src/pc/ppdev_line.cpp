#include "pc/ppdev_line.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/parallel_port.h"
#include "pc/unique_fd.h"

namespace td {

namespace {

// How long the claim waits for a port that another program holds, and how often after that the
// alarm that ends the wait comes again (in case one came before the wait began).
constexpr long kClaimWaitUs = 1000000;
constexpr long kClaimRepeatUs = 100000;

struct PpdevLine {
    UniqueFd fd;
    bool lost;        // an ioctl failed: the port is gone
    uint32_t losses;  // 1 once lost
};

// An ioctl that failed for any reason but a signal is a port that went away (an unplugged
// adapter: ENODEV, ENXIO, EIO): the link is lost at once rather than at the link timeout.
void lose(PpdevLine* p) {
    if (p->lost) return;
    p->lost = true;
    p->losses = 1;
}

int ioctl_retrying(int fd, unsigned long request, void* arg) {
    int r = 0;
    do {
        r = ioctl(fd, request, arg);
    } while (r != 0 && errno == EINTR);
    return r;
}

uint32_t ppdev_inputs(void* self) {
    auto* p = static_cast<PpdevLine*>(self);
    if (p->lost) return kLineStatusMask;
    unsigned char status = 0;
    if (ioctl_retrying(p->fd.get(), PPRSTATUS, &status) != 0) {
        lose(p);
        return kLineStatusMask;
    }
    return parallel_lines_from_status(status);
}

void ppdev_set_outputs(void* self, uint32_t lines) {
    auto* p = static_cast<PpdevLine*>(self);
    if (p->lost) return;
    unsigned char data = static_cast<unsigned char>(lines & kLineDataMask);
    if (ioctl_retrying(p->fd.get(), PPWDATA, &data) != 0) lose(p);
}

void ppdev_close(void* self) {
    auto* p = static_cast<PpdevLine*>(self);
    if (!p->lost) ioctl(p->fd.get(), PPRELEASE);
    delete p;  // and the descriptor with it
}

const LineOps kPpdevOps = {ppdev_inputs, ppdev_set_outputs, nullptr,    nullptr,
                           nullptr,      nullptr,           ppdev_close};

void on_alarm(int) {}

// PPCLAIM waits in the kernel for as long as another program holds the port, and only a signal
// ends that wait: an alarm does, after kClaimWaitUs. Returns 0, or the errno of the claim (EINTR:
// the port stayed held).
int claim_bounded(int fd) {
    struct sigaction quiet {};
    struct sigaction saved_action {};
    quiet.sa_handler = on_alarm;
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = 0;  // no SA_RESTART: the claim returns EINTR
    sigaction(SIGALRM, &quiet, &saved_action);
    sigset_t alarm_only;
    sigset_t saved_mask;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_only, &saved_mask);
    itimerval bound{};
    bound.it_value.tv_sec = kClaimWaitUs / 1000000;
    bound.it_value.tv_usec = kClaimWaitUs % 1000000;
    bound.it_interval.tv_usec = kClaimRepeatUs;
    itimerval saved_timer{};
    setitimer(ITIMER_REAL, &bound, &saved_timer);
    const int r = ioctl(fd, PPCLAIM);
    const int error = r == 0 ? 0 : errno;
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_action, nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    if (saved_timer.it_value.tv_sec != 0 || saved_timer.it_value.tv_usec != 0) {
        setitimer(ITIMER_REAL, &saved_timer, nullptr);
    }
    return error;
}

}  // namespace

int ppdev_line_open(const char* path, Line* out, const char** reason) {
    static char message[400];
    *reason = message;
    UniqueFd fd(open(path, O_RDWR | O_CLOEXEC));
    if (!fd) {
        std::snprintf(message, sizeof message, "%s", std::strerror(errno));
        return 0;
    }
    if (const int error = claim_bounded(fd.get()); error != 0) {
        if (error == EINTR) {
            std::snprintf(message, sizeof message, "%s is in use by another program", path);
        } else if (error == ENXIO) {
            std::snprintf(message, sizeof message,
                          "no parallel port behind it, or another program holds it alone (%s)",
                          std::strerror(error));
        } else {
            std::snprintf(message, sizeof message, "cannot be claimed as a ppdev port (%s)",
                          std::strerror(error));
        }
        return 0;
    }
    int mode = IEEE1284_MODE_COMPAT;
    ioctl(fd.get(), PPSETMODE, &mode);
    auto* p = new PpdevLine{};
    p->fd = std::move(fd);
    out->ops = &kPpdevOps;
    out->self = p;
    *reason = "";
    return 1;
}

uint32_t ppdev_line_losses(const Line& line) {
    if (line.ops != &kPpdevOps) return 0;
    return static_cast<const PpdevLine*>(line.self)->losses;
}

}  // namespace td
