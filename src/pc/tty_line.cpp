#include "pc/tty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace td {

namespace {

struct TtyLine {
    int fd;
    termios saved;
    uint32_t outputs;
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
    close(t->fd);
    delete t;
}

const LineOps kTtyOps = {tty_inputs,   tty_set_outputs, tty_set_divisor, tty_transmit_ready,
                         tty_transmit, tty_receive,     tty_close};

}  // namespace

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
        std::snprintf(message, sizeof message, "%s", std::strerror(errno));
        return 0;
    }
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
        std::snprintf(message, sizeof message, "not a serial port");
        close(fd);
        return 0;
    }
    int bits = 0;
    if (modem->get(fd, &bits) != 0) {
        std::snprintf(message, sizeof message, "its modem lines cannot be read (%s)",
                      std::strerror(errno));
        close(fd);
        return 0;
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
        close(fd);
        return 0;
    }
    tcflush(fd, TCIOFLUSH);
    auto* t = new TtyLine{fd, saved, 0};
    modem->drop(fd, TIOCM_RTS | TIOCM_DTR);
    out->ops = &kTtyOps;
    out->self = t;
    *reason = "";
    return 1;
}

}  // namespace td
