#include "pc/ppdev_line.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "pc/idle_pacer.h"
#include "pc/parallel_port.h"
#include "pc/replug.h"
#include "pc/unique_fd.h"

namespace td {

namespace {

// How long the claim waits for a port that another program holds, and how often after that the
// alarm that ends the wait comes again (in case one came before the wait began).
constexpr long kClaimWaitUs = 1000000;
constexpr long kClaimRepeatUs = 100000;
// A port opened again after it went away is waited for this long: an idle program that looks at
// its port would stop for the whole wait each time.
constexpr long kReclaimWaitUs = 20000;

// A wait for the other side spins this long after the last change of either side's lines: while
// both machines run, the answer comes within microseconds (tens on an old PC). Past that the
// other machine is busy with something else (its disk, its screen, another program), and the
// wait sleeps an eighth of its length so far between two reads, from kMinSleepNs to
// kMaxSleepNs, where a line that cannot block would yield the processor for two milliseconds
// first: an answer is seen at most an eighth later than it came. It sleeps only while the other
// side holds its strobe (D4) high: a side that holds it low has taken a strobe and may raise it
// and lower it again at once (see kStrobeHoldNs), and a sleeping reader would miss that.
constexpr int64_t kSpinNs = 200000;
constexpr int64_t kMinSleepNs = 20000;
constexpr int64_t kMaxSleepNs = 1000000;

// A strobe (D4) raised and lowered again before the other side has answered the rise is a pulse
// that the other side sees only if it reads the port in between: a DOS machine polling in a
// tight loop does, a td whose process the system has put aside for a moment does not, and then
// both sides wait for each other for good. The driver does that where the direction turns (the
// last acknowledgement of a byte or block, then at once the first strobe of the answer) and in
// the Quadram call test. So D4 is lowered only once the other side's lines have changed since
// it rose (its answer, at once in every strobe of a byte). The other side answers a rise by
// setting its lines to rest (D0-D3 low, D4 high), or by its next strobe: where its lines are
// elsewhere, the answer is a change that will come, and D4 waits for it up to kStrobeAnswerNs
// (a td that the system put aside for a few milliseconds on a loaded machine still sees the
// pulse); where they are at rest already, or float (all high: no td drives them), the answer
// may show nothing, and D4 falls after kStrobeHoldNs (rare: after a byte whose last nibble is
// 0, before the direction turns; a few milliseconds would be too short on a busy machine).
constexpr int64_t kStrobeHoldNs = 20000000;
constexpr int64_t kStrobeAnswerNs = 1000000000;
// The status of lines at rest (D0-D3 low, D4 high) and of lines that float (all high).
constexpr uint8_t kStatusLinesMask = 0xF8;
constexpr uint8_t kStatusAtRest = 0x00;
constexpr uint8_t kStatusFloating = 0x78;

// The driver reads the status port once more after each wait to take the bits that the wait's
// last read has just shown: a read within this time of a read that saw a change, with nothing
// written between, is given that read's value instead of a port access (one in four of the
// receiver's accesses, and one step of every byte's chain of reactions). The other side holds its
// lines while it waits for the answer, so the value is the one the port would give.
constexpr int64_t kFreshNs = 2000;

struct PpdevLine {
    std::string path;
    UniqueFd fd;     // none while the port is gone
    Replug replug;   // the port going away and coming back
    uint8_t status;  // the status last read
    int64_t changed_ns;  // when the status was seen to change or the data were last written
    uint8_t data;        // what D0-D7 were last set to
    int64_t rose_ns;     // when D4 last rose
    bool answered;       // the status has changed since then
    int64_t fresh_ns;    // when a read saw a change (0 once read again or written since)
};

// An ioctl that failed for any reason but a signal is a port that went away (an unplugged
// adapter: ENODEV, ENXIO, EIO): the link is lost at once rather than at the link timeout, and the
// port is absent until it can be opened again.
void lose(PpdevLine* p) {
    if (!p->fd) return;
    const int error = errno;
    p->fd.reset();
    p->replug.lost(error);
}

int open_port(const char* path, long claim_wait_us, UniqueFd& fd, char* message, size_t size);

int ioctl_retrying(int fd, unsigned long request, void* arg) {
    int r = 0;
    do {
        r = ioctl(fd, request, arg);
    } while (r != 0 && errno == EINTR);
    return r;
}

// While the port is gone: opens it again when a try is due, and drives the data lines as the port
// model holds them. Whether it is there.
bool present(PpdevLine* p) {
    if (p->fd) return true;
    if (!p->replug.try_due()) return false;
    char message[400];
    UniqueFd fd;
    if (open_port(p->path.c_str(), kReclaimWaitUs, fd, message, sizeof message) != 1) return false;
    unsigned char data = p->data;
    if (ioctl_retrying(fd.get(), PPWDATA, &data) != 0) return false;
    p->fd = std::move(fd);
    p->changed_ns = pacer_now_ns();
    p->fresh_ns = 0;
    p->answered = true;
    p->replug.back();
    return true;
}

uint32_t ppdev_inputs(void* self) {
    auto* p = static_cast<PpdevLine*>(self);
    // Lines that no port drives float high.
    if (!present(p)) return kLineStatusMask;
    if (p->fresh_ns != 0) {
        const bool fresh = pacer_now_ns() - p->fresh_ns < kFreshNs;
        p->fresh_ns = 0;
        if (fresh) return parallel_lines_from_status(p->status);
    }
    unsigned char status = 0;
    if (ioctl_retrying(p->fd.get(), PPRSTATUS, &status) != 0) {
        lose(p);
        return kLineStatusMask;
    }
    if (status != p->status) {
        p->status = status;
        p->changed_ns = pacer_now_ns();
        p->fresh_ns = p->changed_ns;
        p->answered = true;
    }
    return parallel_lines_from_status(status);
}

// Holds D4 high until the other side has answered its rise: up to kStrobeAnswerNs where its
// answer will show, kStrobeHoldNs where it may not.
void hold_strobe(PpdevLine* p) {
    while (!p->answered && p->fd) {
        const uint8_t lines = p->status & kStatusLinesMask;
        const bool shows = lines != kStatusAtRest && lines != kStatusFloating;
        const int64_t now = pacer_now_ns();
        const int64_t held = now - p->rose_ns;
        if (held >= (shows ? kStrobeAnswerNs : kStrobeHoldNs)) return;
        if (held >= kSpinNs) {
            // As a wait does: an eighth of the hold so far, so a long hold costs no processor.
            int64_t sleep_ns = held / 8;
            if (sleep_ns < kMinSleepNs) sleep_ns = kMinSleepNs;
            if (sleep_ns > kMaxSleepNs) sleep_ns = kMaxSleepNs;
            const timespec ts{0, static_cast<long>(sleep_ns)};
            nanosleep(&ts, nullptr);
        }
        ppdev_inputs(p);
    }
}

void ppdev_set_outputs(void* self, uint32_t lines) {
    auto* p = static_cast<PpdevLine*>(self);
    unsigned char data = static_cast<unsigned char>(lines & kLineDataMask);
    if (!present(p)) {
        p->data = data;  // driven once the port is back
        return;
    }
    const bool falls = (p->data & kLineD4) != 0 && (data & kLineD4) == 0;
    const bool rises = (p->data & kLineD4) == 0 && (data & kLineD4) != 0;
    if (falls) hold_strobe(p);
    p->fresh_ns = 0;
    p->data = data;
    if (!p->fd || ioctl_retrying(p->fd.get(), PPWDATA, &data) != 0) {
        lose(p);
        return;
    }
    p->changed_ns = pacer_now_ns();
    if (rises) {
        p->rose_ns = p->changed_ns;
        p->answered = false;
    }
}

// Nothing on a parallel line is due by the clock and nothing tells of the other side's next
// change, so a wait past its spin sleeps a slice and the caller reads again. Returns false where
// the caller paces the wait itself.
bool ppdev_block(void* self, int64_t max_ns, bool /*untimed*/) {
    auto* p = static_cast<PpdevLine*>(self);
    if (!p->fd) {
        // Until the port is due to be tried again.
        const int64_t ns = p->replug.ns_until_try(max_ns);
        const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        nanosleep(&ts, nullptr);
        return true;
    }
    // Status bit 7 reads 1 while the other side holds D4 low: the wait spins, and yields and
    // sleeps as it drags on as on a line that cannot block.
    if ((p->status & kStatusNotBusy) != 0) return false;
    const int64_t idle = pacer_now_ns() - p->changed_ns;
    if (idle < kSpinNs) return true;
    int64_t sleep_ns = idle / 8;
    if (sleep_ns < kMinSleepNs) sleep_ns = kMinSleepNs;
    if (sleep_ns > kMaxSleepNs) sleep_ns = kMaxSleepNs;
    if (sleep_ns > max_ns) sleep_ns = max_ns;
    const timespec ts{0, static_cast<long>(sleep_ns)};
    nanosleep(&ts, nullptr);
    return true;
}

void ppdev_close(void* self) {
    auto* p = static_cast<PpdevLine*>(self);
    if (p->fd) ioctl(p->fd.get(), PPRELEASE);
    delete p;  // and the descriptor with it
}

const LineOps kPpdevOps = {ppdev_inputs, ppdev_set_outputs, nullptr,     nullptr, nullptr,
                           nullptr,      ppdev_close,       ppdev_block};

void on_alarm(int) {}

// PPCLAIM waits in the kernel for as long as another program holds the port, and only a signal
// ends that wait: an alarm does, after `wait_us`. Returns 0, or the errno of the claim (EINTR:
// the port stayed held).
int claim_bounded(int fd, long wait_us) {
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
    bound.it_value.tv_sec = wait_us / 1000000;
    bound.it_value.tv_usec = wait_us % 1000000;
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

// Opens and claims the port: 1 with the descriptor, or 0 with the reason.
int open_port(const char* path, long claim_wait_us, UniqueFd& out, char* message, size_t size) {
    UniqueFd fd(open(path, O_RDWR | O_CLOEXEC));
    if (!fd) {
        std::snprintf(message, size, "%s", std::strerror(errno));
        return 0;
    }
    if (const int error = claim_bounded(fd.get(), claim_wait_us); error != 0) {
        if (error == EINTR) {
            std::snprintf(message, size, "%s is in use by another program", path);
        } else if (error == ENXIO) {
            std::snprintf(message, size,
                          "no parallel port behind it, or another program holds it alone (%s)",
                          std::strerror(error));
        } else {
            std::snprintf(message, size, "cannot be claimed as a ppdev port (%s)",
                          std::strerror(error));
        }
        return 0;
    }
    int mode = IEEE1284_MODE_COMPAT;
    ioctl(fd.get(), PPSETMODE, &mode);
    out = std::move(fd);
    return 1;
}

}  // namespace

int ppdev_line_open(const char* path, Line* out, const char** reason) {
    static char message[400];
    *reason = message;
    UniqueFd fd;
    if (open_port(path, kClaimWaitUs, fd, message, sizeof message) != 1) return 0;
    // The short sleeps of a wait come back as late as the timer slack allows (50 us by default).
    prctl(PR_SET_TIMERSLACK, 1UL);
    auto* p = new PpdevLine{};
    p->path = path;
    p->replug = Replug(path);
    p->fd = std::move(fd);
    p->changed_ns = pacer_now_ns();
    // What the data lines held before is not known: taken as D4 high, just risen.
    p->data = 0xFF;
    p->rose_ns = p->changed_ns;
    out->ops = &kPpdevOps;
    out->self = p;
    *reason = "";
    return 1;
}

uint32_t ppdev_line_losses(const Line& line) {
    if (line.ops != &kPpdevOps) return 0;
    return static_cast<const PpdevLine*>(line.self)->replug.losses();
}

bool ppdev_line_present(const Line& line) {
    if (line.ops != &kPpdevOps) return true;
    return present(static_cast<PpdevLine*>(line.self));
}

}  // namespace td
