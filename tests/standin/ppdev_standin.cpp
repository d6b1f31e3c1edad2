// The LD_PRELOAD library of the ppdev stand-in (ppdev_standin.h): open, ioctl and close of the
// two port paths under $TD_PPDEV_STANDIN are answered as Linux ppdev answers them (a descriptor
// that registers its device at the first PPCLAIM, the claim that blocks, the ioctls that need the
// claim and the EINVAL without it); every other path and descriptor goes to the C library. Built
// with -U_FORTIFY_SOURCE: the C library's checked open would stand in the way of this one.
#include <dlfcn.h>
#include <linux/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdarg>
#include <cstdlib>

#include "standin/ppdev_standin.h"

namespace {

using td::standin::Cable;
using td::standin::Port;

using OpenFn = int (*)(const char*, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using CloseFn = int (*)(int);

// RTLD_NEXT looks up the name in the libraries after this one. A plain lookup could find the
// wrappers below, which would then call themselves without end.
template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int real_open(const char* path, int flags, mode_t mode) {
    static const OpenFn fn = next<OpenFn>("open");
    return fn(path, flags, mode);
}

struct Config {
    std::string dir;  // empty: no stand-in in this process
    int64_t cost_ns = 0;
    Cable* cable = nullptr;
};

// The environment is read once, at the first call, so later changes to the variables have no
// effect in this process. A cost that is not a number becomes 0, which spend() skips.
Config& config() {
    static Config c = [] {
        Config made;
        const char* dir = std::getenv("TD_PPDEV_STANDIN");
        if (dir != nullptr && dir[0] != '\0') made.dir = dir;
        if (const char* cost = std::getenv("TD_PPDEV_STANDIN_COST_NS")) {
            made.cost_ns = std::strtoll(cost, nullptr, 10);
        }
        return made;
    }();
    return c;
}

// What the stand-in knows of one open descriptor of a port (ppdev's struct pp_struct).
struct Open {
    bool used;
    // Index into Cable::port, 0 for parport-a and 1 for parport-b.
    int end;
    // Set by the first successful registration and kept through PPRELEASE; it ends when the
    // descriptor is closed.
    bool registered;
    bool exclusive;
    bool claimed;
    int mode;
    int phase;
    int flags;
};
// The table is indexed by descriptor number, so open_port refuses a port whose descriptor would be
// 4096 or higher.
constexpr int kMaxFds = 4096;
Open opens[kMaxFds];

Open* tracked(int fd) {
    return fd >= 0 && fd < kMaxFds && opens[fd].used ? &opens[fd] : nullptr;
}

// Holders and devices are recorded by process id, which lets other processes notice that one has
// died. It is asked for anew each time, so a forked child uses its own.
uint32_t my_pid() {
    return static_cast<uint32_t>(getpid());
}

// The port access itself: the processor waits for the bus.
void spend(int64_t ns) {
    if (ns <= 0) return;
    const int64_t until = td::standin::now_ns() + ns;
    while (td::standin::now_ns() < until) {
    }
}

int fail(int error) {
    errno = error;
    return -1;
}

// Checks the device node first, then maps the cable once per process, then tests for an unplugged
// port. The descriptor returned is a real one, open on the cable file, so the kernel keeps its
// number reserved until close.
int open_port(const char* path, int end, int flags) {
    Config& c = config();
    struct stat st {};
    if (stat(path, &st) != 0) return -1;  // no device node: its errno
    // The open and close inside map_cable can pass through the wrappers below. That does not
    // recurse, because the cable file is neither port path and goes on to the C library.
    if (c.cable == nullptr) c.cable = td::standin::map_cable(c.dir);
    if (c.cable == nullptr) return fail(EIO);
    if (const int gone = c.cable->port[end].gone_errno.load(); gone != 0) return fail(gone);
    const int fd = real_open(td::standin::cable_file(c.dir).c_str(), O_RDWR | (flags & O_CLOEXEC),
                             0);
    if (fd < 0) return -1;
    if (fd >= kMaxFds) {
        next<CloseFn>("close")(fd);
        // errno is set after the close, which could otherwise overwrite it.
        return fail(EMFILE);
    }
    opens[fd] = Open{true, end, false, false, false, IEEE1284_MODE_COMPAT, 0, 0};
    return fd;
}

// Requests that need no claim are answered by the first switch, the rest by the second. An unknown
// request therefore gets EINVAL without the claim and ENOTTY with it.
int answer(Open& o, unsigned long request, void* arg) {
    Config& c = config();
    Cable& cable = *c.cable;
    Port& p = cable.port[o.end];
    // An unplugged port fails before the cost is spent and before the ioctl is counted.
    if (const int gone = p.gone_errno.load(); gone != 0) return fail(gone);
    spend(c.cost_ns);
    p.ioctls.fetch_add(1, std::memory_order_relaxed);
    // What ppdev answers without the claim.
    switch (request) {
        case PPCLAIM: {
            if (o.claimed) return fail(EINVAL);
            if (!o.registered) {
                // A refused registration leaves the descriptor unregistered, so a later PPCLAIM
                // tries again.
                if (!td::standin::register_device(c.dir, cable, o.end, my_pid(), o.exclusive)) {
                    return fail(ENXIO);
                }
                o.registered = true;
            }
            // May block. If a signal ends the wait, the descriptor stays registered but unclaimed,
            // and a repeated PPCLAIM goes straight to the claim.
            if (const int r = td::standin::claim(p, my_pid()); r != 0) return fail(r);
            o.claimed = true;
            return 0;
        }
        case PPEXCL:
            // Exclusiveness is fixed at registration: asking again succeeds if it was already
            // granted and fails otherwise.
            if (o.registered) return o.exclusive ? 0 : fail(EINVAL);
            o.exclusive = true;
            return 0;
        case PPSETMODE:
            o.mode = *static_cast<int*>(arg);
            o.phase = 0;
            return 0;
        case PPGETMODE:
            *static_cast<int*>(arg) = o.mode;
            return 0;
        case PPSETPHASE:
            o.phase = *static_cast<int*>(arg);
            return 0;
        case PPGETPHASE:
            *static_cast<int*>(arg) = o.phase;
            return 0;
        case PPGETMODES:
            *static_cast<unsigned*>(arg) = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
            return 0;
        case PPSETFLAGS:
            o.flags = *static_cast<int*>(arg) & PP_FLAGMASK;
            return 0;
        case PPGETFLAGS:
            *static_cast<int*>(arg) = o.flags;
            return 0;
        default:
            break;
    }
    if (!o.claimed) return fail(EINVAL);
    switch (request) {
        case PPRSTATUS:
            *static_cast<unsigned char*>(arg) = td::standin::status_of(cable, o.end);
            return 0;
        // With direction bit 5 set the latch does not drive the lines, so they read as floating
        // high whatever was last written.
        case PPRDATA:
            *static_cast<unsigned char*>(arg) =
                (p.control.load() & 0x20) != 0 ? 0xFF : static_cast<unsigned char>(p.data.load());
            return 0;
        case PPWDATA:
            td::standin::write_data(cable, o.end, *static_cast<unsigned char*>(arg));
            p.data_writes.fetch_add(1, std::memory_order_relaxed);
            return 0;
        case PPRCONTROL:
            *static_cast<unsigned char*>(arg) = static_cast<unsigned char>(p.control.load() & 0x0F);
            return 0;
        case PPWCONTROL: {
            // parport_pc takes bits 0-3 (and bit 5 as a data direction, with a complaint).
            const unsigned v = *static_cast<unsigned char*>(arg);
            // Bit 5 can be set here but not cleared: with control 0x20, writing 0x0C gives 0x2C.
            // PPDATADIR with 0 clears it.
            p.control.store((p.control.load() & 0x20) | (v & 0x20) | (v & 0x0F));
            return 0;
        }
        case PPFCONTROL: {
            const auto* frob = static_cast<ppdev_frob_struct*>(arg);
            const unsigned mask = frob->mask & 0x0F;
            // Changes only the masked bits among 0 to 3 and keeps the direction bit: control 0x2C
            // with mask 0x04 and value 0 becomes 0x28.
            p.control.store((p.control.load() & ~mask) | (frob->val & mask));
            return 0;
        }
        case PPDATADIR:
            if (*static_cast<int*>(arg) != 0) {
                p.control.fetch_or(0x20);
            } else {
                p.control.fetch_and(~0x20u);
            }
            return 0;
        case PPNEGOT:
            // Compatibility mode needs no peer; a transfer cable answers no IEEE 1284
            // negotiation, and parport_negotiate's -1 reaches the caller as it is.
            if (*static_cast<int*>(arg) == IEEE1284_MODE_COMPAT) return 0;
            return fail(EPERM);
        case PPRELEASE:
            td::standin::release(p, my_pid());
            o.claimed = false;
            return 0;
        case PPYIELD:
            // With nobody waiting the claim is kept. Otherwise claimed is cleared before the
            // second claim, so an interrupted wait does not leave the descriptor marked as holder.
            if (p.waiters.load() == 0) return 0;
            td::standin::release(p, my_pid());
            o.claimed = false;
            if (const int r = td::standin::claim(p, my_pid()); r != 0) return fail(r);
            o.claimed = true;
            return 0;
        case PPCLRIRQ:
            *static_cast<int*>(arg) = 0;
            return 0;
        case PPWCTLONIRQ:
        case PPSETTIME:
            return 0;
        case PPGETTIME:
            std::memset(arg, 0, sizeof(struct timeval));
            return 0;
        default:
            return fail(ENOTTY);
    }
}

// Gives up the claim before the registration, then clears the entry so that a reused descriptor
// number is not taken for a port.
void forget(int fd) {
    Open& o = opens[fd];
    Config& c = config();
    if (o.claimed) td::standin::release(c.cable->port[o.end], my_pid());
    if (o.registered) td::standin::unregister_device(c.dir, *c.cable, o.end, my_pid());
    o = Open{};
}

// Paths are compared as text, so only the exact spelling under the configured directory is
// answered here.
int open_any(const char* path, int flags, mode_t mode) {
    const Config& c = config();
    const int end = c.dir.empty() || path == nullptr ? -1 : td::standin::end_of(c.dir.c_str(), path);
    if (end < 0) return real_open(path, flags, mode);
    return open_port(path, end, flags);
}

mode_t mode_arg(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_arg(flags, args);
    va_end(args);
    return open_any(path, flags, mode);
}

// Programs built for large files call this name instead of open, so it needs the same answer.
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_arg(flags, args);
    va_end(args);
    return open_any(path, flags, mode);
}

// The C library's fortified headers call this for an open without a mode argument, hence the 0.
int __open_2(const char* path, int flags) {
    return open_any(path, flags, 0);
}

int __open64_2(const char* path, int flags) {
    return open_any(path, flags, 0);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    // Requests on a tracked descriptor never reach the kernel, which would see only an ordinary
    // file.
    if (Open* o = tracked(fd)) return answer(*o, request, arg);
    static const IoctlFn fn = next<IoctlFn>("ioctl");
    return fn(fd, request, arg);
}

int close(int fd) {
    // The entry is dropped while the number is still in use; after the real close another thread
    // could get the same number, and its new entry would be wiped.
    if (tracked(fd) != nullptr) forget(fd);
    static const CloseFn fn = next<CloseFn>("close");
    return fn(fd);
}

}  // extern "C"
