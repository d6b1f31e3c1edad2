#include "pc/tty_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/idle_pacer.h"
#include "pc/replug.h"
#include "pc/unique_fd.h"

namespace td {

namespace {

struct Speed {
    int baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {{115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200},
                             {9600, B9600},     {4800, B4800},   {2400, B2400},   {1200, B1200},
                             {600, B600},       {300, B300},     {150, B150},     {110, B110}};

int ioctl_get(int fd, int* bits) {
    return ioctl(fd, TIOCMGET, bits) == 0 ? 0 : -1;
}
int ioctl_raise(int fd, int bits) {
    return ioctl(fd, TIOCMBIS, &bits) == 0 ? 0 : -1;
}
int ioctl_drop(int fd, int bits) {
    return ioctl(fd, TIOCMBIC, &bits) == 0 ? 0 : -1;
}
constexpr TtyModemOps kIoctls = {ioctl_get, ioctl_raise, ioctl_drop};
const TtyModemOps* modem = &kIoctls;

std::string& lock_directory() {
    static std::string dir = "/var/lock";
    return dir;
}

std::string& system_directory() {
    static std::string dir = "/sys";
    return dir;
}

// What the program changed that must be put back however it ends: the lock files it holds and
// the receive triggers it lowered. Never destroyed: used at exit.
struct Restore {
    std::vector<std::string> locks;
    std::vector<std::pair<std::string, std::string>> triggers;  // file, old value
};
Restore& restore() {
    static auto* r = new Restore;
    return *r;
}

// ---- Lock files ----

// The name of a device under /dev (subdirectories joined by '_'), so each name of the device (a
// link under /dev/serial) finds the same lock; its last component for the system directory.
std::string device_name(const char* device) {
    char* resolved = realpath(device, nullptr);
    std::string name = resolved != nullptr ? resolved : device;
    std::free(resolved);
    name = name.rfind("/dev/", 0) == 0 ? name.substr(5) : name.substr(name.rfind('/') + 1);
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

std::string kernel_name(const char* device) {
    char* resolved = realpath(device, nullptr);
    std::string name = resolved != nullptr ? resolved : device;
    std::free(resolved);
    return name.substr(name.rfind('/') + 1);
}

std::string lock_path(const char* device) {
    return lock_directory() + "/LCK.." + device_name(device);
}

// The pid a lock file names: 0 when there is no lock, -1 when it cannot be read as one (ASCII, or
// the four binary bytes of older programs), -2 when it is no regular file (a FIFO or a device
// there would hang or feed the read; it is never opened for reading).
int lock_holder(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return 0;
        return errno == ELOOP ? -2 : -1;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -2;
    char text[32] = {};
    const ssize_t n = read(fd.get(), text, sizeof text - 1);
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (n > 0 && end != text && (*end == '\0' || *end == '\n') && pid > 0 && pid < 0x7FFFFFFF) {
        return static_cast<int>(pid);
    }
    if (n == 4) {
        int32_t binary = 0;
        std::memcpy(&binary, text, 4);
        if (binary > 0) return binary;
    }
    return -1;
}

bool process_alive(int pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

void release_lock(const std::string& path) {
    if (path.empty()) return;
    if (lock_holder(path) == getpid()) unlink(path.c_str());
    auto& held = restore().locks;
    held.erase(std::remove(held.begin(), held.end(), path), held.end());
}

void write_value(const std::string& path, const std::string& value) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd) [[maybe_unused]] const ssize_t n = write(fd.get(), value.data(), value.size());
}

void restore_at_exit() {
    for (const std::string& path : restore().locks) {
        if (lock_holder(path) == getpid()) unlink(path.c_str());
    }
    for (const auto& [path, value] : restore().triggers)
        write_value(path, value);
}

void register_restore() {
    static const bool registered = std::atexit(restore_at_exit) == 0;
    (void)registered;
}

// Takes the lock of `device`: true with the lock file in `held` ("" when the lock directory
// cannot be written, or a stale lock there cannot be removed: the line goes on with its exclusive
// open alone), false with the reason when a live process holds the lock or something that is no
// lock file is in its place.
bool take_lock(const char* device, std::string& held, char* message, size_t size) {
    held.clear();
    const std::string path = lock_path(device);
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    // The pid is written to a file of our own first and linked to the lock's name, so no other
    // program ever reads a lock file half written.
    const std::string mine = lock_directory() + "/LTMP." + std::to_string(getpid());
    unlink(mine.c_str());
    bool written = false;
    {
        UniqueFd fd(open(mine.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644));
        written = fd && write(fd.get(), text, std::strlen(text)) ==
                            static_cast<ssize_t>(std::strlen(text));
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (written && link(mine.c_str(), path.c_str()) == 0) {
            held = path;
            break;
        }
        const int holder = lock_holder(path);
        if (holder == 0 && !written) break;  // no lock, and none can be made
        if (holder == 0) continue;           // gone in between
        if (holder == -2) {
            std::snprintf(message, size, "%s is in the place of its lock file and is no lock file",
                          path.c_str());
            unlink(mine.c_str());
            return false;
        }
        if (holder < 0 || holder == getpid() || process_alive(holder)) {
            if (holder > 0) {
                std::snprintf(message, size, "in use by process %d (lock file %s)", holder,
                              path.c_str());
            } else {
                std::snprintf(message, size, "in use (lock file %s cannot be read)", path.c_str());
            }
            unlink(mine.c_str());
            return false;
        }
        // Its process is gone. A lock that this user may not remove (another user's, in a sticky
        // lock directory) says nothing more than that: the port goes on with its exclusive open,
        // as where no lock can be made at all.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            std::fprintf(stderr,
                         "td: %s: the lock file %s of process %d, which is gone, cannot be removed "
                         "(%s); going on without a lock file (remove it as its owner or root: "
                         "rm %s)\n",
                         device, path.c_str(), holder, std::strerror(errno), path.c_str());
            break;
        }
    }
    unlink(mine.c_str());
    if (!held.empty()) {
        register_restore();
        restore().locks.push_back(held);
    }
    return true;
}

speed_t speed_code(int baud) {
    for (const Speed& s : kSpeeds) {
        if (s.baud == baud) return s.code;
    }
    return B9600;
}

// ---- The line ----

// A no-op handler: the signal only ends a TIOCMIWAIT.
void on_wake_signal(int) {}
int wake_signal() {
    static const int number = [] {
        const int n = SIGRTMIN + 3;
        struct sigaction sa {};
        sa.sa_handler = on_wake_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the ioctl returns EINTR
        sigaction(n, &sa, nullptr);
        return n;
    }();
    return number;
}

struct TtyLine {
    std::string path;
    UniqueFd fd;  // none while the device is gone
    termios saved{};
    uint32_t outputs = 0;
    int baud = 9600;
    std::string lock;  // the lock file this line holds, "" for none
    Replug replug;  // the device going away and coming back
    // A byte written to the holding register, not yet to the device: it goes after the line change
    // that follows it (see tty_transmit).
    int held = -1;
    // The modem lines as last read.
    uint32_t inputs = 0;
    bool inputs_known = false;
    // Whether the modem lines cost a round trip to read (a USB adapter, a millisecond): a wait on
    // them then reads them again and again, each read a sleep in the kernel. Such an adapter
    // tells TIOCMIWAIT of a change only at its next latency-timer tick, and a TIOCMGET after that
    // is one more round trip: the lines would be seen a millisecond and a half late, where a read
    // under way sees them half a millisecond late on average (measured on the stand-in of the
    // tests: 80 bytes/s against 136 with a latency timer of 1 ms).
    bool slow_lines = false;
    // On slow lines: how long a read of them takes (the shortest seen), and when this side last
    // changed its own lines, with no read of the other side's since (see wait_if_spinning).
    int64_t line_trip_us = 0;
    int64_t changed_at_us = 0;
    bool answer_ahead = false;
    // The waits: what was read last (the lines, or the receive side), and the timer that ends a
    // TIOCMIWAIT; modem_waits is false where the driver has no TIOCMIWAIT.
    bool last_read_lines = false;  // the lines (or the receive side)
    bool last_read_empty = false;  // nothing new: the lines as before, or no byte
    int64_t last_read_us = 0;
    int64_t wait_began_us = 0;       // the first read of the wait under way
    bool byte_since_change = false;  // a byte was written after this side's last line change
    bool modem_waits = false;
    bool timer_made = false;
    timer_t timer{};
    // What was changed for speed, put back at close.
    std::string trigger_file, trigger_old;
    bool serial_changed = false;
    serial_struct serial_old{};
    // Streaming (the stream calls): whether this end is between enter and leave, the termios of
    // the handshake to put back, whether it wrote (a writer) or read the whole of what it was
    // asked (a reader), and whether a writer saw the reader leave.
    bool streaming = false;
    bool stream_wrote = false;
    bool stream_drained = false;  // a writer's last call ended with all of it gone
    bool stream_read = false;
    bool stream_whole = false;
    bool stream_reader_gone = false;
    uint32_t stream_driven = 0;  // RTS and DTR as the stream drives them
    // Whether DSR has been seen up since the port was opened: the cable carries the other side's
    // DTR (the handshake raises it when a transfer begins), which the stream's start waits for.
    bool dsr_seen = false;
    int64_t stream_last_ns = 0;  // when a reader's last stream byte came
    termios stream_saved{};
};

// The wait for a line change: TIOCMIWAIT, ended by a timer of the line's own (a signal to this
// thread) when nothing changes. False where the driver has no TIOCMIWAIT.
bool start_timer(TtyLine* t) {
    if (modem != &kIoctls) return false;  // a test's fake lines have no kernel behind them
    if (t->timer_made) return true;
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = wake_signal();
    ev._sigev_un._tid = static_cast<pid_t>(gettid());  // sigev_notify_thread_id
    t->timer_made = timer_create(CLOCK_MONOTONIC, &ev, &t->timer) == 0;
    return t->timer_made;
}

// Arms the timer to go off in `ns` and again every `ns` (a signal that comes just before the
// ioctl is entered is not lost: the next one ends it), or disarms it (0).
void arm(TtyLine* t, int64_t ns) {
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    spec.it_interval = spec.it_value;
    timer_settime(t->timer, 0, &spec, nullptr);
}

void restore_speedups(TtyLine* t) {
    if (!t->trigger_file.empty()) {
        write_value(t->trigger_file, t->trigger_old);
        auto& list = restore().triggers;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const auto& e) { return e.first == t->trigger_file; }),
                   list.end());
        t->trigger_file.clear();
    }
    if (t->serial_changed && t->fd) ioctl(t->fd.get(), TIOCSSERIAL, &t->serial_old);
    t->serial_changed = false;
}

// The device has gone away (an adapter unplugged): the line reads as nothing until it is back.
void lose(TtyLine* t) {
    if (!t->fd) return;
    const int error = errno;
    t->trigger_file.clear();
    t->serial_changed = false;
    t->fd.reset();
    t->inputs_known = false;
    t->replug.lost(error);
}

bool check(TtyLine* t, int r) {
    if (r < 0 && device_gone_errno(errno)) {
        lose(t);
        return false;
    }
    return true;
}

// One run of advice per process: what would make a port faster, and the command.
void advise(const std::string& text) {
    static std::vector<std::string> given;
    if (std::find(given.begin(), given.end(), text) != given.end()) return;
    given.push_back(text);
    std::fputs(text.c_str(), stderr);
}

// A native UART hands received bytes over only once its FIFO holds the trigger level (8 by
// default) or after four character times without one: with a handshake on every byte, that
// pause is most of a byte's time. The trigger goes to 1 while td holds the port, and low latency
// is asked for (a USB adapter of the FTDI kind then sets its latency timer to 1 ms).
void speed_up(TtyLine* t) {
    const std::string name = kernel_name(t->path.c_str());
    const std::string trigger = system_directory() + "/class/tty/" + name + "/rx_trig_bytes";
    {
        UniqueFd fd(open(trigger.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        char text[16] = {};
        const ssize_t n = fd ? read(fd.get(), text, sizeof text - 1) : -1;
        const int level = n > 0 ? std::atoi(text) : 0;
        if (level > 1) {
            write_value(trigger, "1\n");
            char now[16] = {};
            UniqueFd again(open(trigger.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            const ssize_t m = again ? read(again.get(), now, sizeof now - 1) : -1;
            if (m > 0 && std::atoi(now) == 1) {
                t->trigger_file = trigger;
                t->trigger_old = std::to_string(level) + "\n";
                register_restore();
                restore().triggers.emplace_back(trigger, t->trigger_old);
            } else {
                advise("td: " + t->path + " hands over what it receives " + std::to_string(level) +
                       " bytes at a time or after a pause (its receive FIFO trigger); a transfer "
                       "runs about three times faster with a trigger of 1. As root: echo 1 > " +
                       trigger + "\n");
            }
        }
    }
    serial_struct s{};
    if (ioctl(t->fd.get(), TIOCGSERIAL, &s) == 0 && (s.flags & ASYNC_LOW_LATENCY) == 0) {
        const serial_struct old = s;
        s.flags |= ASYNC_LOW_LATENCY;
        if (ioctl(t->fd.get(), TIOCSSERIAL, &s) == 0) {
            t->serial_old = old;
            t->serial_changed = true;
        }
    }
    if (!t->serial_changed && (s.flags & ASYNC_LOW_LATENCY) == 0) {
        const std::string latency =
            system_directory() + "/bus/usb-serial/devices/" + name + "/latency_timer";
        UniqueFd fd(open(latency.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        char text[16] = {};
        const ssize_t n = fd ? read(fd.get(), text, sizeof text - 1) : -1;
        if (n > 0 && std::atoi(text) > 1) {
            advise("td: " + t->path + " is a USB adapter whose latency timer is " +
                   std::to_string(std::atoi(text)) +
                   " ms: every line change of the handshake waits for it. As root: echo 1 > " +
                   latency + "\n");
        }
    }
}

// Opens the device and sets it up: 1, or 0 with the reason in `message`. The lines are lowered
// first of all: the open raises RTS and DTR, and a sender waiting on the other side would take
// that for "ready".
int set_up(TtyLine* t, bool first, char* message, size_t size) {
    UniqueFd fd(open(t->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        std::snprintf(message, size, "%s",
                      errno == EBUSY ? "in use by another program (opened exclusively)"
                                     : std::strerror(errno));
        return 0;
    }
    modem->drop(fd.get(), TIOCM_RTS | TIOCM_DTR);
    termios now{};
    if (!isatty(fd.get()) || tcgetattr(fd.get(), &now) != 0) {
        std::snprintf(message, size, "not a serial port");
        return 0;
    }
    if (first) t->saved = now;
    // Ours alone: the lock that other serial programs honour, and no second open of the device.
    if (first && !take_lock(t->path.c_str(), t->lock, message, size)) return 0;
    const auto refuse = [&] {
        if (first) release_lock(t->lock);
        return 0;
    };
    if (ioctl(fd.get(), TIOCEXCL) != 0) {
        std::snprintf(message, size, "cannot be opened exclusively (%s)", std::strerror(errno));
        return refuse();
    }
    int bits = 0;
    if (modem->get(fd.get(), &bits) != 0) {
        std::snprintf(message, size, "its modem lines cannot be read (%s)", std::strerror(errno));
        ioctl(fd.get(), TIOCNXCL);
        return refuse();
    }
    termios tio = t->saved;
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed_code(t->baud));
    cfsetospeed(&tio, speed_code(t->baud));
    if (tcsetattr(fd.get(), TCSANOW, &tio) != 0) {
        std::snprintf(message, size, "cannot be set to raw 8N1 (%s)", std::strerror(errno));
        ioctl(fd.get(), TIOCNXCL);
        return refuse();
    }
    // A speed of 0 lowered the lines; the new speed raises them again.
    if (cfgetospeed(&now) == B0) modem->drop(fd.get(), TIOCM_RTS | TIOCM_DTR);
    tcflush(fd.get(), TCIOFLUSH);
    t->fd = std::move(fd);
    t->inputs_known = false;
    speed_up(t);
    t->modem_waits = start_timer(t);
    // A USB adapter's modem ioctl is a round trip on the bus: a millisecond, where a UART's is a
    // register read.
    if (modem == &kIoctls) {
        const int64_t before = pacer_now_us();
        modem->get(t->fd.get(), &bits);
        t->line_trip_us = pacer_now_us() - before;
        t->slow_lines = t->line_trip_us >= 200;
    }
    return 1;
}

// Drives the outputs the port model holds now onto a device just opened again.
void drive_outputs(TtyLine* t) {
    int raise = 0;
    if (t->outputs & kLineRts) raise |= TIOCM_RTS;
    if (t->outputs & kLineDtr) raise |= TIOCM_DTR;
    if (raise != 0) modem->raise(t->fd.get(), raise);
}

// While the device is gone: tries it again when that is due. Whether it is there.
bool present(TtyLine* t) {
    if (t->fd) return true;
    if (!t->replug.try_due()) return false;
    char message[200];
    if (set_up(t, false, message, sizeof message) != 1) return false;
    drive_outputs(t);
    t->replug.back();
    return true;
}

// Reads one byte: the byte, -1 for none. (A read of 0 is no byte with VMIN and VTIME 0, and so is
// a hung-up terminal's: that shows in the ioctls and in poll.)
int read_byte(TtyLine* t) {
    uint8_t byte = 0;
    const ssize_t n = read(t->fd.get(), &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && device_gone_errno(errno)) lose(t);
    return -1;
}

// Sleeps in the kernel until what a wait reads may have changed, or `max_ns` has passed: a wait
// on the lines in TIOCMIWAIT (a change since the last read of the lines is kept by the UART and
// ends it at once), a wait on the receive side in poll(); while the device is gone, until it is
// due to be tried again.
void wait_in_kernel(TtyLine* t, bool lines, int64_t max_ns) {
    if (lines && t->slow_lines && t->fd) return;  // the next read is the wait
    if (!t->fd) {
        const int64_t ns = t->replug.ns_until_try(max_ns);
        const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        nanosleep(&ts, nullptr);
        return;
    }
    if (lines && t->modem_waits) {
        arm(t, std::max<int64_t>(max_ns, 1000));
        const int r = ioctl(t->fd.get(), TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI);
        const int error = errno;
        arm(t, 0);
        if (r != 0 && error != EINTR) {
            errno = error;
            if (device_gone_errno(error)) {
                lose(t);
            } else {
                t->modem_waits = false;  // not supported: the waits poll
            }
        }
        return;
    }
    // Without TIOCMIWAIT a wait on the lines looks at them every millisecond.
    const int64_t ns = lines ? std::min<int64_t>(max_ns, 1000000) : max_ns;
    pollfd p{t->fd.get(), POLLIN, 0};
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    if (ppoll(&p, 1, &ts, nullptr) <= 0) return;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        errno = EIO;
        lose(t);
        return;
    }
    // A byte that came is left to the next read of the receive side.
}

// A read of the lines or of the receive side that comes right after one of the same that found
// nothing new is a wait: each read is a system call, and a spin of them would take the processor
// (and, until the idle pacer's first look at the clock, a hundred of them). The read waits in the
// kernel first, a little while; the pacer's own blocked waits are longer.
constexpr int64_t kSpinGapUs = 300;

constexpr int64_t kReadWaitNs = 2000000;

// A wait on the lines for the other side's answer to a line change of this side's reads them
// again at once for this long before it sleeps: while both sides run the answer comes within a
// few microseconds, and a sleep in the kernel and the wake-up after it cost tens of them, four
// times a byte with the handshake (on the 16550 model of the tests: 27% of the line's rate
// without, 34% with). An answer that comes behind a byte of this side's waits for the byte's ten
// bit times on the line first: that wait sleeps at once, and so does a wait on slow lines (a USB
// adapter's modem ioctl is a round trip on the bus) and one for a byte.
constexpr int64_t kAnswerSpinUs = 50;

bool spinning_for_answer(const TtyLine* t, bool lines, int64_t now_us) {
    return lines && !t->slow_lines && !t->byte_since_change &&
           now_us - t->wait_began_us < kAnswerSpinUs;
}

// On slow lines the other side's answer to a line change of this side's comes no sooner than one
// read of the lines and one change of its own later, each a round trip on its bus: a read made at
// once would always find the lines as before and cost a round trip of this side's bus for nothing.
// The first read after a change of this side's waits one round trip instead (the read after that
// finds what the second would have: the answer is seen as soon, with half the reads).
void wait_out_answer(TtyLine* t) {
    if (!t->answer_ahead) return;
    t->answer_ahead = false;
    const int64_t left_us = t->changed_at_us + t->line_trip_us - pacer_now_us();
    if (left_us <= 0) return;
    const timespec ts{static_cast<time_t>(left_us / 1000000),
                      static_cast<long>(left_us % 1000000) * 1000};
    nanosleep(&ts, nullptr);
}

void wait_if_spinning(TtyLine* t, bool lines) {
    if (lines && t->slow_lines) wait_out_answer(t);
    const int64_t now = pacer_now_us();
    const bool again = t->last_read_lines == lines && t->last_read_empty &&
                       now - t->last_read_us < kSpinGapUs;
    if (!again) t->wait_began_us = now;
    t->last_read_us = now;
    t->last_read_lines = lines;
    if (again && !spinning_for_answer(t, lines, now)) wait_in_kernel(t, lines, kReadWaitNs);
}

void send_held(TtyLine* t) {
    if (t->held < 0) return;
    const auto byte = static_cast<uint8_t>(std::exchange(t->held, -1));
    t->byte_since_change = true;
    if (!present(t)) return;  // no cable: the byte is lost
    // A full output queue drops the byte, as an overrun of the holding register would.
    check(t, static_cast<int>(write(t->fd.get(), &byte, 1)));
}

uint32_t tty_inputs(void* self) {
    auto* t = static_cast<TtyLine*>(self);
    send_held(t);
    wait_if_spinning(t, true);
    t->last_read_empty = false;
    if (!present(t)) return 0;
    int bits = 0;
    errno = 0;
    const int64_t before_us = t->slow_lines ? pacer_now_us() : 0;
    if (modem->get(t->fd.get(), &bits) != 0) {
        // Lines that cannot be read show the other side as not ready.
        t->inputs_known = false;
        check(t, -1);
        return 0;
    }
    if (t->slow_lines) t->line_trip_us = std::min(t->line_trip_us, pacer_now_us() - before_us);
    uint32_t in = 0;
    if (bits & TIOCM_CTS) in |= kLineCts;
    if (bits & TIOCM_DSR) in |= kLineDsr;
    if (bits & TIOCM_DSR) t->dsr_seen = true;
    if (bits & TIOCM_CD) in |= kLineDcd;
    if (bits & TIOCM_RI) in |= kLineRi;
    t->last_read_empty = t->inputs_known && in == t->inputs;
    t->inputs = in;
    t->inputs_known = true;
    return in;
}

void tty_set_outputs(void* self, uint32_t lines) {
    auto* t = static_cast<TtyLine*>(self);
    const uint32_t changed = lines ^ t->outputs;
    t->outputs = lines;
    if (t->streaming || !present(t)) return;  // a stream's lines are its own until it is left
    int raise = 0;
    int drop = 0;
    if (changed & kLineRts) ((lines & kLineRts) ? raise : drop) |= TIOCM_RTS;
    if (changed & kLineDtr) ((lines & kLineDtr) ? raise : drop) |= TIOCM_DTR;
    if (changed != 0) t->byte_since_change = false;
    if (raise != 0 && !check(t, modem->raise(t->fd.get(), raise))) return;
    if (drop != 0) check(t, modem->drop(t->fd.get(), drop));
    if (changed != 0 && t->slow_lines) {
        t->changed_at_us = pacer_now_us();
        t->answer_ahead = true;
    }
    send_held(t);
}

void tty_set_divisor(void* self, uint16_t divisor) {
    auto* t = static_cast<TtyLine*>(self);
    send_held(t);
    t->baud = tty_baud_for_divisor(divisor);
    if (!present(t)) return;
    termios tio{};
    if (!check(t, tcgetattr(t->fd.get(), &tio))) return;
    const speed_t code = speed_code(t->baud);
    cfsetispeed(&tio, code);
    cfsetospeed(&tio, code);
    check(t, tcsetattr(t->fd.get(), TCSANOW, &tio));
}

// The kernel's output queue stands for the holding register: a byte written goes out on its own.
bool tty_transmit_ready(void*) {
    return true;
}

// A byte goes to the device only with the next access to the port: on a cable a byte takes ten
// bit times to arrive and the RTS drop written right after it arrives first, and the other side
// must see them in that order (it takes the byte and answers while CTS still shows the old level
// otherwise). A write and an ioctl are two system calls, and this process may lose the processor
// between them for longer than a byte's time.
void tty_transmit(void* self, uint8_t byte) {
    auto* t = static_cast<TtyLine*>(self);
    send_held(t);
    t->held = byte;
}

int tty_receive(void* self) {
    auto* t = static_cast<TtyLine*>(self);
    send_held(t);
    wait_if_spinning(t, false);
    const int byte = !t->streaming && present(t) ? read_byte(t) : -1;
    t->last_read_empty = byte < 0;
    return byte;
}

bool tty_block(void* self, int64_t max_ns, bool) {
    auto* t = static_cast<TtyLine*>(self);
    send_held(t);
    if (spinning_for_answer(t, t->last_read_lines, pacer_now_us())) return true;
    wait_in_kernel(t, t->last_read_lines, max_ns);
    return true;
}

void tty_close(void* self) {
    auto* t = static_cast<TtyLine*>(self);
    send_held(t);
    if (t->timer_made) timer_delete(t->timer);
    if (t->fd) {
        restore_speedups(t);
        tcsetattr(t->fd.get(), TCSANOW, &t->saved);
        ioctl(t->fd.get(), TIOCNXCL);
        t->fd.reset();
    }
    release_lock(t->lock);
    delete t;
}

// ---- Streaming ----
//
// Between two tds that agreed on it a block's data goes under hardware flow control: CRTSCTS on,
// so the UART sends only while the other side's RTS is up, and the kernel lowers this side's RTS
// while its receive buffer is full. DTR says "this end is in the stream" (the handshake holds DTR
// low through a transfer): a writer hands bytes to the kernel only while it sees the reader's DTR
// (its DSR), so a reader that never entered (it took the lead for another code) gets nothing and
// the writer stalls, as on the cable. A reader that leaves before the end lowers DTR and RTS; the
// writer, seeing that, drops what waits in its output queue and lowers its own DTR, and the
// reader gives the line back to the handshake once it sees that and the line is quiet, so no
// byte of the block is left to be read as a code. The reader's input is never flushed while a
// code of the handshake can be in it, nor the writer's at all: the reader's answer may be there.
// On a cable without DTR to DSR (DSR never seen up since the port was opened) the writer streams
// at once, and a reader that leaves while the bytes still come holds RTS down until the writer
// has given the stream up.

// The output queue holds at most this much of line time, so a writer's count of bytes taken moves
// well within the caller's stall time also on a slow line.
constexpr int64_t kStreamQueueNs = 400000000;
// A reader cut short waits at most this long for the writer to leave and the line to go quiet.
constexpr int64_t kStreamSettleNs = 2000000000;
// On a cable without DTR to DSR a writer whose bytes were still coming at the leave (they had come
// within kStreamFlowingNs) is out once its stream has stopped (its CTS down) for this long: it
// gives a stream up after a second without a byte taken.
constexpr int64_t kStreamFlowingNs = 200000000;
constexpr int64_t kBlindSettleNs = 1200000000;

int64_t char_ns(const TtyLine* t) {
    return 10 * 1000000000LL / (t->baud > 0 ? t->baud : 9600);
}

// The modem lines now: the TIOCM bits, 0 where they cannot be read, -1 with the line lost.
int stream_lines(TtyLine* t) {
    int bits = 0;
    if (modem->get(t->fd.get(), &bits) == 0) {
        if (bits & TIOCM_DSR) t->dsr_seen = true;
        return bits;
    }
    check(t, -1);
    return t->fd ? 0 : -1;
}

// Sleeps until `ns` have passed or the device hangs up (then lost: false).
bool stream_sleep(TtyLine* t, int64_t ns, short events) {
    if (ns <= 0) return true;
    pollfd p{t->fd.get(), events, 0};
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    if (ppoll(&p, 1, &ts, nullptr) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        errno = EIO;
        lose(t);
        return false;
    }
    return true;
}

// Drives RTS and DTR to what the handshake set (set_outputs) from `now`.
void outputs_back(TtyLine* t, uint32_t now) {
    int raise = 0;
    int drop = 0;
    for (const auto& [line, bit] : {std::pair{kLineRts, TIOCM_RTS}, std::pair{kLineDtr, TIOCM_DTR}}) {
        if ((t->outputs & line) != (now & line)) ((t->outputs & line) ? raise : drop) |= bit;
    }
    if (drop != 0 && !check(t, modem->drop(t->fd.get(), drop))) return;
    if (raise != 0) check(t, modem->raise(t->fd.get(), raise));
}

bool tty_stream_enter(void* self) {
    auto* t = static_cast<TtyLine*>(self);
    send_held(t);
    if (!present(t)) return false;
    termios tio{};
    if (tcgetattr(t->fd.get(), &tio) != 0) {
        check(t, -1);
        return false;
    }
    t->stream_saved = tio;
    tio.c_cflag |= CRTSCTS;
    if (tcsetattr(t->fd.get(), TCSANOW, &tio) != 0) {
        check(t, -1);
        return false;
    }
    if (!check(t, modem->raise(t->fd.get(), TIOCM_DTR))) return false;
    t->streaming = true;
    t->stream_wrote = false;
    t->stream_drained = false;
    t->stream_read = false;
    t->stream_whole = false;
    t->stream_reader_gone = false;
    t->stream_driven = (t->outputs & kLineRts) | kLineDtr;
    t->stream_last_ns = pacer_now_ns();
    return true;
}

size_t tty_stream_write(void* self, const uint8_t* data, size_t n, int64_t deadline_ns,
                        StreamEnd* end) {
    auto* t = static_cast<TtyLine*>(self);
    const int64_t frame = char_ns(t);
    const int64_t cap = std::max<int64_t>(64, kStreamQueueNs / frame);
    size_t done = 0;
    for (;;) {
        const int bits = t->fd ? stream_lines(t) : -1;
        if (bits < 0) {
            *end = StreamEnd::Lost;
            return done;
        }
        // A cable without DTR to DSR: the bytes go at once, paced by RTS alone.
        const bool open = ((bits & TIOCM_DSR) != 0 || !t->dsr_seen) && !t->stream_reader_gone;
        if (!open && t->stream_wrote && !t->stream_reader_gone) {
            // The reader has left: what still waits to go is dropped, and this end is out too.
            tcflush(t->fd.get(), TCOFLUSH);
            t->stream_reader_gone = true;
            t->stream_driven &= ~static_cast<uint32_t>(kLineDtr);
            if (!check(t, modem->drop(t->fd.get(), TIOCM_DTR))) continue;
        }
        int queued = 0;
        if (ioctl(t->fd.get(), TIOCOUTQ, &queued) != 0) {
            if (!check(t, -1)) continue;
            queued = 0;
        }
        if (open && done < n && queued < cap) {
            const auto room = static_cast<size_t>(cap - queued);
            const ssize_t w = write(t->fd.get(), data + done, std::min(n - done, room));
            if (w > 0) {
                done += static_cast<size_t>(w);
                queued += static_cast<int>(w);
                t->stream_wrote = true;
            } else if (w < 0 && !check(t, -1)) {
                continue;
            }
        }
        t->stream_drained = done == n && queued == 0;
        if (t->stream_drained) {
            *end = StreamEnd::Done;
            return done;
        }
        const int64_t now = pacer_now_ns();
        if (now >= deadline_ns) {
            *end = StreamEnd::Deadline;
            return done;
        }
        const int64_t left_ns = deadline_ns - now;
        if (!open && !t->stream_reader_gone) {
            // Until the reader enters: a line change.
            wait_in_kernel(t, true, std::min<int64_t>(left_ns, 50000000));
            continue;
        }
        // Until the queue is down to a quarter (or empty once all is in), or the deadline.
        const int64_t keep = done < n ? cap / 4 : 0;
        int64_t ns = std::max<int64_t>(queued - keep, 1) * frame;
        if (t->stream_reader_gone) ns = left_ns;
        stream_sleep(t, std::min(std::max<int64_t>(ns, 500000), left_ns), 0);
    }
}

// A reader sleeps for the bytes still to come at the line's pace, at most this long: a poll
// would wake with every run of bytes the UART hands over (every 8 at a 16550's trigger level),
// and the kernel's receive buffer (4 KiB, throttled near full) must be read well before it fills.
constexpr int64_t kStreamReadSleepNs = 100000000;
constexpr int64_t kStreamReadSleepBytes = 1500;

size_t tty_stream_read(void* self, uint8_t* data, size_t want, int64_t deadline_ns,
                       StreamEnd* end) {
    auto* t = static_cast<TtyLine*>(self);
    t->stream_read = true;
    size_t got = 0;
    for (;;) {
        if (!t->fd) {
            *end = StreamEnd::Lost;
            return got;
        }
        if (got < want) {
            const ssize_t r = read(t->fd.get(), data + got, want - got);
            if (r > 0) {
                got += static_cast<size_t>(r);
                t->stream_last_ns = pacer_now_ns();
            } else if (r < 0 && !check(t, -1)) {
                continue;
            } else if (r == 0 && !stream_sleep(t, 1, POLLIN)) {
                continue;  // a hung-up terminal reads as the end of a file
            }
        }
        if (got == want) {
            t->stream_whole = true;
            *end = StreamEnd::Done;
            return got;
        }
        const int64_t now = pacer_now_ns();
        if (now >= deadline_ns) {
            *end = StreamEnd::Deadline;
            return got;
        }
        const int64_t frame = char_ns(t);
        const int64_t due = static_cast<int64_t>(want - got) * frame;
        const int64_t ns = std::min({deadline_ns - now, std::max<int64_t>(due, 1000000),
                                     kStreamReadSleepNs, kStreamReadSleepBytes * frame});
        const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        nanosleep(&ts, nullptr);
    }
}

// A reader that leaves before the whole came (an Esc, a writer that stopped): until the writer is
// out (its DTR down) and nothing more comes, what comes dropped.
void settle_cut_stream(TtyLine* t) {
    const int64_t quiet_ns = t->slow_lines ? 40000000 : std::max<int64_t>(5000000, 64 * char_ns(t));
    const int64_t start = pacer_now_ns();
    const bool flowing = start - t->stream_last_ns < kStreamFlowingNs;
    int64_t last = start;
    uint8_t scrap[512];
    for (;;) {
        const int bits = stream_lines(t);
        if (bits < 0) return;
        const int64_t now = pacer_now_ns();
        for (;;) {
            const ssize_t r = read(t->fd.get(), scrap, sizeof scrap);
            if (r > 0) {
                last = now;
                continue;
            }
            if (r < 0 && !check(t, -1)) return;
            break;
        }
        // Without DTR to DSR a writer still sending is out once it has given the stream up.
        const bool out = t->dsr_seen ? (bits & TIOCM_DSR) == 0
                                     : !flowing || now - last >= kBlindSettleNs;
        if ((out && now - last >= quiet_ns) || now - start >= kStreamSettleNs) return;
        if (!stream_sleep(t, std::min(quiet_ns, kStreamSettleNs - (now - start)), POLLIN)) return;
    }
}

void tty_stream_leave(void* self) {
    auto* t = static_cast<TtyLine*>(self);
    if (!t->streaming) return;
    t->streaming = false;
    t->last_read_empty = false;
    t->inputs_known = false;
    if (!t->fd) return;  // lost meanwhile: a new open sets the port up afresh
    uint32_t driven = t->stream_driven;
    if (t->stream_wrote || t->stream_reader_gone) {
        // A writer whose block has all gone drops nothing: a USB adapter may purge its own
        // buffer, which its driver does not count in the queue.
        if (!t->stream_drained) tcflush(t->fd.get(), TCOFLUSH);
        tcsetattr(t->fd.get(), TCSANOW, &t->stream_saved);
    } else if (!t->stream_read) {
        tcsetattr(t->fd.get(), TCSANOW, &t->stream_saved);  // neither wrote nor read
    } else {
        if (!t->stream_whole) {
            // The writer may still be sending: stopped (RTS) and told (DTR) first.
            if (!check(t, modem->drop(t->fd.get(), TIOCM_RTS | TIOCM_DTR))) return;
            driven = 0;
            tcsetattr(t->fd.get(), TCSANOW, &t->stream_saved);
            settle_cut_stream(t);
            if (!t->fd) return;
        } else {
            tcsetattr(t->fd.get(), TCSANOW, &t->stream_saved);
        }
        tcflush(t->fd.get(), TCIFLUSH);
    }
    outputs_back(t, driven);
}

const LineOps kTtyOps = {.inputs = tty_inputs,
                         .set_outputs = tty_set_outputs,
                         .set_divisor = tty_set_divisor,
                         .transmit_ready = tty_transmit_ready,
                         .transmit = tty_transmit,
                         .receive = tty_receive,
                         .close = tty_close,
                         .block = tty_block,
                         .stream_enter = tty_stream_enter,
                         .stream_write = tty_stream_write,
                         .stream_read = tty_stream_read,
                         .stream_leave = tty_stream_leave};

}  // namespace

void set_tty_lock_directory(const char* dir) {
    lock_directory() = dir != nullptr ? dir : "/var/lock";
}

void set_tty_system_directory(const char* dir) {
    system_directory() = dir != nullptr ? dir : "/sys";
}

void set_tty_modem_ops(const TtyModemOps* ops) {
    modem = ops != nullptr ? ops : &kIoctls;
}

int tty_baud_for_divisor(int divisor) {
    if (divisor <= 0) divisor = 1;
    const int wanted = 115200 / divisor;
    int best = kSpeeds[0].baud;
    for (const Speed& s : kSpeeds) {
        if (std::abs(s.baud - wanted) < std::abs(best - wanted)) best = s.baud;
    }
    return best;
}

int tty_line_open(const char* path, Line* out, const char** reason) {
    static char message[300];
    *reason = message;
    auto* t = new TtyLine;
    t->path = path;
    t->replug = Replug(path);
    if (set_up(t, true, message, sizeof message) != 1) {
        delete t;
        return 0;
    }
    out->ops = &kTtyOps;
    out->self = t;
    *reason = "";
    return 1;
}

bool tty_line_is(const Line& line) {
    return line.ops == &kTtyOps;
}

uint32_t tty_line_losses(const Line& line) {
    if (line.ops != &kTtyOps) return 0;
    return static_cast<const TtyLine*>(line.self)->replug.losses();
}

bool tty_line_present(const Line& line) {
    if (line.ops != &kTtyOps) return true;
    return present(static_cast<TtyLine*>(line.self));
}

}  // namespace td
