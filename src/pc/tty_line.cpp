#include "pc/tty_line.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace td {

namespace {

struct TtyLine {
    int fd;
    termios saved;
    uint32_t outputs;
    std::string lock;  // the lock file this line holds, "" for none
};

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

// Serial lock files: LCK..NAME in the lock directory, holding the holder's pid as ten ASCII
// characters and a newline, as other serial programs write and honour them.
std::string& lock_directory() {
    static std::string dir = "/var/lock";
    return dir;
}

// The lock files this process holds, removed at exit as well as when their lines close.
std::vector<std::string>& held_locks() {
    static auto* locks = new std::vector<std::string>;  // never destroyed: used at exit
    return *locks;
}

// The lock file of a device: its name under /dev (subdirectories joined by '_'), so each name of
// the device (a link under /dev/serial) finds the same lock.
std::string lock_path(const char* device) {
    char* resolved = realpath(device, nullptr);
    std::string name = resolved != nullptr ? resolved : device;
    std::free(resolved);
    name = name.rfind("/dev/", 0) == 0 ? name.substr(5) : name.substr(name.rfind('/') + 1);
    std::replace(name.begin(), name.end(), '/', '_');
    return lock_directory() + "/LCK.." + name;
}

// The pid a lock file names: 0 when there is no lock, -1 when it cannot be read as one (ASCII, or
// the four binary bytes of older programs).
int lock_holder(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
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
    auto& held = held_locks();
    held.erase(std::remove(held.begin(), held.end(), path), held.end());
}

void release_locks_at_exit() {
    for (const std::string& path : held_locks()) {
        if (lock_holder(path) == getpid()) unlink(path.c_str());
    }
}

// Takes the lock of `device`: true with the lock file in `held` ("" when the lock directory
// cannot be written: the line goes on with its exclusive open alone), false with the reason when
// a live process holds the lock.
bool take_lock(const char* device, std::string& held, char* message, size_t size) {
    held.clear();
    const std::string path = lock_path(device);
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    // The pid is written to a file of our own first and linked to the lock's name, so no other
    // program ever reads a lock file half written.
    const std::string mine = lock_directory() + "/LTMP." + std::to_string(getpid());
    const int fd = open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    const bool written =
        fd >= 0 && write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    if (fd >= 0) close(fd);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (written && link(mine.c_str(), path.c_str()) == 0) {
            held = path;
            break;
        }
        const int holder = lock_holder(path);
        if (holder == 0 && !written) break;  // no lock, and none can be made
        if (holder == 0) continue;           // gone in between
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
        unlink(path.c_str());  // its process is gone
    }
    unlink(mine.c_str());
    if (!held.empty()) {
        static const bool registered = std::atexit(release_locks_at_exit) == 0;
        (void)registered;
        held_locks().push_back(held);
    }
    return true;
}

speed_t speed_code(int baud) {
    for (const Speed& s : kSpeeds) {
        if (s.baud == baud) return s.code;
    }
    return B9600;
}

uint32_t tty_inputs(void* self) {
    auto* t = static_cast<TtyLine*>(self);
    int bits = 0;
    if (modem->get(t->fd, &bits) != 0) return 0;
    uint32_t in = 0;
    if (bits & TIOCM_CTS) in |= kLineCts;
    if (bits & TIOCM_DSR) in |= kLineDsr;
    if (bits & TIOCM_CD) in |= kLineDcd;
    if (bits & TIOCM_RI) in |= kLineRi;
    return in;
}

void tty_set_outputs(void* self, uint32_t lines) {
    auto* t = static_cast<TtyLine*>(self);
    const uint32_t changed = lines ^ t->outputs;
    int raise = 0;
    int drop = 0;
    if (changed & kLineRts) ((lines & kLineRts) ? raise : drop) |= TIOCM_RTS;
    if (changed & kLineDtr) ((lines & kLineDtr) ? raise : drop) |= TIOCM_DTR;
    if (raise != 0) modem->raise(t->fd, raise);
    if (drop != 0) modem->drop(t->fd, drop);
    t->outputs = lines;
}

void tty_set_divisor(void* self, uint16_t divisor) {
    auto* t = static_cast<TtyLine*>(self);
    termios tio{};
    if (tcgetattr(t->fd, &tio) != 0) return;
    const speed_t code = speed_code(tty_baud_for_divisor(divisor));
    cfsetispeed(&tio, code);
    cfsetospeed(&tio, code);
    tcsetattr(t->fd, TCSANOW, &tio);
}

// The kernel's output queue stands for the holding register: a byte written goes out on its own.
bool tty_transmit_ready(void*) {
    return true;
}

void tty_transmit(void* self, uint8_t byte) {
    auto* t = static_cast<TtyLine*>(self);
    if (write(t->fd, &byte, 1) != 1) {
        // A full output queue drops the byte, as an overrun of the holding register would.
    }
}

int tty_receive(void* self) {
    auto* t = static_cast<TtyLine*>(self);
    uint8_t byte = 0;
    return read(t->fd, &byte, 1) == 1 ? byte : -1;
}

void tty_close(void* self) {
    auto* t = static_cast<TtyLine*>(self);
    tcsetattr(t->fd, TCSANOW, &t->saved);
    ioctl(t->fd, TIOCNXCL);
    close(t->fd);
    release_lock(t->lock);
    delete t;
}

const LineOps kTtyOps = {tty_inputs,   tty_set_outputs, tty_set_divisor, tty_transmit_ready,
                         tty_transmit, tty_receive,     tty_close};

}  // namespace

void set_tty_lock_directory(const char* dir) {
    lock_directory() = dir != nullptr ? dir : "/var/lock";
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
    static char message[200];
    *reason = message;
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::snprintf(message, sizeof message, "%s",
                      errno == EBUSY ? "in use by another program (opened exclusively)"
                                     : std::strerror(errno));
        return 0;
    }
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
        std::snprintf(message, sizeof message, "not a serial port");
        close(fd);
        return 0;
    }
    // Ours alone: the lock that other serial programs honour, and no second open of the device.
    std::string lock;
    if (!take_lock(path, lock, message, sizeof message)) {
        close(fd);
        return 0;
    }
    const auto refuse = [&] {
        close(fd);
        release_lock(lock);
        return 0;
    };
    if (ioctl(fd, TIOCEXCL) != 0) {
        std::snprintf(message, sizeof message, "cannot be opened exclusively (%s)",
                      std::strerror(errno));
        return refuse();
    }
    int bits = 0;
    if (modem->get(fd, &bits) != 0) {
        std::snprintf(message, sizeof message, "its modem lines cannot be read (%s)",
                      std::strerror(errno));
        ioctl(fd, TIOCNXCL);
        return refuse();
    }
    termios tio = saved;
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        std::snprintf(message, sizeof message, "cannot be set to raw 8N1 (%s)",
                      std::strerror(errno));
        ioctl(fd, TIOCNXCL);
        return refuse();
    }
    tcflush(fd, TCIOFLUSH);
    auto* t = new TtyLine{fd, saved, 0, lock};
    modem->drop(fd, TIOCM_RTS | TIOCM_DTR);
    out->ops = &kTtyOps;
    out->self = t;
    *reason = "";
    return 1;
}

}  // namespace td
