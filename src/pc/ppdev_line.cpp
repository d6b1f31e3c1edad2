/*
 * Presents a Linux ppdev device as a Line. ppdev_line_open claims the port and hands out a heap
 * PpdevLine together with a table of callbacks; each callback casts self back to reach the
 * descriptor. ppdev_close ends the line: it releases the port, closes the descriptor and frees the
 * object, so the Line must not be used afterwards.
 */
#include "pc/ppdev_line.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/parallel_port.h"

namespace td {

namespace {

struct PpdevLine {
    int fd;
};

uint32_t ppdev_inputs(void* self) {
    auto* p = static_cast<PpdevLine*>(self);
    unsigned char status = 0;
    // On a failed read status holds nothing from the port, so kLineStatusMask is returned
    // directly, without the conversion.
    if (ioctl(p->fd, PPRSTATUS, &status) != 0) return kLineStatusMask;
    return parallel_lines_from_status(status);
}

void ppdev_set_outputs(void* self, uint32_t lines) {
    auto* p = static_cast<PpdevLine*>(self);
    unsigned char data = static_cast<unsigned char>(lines & kLineDataMask);
    ioctl(p->fd, PPWDATA, &data);
}

void ppdev_close(void* self) {
    auto* p = static_cast<PpdevLine*>(self);
    ioctl(p->fd, PPRELEASE);
    close(p->fd);
    delete p;
}

const LineOps kPpdevOps = {ppdev_inputs, ppdev_set_outputs, nullptr,    nullptr,
                           nullptr,      nullptr,           ppdev_close};

}  // namespace

int ppdev_line_open(const char* path, Line* out, const char** reason) {
    // Shared by all calls: a reason must be read before the next open overwrites it.
    static char message[200];
    *reason = message;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::snprintf(message, sizeof message, "%s", std::strerror(errno));
        return 0;
    }
    if (ioctl(fd, PPCLAIM) != 0) {
        std::snprintf(message, sizeof message, "cannot be claimed as a ppdev port (%s)",
                      std::strerror(errno));
        // Closed only after the message is formatted, since close may change errno.
        close(fd);
        return 0;
    }
    int mode = IEEE1284_MODE_COMPAT;
    ioctl(fd, PPSETMODE, &mode);
    out->ops = &kPpdevOps;
    out->self = new PpdevLine{fd};
    *reason = "";
    return 1;
}

}  // namespace td
