// The modem lines of the serial stand-in, preloaded into a td under test: opens of a stand-in
// device go to the pseudo-terminal behind it, and the modem ioctls on its descriptors are answered
// from the shared record as a null-modem cable would (RTS to the other's CTS, DTR to the other's
// DSR and DCD), with a UART's open-time raise of RTS and DTR, TIOCMIWAIT, TIOCGICOUNT,
// TIOCGSERIAL/TIOCSSERIAL, the cost of a USB adapter's modem ioctl, and EIO once the device has
// been unplugged. The output queue is the stand-in's (it holds a td's bytes while its flow
// control stops them): TIOCOUTQ counts what it holds, tcflush of the output drops it. Everything
// else goes to the pseudo-terminal.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin/serial_record.h"

using td::standin::EndRecord;
using td::standin::Record;

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using CloseFn = int (*)(int);

Record* record() {
    static Record* r = [] () -> Record* {
        const char* path = std::getenv(td::standin::kRecordVariable);
        if (path == nullptr) return nullptr;
        const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC));
        if (fd < 0) return nullptr;
        void* p = mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        syscall(SYS_close, fd);
        if (p == MAP_FAILED) return nullptr;
        auto* rec = static_cast<Record*>(p);
        return rec->magic == td::standin::kRecordMagic ? rec : nullptr;
    }();
    return r;
}

// The stand-in descriptors of this process: the end and the generation they were opened in.
constexpr int kMaxFds = 1024;
// All zero until a stand-in device is opened on the descriptor (so also before this library's
// constructors have run: the sanitizers' runtime reads and writes files that early).
struct Tracked {
    bool used;
    int end;
    uint32_t generation;
    bool dropped_once;
    int last_read;  // the lines as the last TIOCMGET saw them; -1 before the first
};
Tracked tracked[kMaxFds];

Tracked* tracked_fd(int fd) {
    if (fd < 0 || fd >= kMaxFds || !tracked[fd].used) return nullptr;
    return &tracked[fd];
}

void futex_wake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, 0x7FFFFFFF, nullptr,
            nullptr, 0);
}

// Waits while `word` holds `value`, at most `ns` (0: no limit); false on a signal.
bool futex_wait(std::atomic<uint32_t>& word, uint32_t value, int64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const long rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, value,
                            ns > 0 ? &ts : nullptr, nullptr, 0);
    return !(rc != 0 && errno == EINTR);
}

void cost(const EndRecord& e) {
    if (e.ioctl_cost_us == 0) return;
    timespec ts{0, static_cast<long>(e.ioctl_cost_us) * 1000};
    nanosleep(&ts, nullptr);
}

int64_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// What end `i` sees of the cable: its own outputs and the other's, crossed.
int visible_bits(const Record& r, int i) {
    const uint32_t own = r.end[i].outputs.load();
    const uint32_t other = r.end[1 - i].outputs.load();
    int bits = static_cast<int>(own & (TIOCM_RTS | TIOCM_DTR));
    if (other & TIOCM_RTS) bits |= TIOCM_CTS;
    if ((other & TIOCM_DTR) && r.end[i].dsr_unwired == 0) bits |= TIOCM_DSR | TIOCM_CD;
    return bits;
}

// Drives end `i`'s outputs; the other end sees the change.
void drive(Record& r, int i, uint32_t outputs) {
    EndRecord& e = r.end[i];
    EndRecord& other = r.end[1 - i];
    const uint32_t old = e.outputs.exchange(outputs & (TIOCM_RTS | TIOCM_DTR));
    const uint32_t changed = old ^ outputs;
    if ((changed & (TIOCM_RTS | TIOCM_DTR)) == 0) return;
    if (changed & TIOCM_RTS) other.icount_cts.fetch_add(1);
    if (changed & TIOCM_DTR) {
        other.icount_dsr.fetch_add(1);
        other.icount_dcd.fetch_add(1);
    }
    other.seen.fetch_add(1);
    futex_wake(other.seen);
}

bool gone(const Record& r, const Tracked& t) {
    return r.end[t.end].generation.load() != t.generation || r.end[t.end].plugged.load() == 0;
}

IoctlFn real_ioctl() {
    static auto fn = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    return fn;
}

int fail(int error) {
    errno = error;
    return -1;
}

// A line for each modem call, to the file TD_SHIM_LOG names (looking into a failure).
void trace_call(int end, const char* what, int a, int b) {
    static const int fd = [] {
        const char* path = std::getenv("TD_SHIM_LOG");
        return path != nullptr ? static_cast<int>(syscall(SYS_openat, AT_FDCWD, path,
                                                          O_WRONLY | O_APPEND | O_CREAT, 0600))
                               : -1;
    }();
    if (fd < 0) return;
    char text[128];
    const int n = std::snprintf(text, sizeof text, "%lld %d %d %s %x %x\n",
                                static_cast<long long>(now_us()), static_cast<int>(getpid()), end,
                                what, a, b);
    syscall(SYS_write, fd, text, n);
}

// TIOCMIWAIT: until one of the `mask` lines changes (EIO once unplugged). A change since the
// last TIOCMGET ends it at once, as a UART's delta bits do. A USB adapter reports line changes
// at its latency-timer ticks.
int modem_wait(Record& r, const Tracked& t, int mask) {
    EndRecord& e = r.end[t.end];
    e.miwaits.fetch_add(1);
    const int start = (t.last_read >= 0 ? t.last_read : visible_bits(r, t.end)) & mask;
    const uint32_t counts = e.icount_cts.load() + e.icount_dsr.load() * 7;
    for (;;) {
        const uint32_t word = e.seen.load();
        if (gone(r, t)) return fail(EIO);
        const int now = visible_bits(r, t.end) & mask;
        const uint32_t counts_now = e.icount_cts.load() + e.icount_dsr.load() * 7;
        if (now != start || counts_now != counts) break;
        if (!futex_wait(e.seen, word, 0)) return fail(EINTR);
    }
    if (const uint32_t tick = td::standin::status_tick(e); tick != 0) {
        const int64_t at = now_us();
        const int64_t next = (at / tick + 1) * tick;
        timespec ts{static_cast<time_t>((next - at) / 1000000),
                    static_cast<long>((next - at) % 1000000) * 1000};
        nanosleep(&ts, nullptr);
    }
    return 0;
}

int standin_ioctl(Record& r, int fd, Tracked& t, unsigned long request, void* arg) {
    EndRecord& e = r.end[t.end];
    // Each of these is a system call on a real port: one that costs about as much goes in.
    if (request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET ||
        request == TIOCGICOUNT) {
        int queued = 0;
        real_ioctl()(fd, TIOCOUTQ, &queued);
    }
    switch (request) {
        case TIOCMGET: {
            e.tiocmget.fetch_add(1);
            e.modem_ioctls.fetch_add(1);
            cost(e);
            if (gone(r, t)) return fail(EIO);
            const int bits = visible_bits(r, t.end);
            if (bits & TIOCM_CTS) {
                r.end[t.end].cts_high_reads.fetch_add(1);
                futex_wake(r.end[t.end].cts_high_reads);
            }
            *static_cast<int*>(arg) = bits;
            t.last_read = bits;
            trace_call(t.end, "GET", bits, 0);
            return 0;
        }
        case TIOCMBIS:
        case TIOCMBIC:
        case TIOCMSET: {
            e.modem_ioctls.fetch_add(1);
            cost(e);
            if (gone(r, t)) return fail(EIO);
            const uint32_t bits = static_cast<uint32_t>(*static_cast<int*>(arg));
            uint32_t out = e.outputs.load();
            if (request == TIOCMBIS) out |= bits;
            if (request == TIOCMBIC) out &= ~bits;
            if (request == TIOCMSET) out = bits;
            const bool drop = (e.outputs.load() & ~out & (TIOCM_RTS | TIOCM_DTR)) != 0;
            if (drop && !t.dropped_once && e.hold_first_drop.load() != 0) {
                // Until the other end has seen the raise of the open and acted on it (dropped
                // its RTS: a byte given), or has gone on looking at it (three reads).
                EndRecord& other = r.end[1 - t.end];
                const uint32_t before = other.cts_high_reads.load();
                e.drop_held.store(1);
                for (;;) {
                    const uint32_t reads = other.cts_high_reads.load();
                    if (gone(r, t) || reads >= before + 3) break;
                    if (reads > before && (other.outputs.load() & TIOCM_RTS) == 0) break;
                    futex_wait(other.cts_high_reads, reads, 1000000);
                }
                e.drop_held.store(0);
            }
            if (drop) t.dropped_once = true;
            drive(r, t.end, out);
            trace_call(t.end, request == TIOCMBIS ? "BIS" : request == TIOCMBIC ? "BIC" : "SET",
                       static_cast<int>(bits), static_cast<int>(e.outputs.load()));
            return 0;
        }
        case TIOCMIWAIT: {
            const int rc = modem_wait(r, t, static_cast<int>(reinterpret_cast<intptr_t>(arg)));
            trace_call(t.end, "MIWAIT", rc, rc != 0 ? errno : 0);
            return rc;
        }
        case TIOCOUTQ: {
            if (gone(r, t)) return fail(EIO);
            *static_cast<int*>(arg) = static_cast<int>(td::standin::output_queued(e));
            return 0;
        }
        case TIOCGICOUNT: {
            if (gone(r, t)) return fail(EIO);
            auto* c = static_cast<serial_icounter_struct*>(arg);
            std::memset(c, 0, sizeof *c);
            c->cts = static_cast<int>(e.icount_cts.load());
            c->dsr = static_cast<int>(e.icount_dsr.load());
            c->dcd = static_cast<int>(e.icount_dcd.load());
            return 0;
        }
        case TIOCGSERIAL: {
            if (gone(r, t)) return fail(EIO);
            auto* s = static_cast<serial_struct*>(arg);
            std::memset(s, 0, sizeof *s);
            s->type = static_cast<int>(e.uart_type);
            s->line = t.end;
            s->flags = static_cast<int>(e.serial_flags.load());
            s->xmit_fifo_size = 16;
            s->baud_base = 115200;
            return 0;
        }
        case TIOCSSERIAL: {
            if (gone(r, t)) return fail(EIO);
            e.serial_flags.store(static_cast<uint32_t>(static_cast<serial_struct*>(arg)->flags));
            return 0;
        }
        default:
            return real_ioctl()(fd, request, arg);
    }
}

// Opens the pseudo-terminal behind a stand-in device, raising RTS and DTR as a UART's open does
// (unless the line speed is 0).
int open_standin(const char* path, int flags) {
    Record* r = record();
    if (r == nullptr) return fail(ENOENT);
    for (int i = 0; i < 2; ++i) {
        EndRecord& e = r->end[i];
        if (std::strcmp(e.device, path) != 0) continue;
        const uint32_t generation = e.generation.load();
        if (e.plugged.load() == 0 || e.slave[0] == '\0') return fail(ENOENT);
        char slave[sizeof e.slave];
        std::memcpy(slave, e.slave, sizeof slave);
        slave[sizeof slave - 1] = '\0';
        const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, slave, flags, 0));
        if (fd < 0) return -1;
        if (fd >= kMaxFds || e.generation.load() != generation) {
            syscall(SYS_close, fd);
            return fail(ENOENT);
        }
        tracked[fd] = Tracked{true, i, generation, false, -1};
        termios tio{};
        if (real_ioctl()(fd, TCGETS, &tio) == 0 && cfgetospeed(&tio) != B0) {
            drive(*r, i, e.outputs.load() | TIOCM_RTS | TIOCM_DTR);
        }
        e.open_fds.fetch_add(1);
        e.opens.fetch_add(1);
        futex_wake(e.opens);
        return fd;
    }
    return fail(ENOENT);
}

bool is_standin(const char* path) {
    return path != nullptr &&
           std::strncmp(path, td::standin::kDevicePrefix, sizeof td::standin::kDevicePrefix - 1) == 0;
}

int mode_of(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, int) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = mode_of(flags, ap);
    va_end(ap);
    if (is_standin(path)) return open_standin(path, flags);
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = mode_of(flags, ap);
    va_end(ap);
    if (is_standin(path)) return open_standin(path, flags);
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int __open_2(const char* path, int flags) {
    if (is_standin(path)) return open_standin(path, flags);
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, 0));
}

int __open64_2(const char* path, int flags) {
    return __open_2(path, flags);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    Tracked* t = tracked_fd(fd);
    Record* r = t != nullptr ? record() : nullptr;
    if (r == nullptr) return real_ioctl()(fd, request, arg);
    return standin_ioctl(*r, fd, *t, request, arg);
}

ssize_t write(int fd, const void* buffer, size_t n) {
    const long rc = syscall(SYS_write, fd, buffer, n);
    if (Tracked* t = tracked_fd(fd); t != nullptr && rc > 0) {
        if (Record* r = record(); r != nullptr && !gone(*r, *t))
            r->end[t->end].written.fetch_add(static_cast<uint32_t>(rc));
        trace_call(t->end, "W", *static_cast<const unsigned char*>(buffer), static_cast<int>(rc));
    }
    return rc;
}

// A flush of the output queue drops what the stand-in still holds of this end's bytes: all that
// were written before it. The pseudo-terminal's own output is left alone: the stand-in numbers
// the bytes as it reads them, and a byte the kernel dropped unread would shift the count.
int tcflush(int fd, int queue) {
    if (Tracked* t = tracked_fd(fd); t != nullptr && (queue == TCOFLUSH || queue == TCIOFLUSH)) {
        if (Record* r = record(); r != nullptr) {
            EndRecord& e = r->end[t->end];
            e.flushed_to.store(e.written.load());
            trace_call(t->end, "OFLUSH", static_cast<int>(e.written.load()), 0);
        }
        if (queue == TCOFLUSH) return 0;
        queue = TCIFLUSH;
    }
    return static_cast<int>(syscall(SYS_ioctl, fd, TCFLSH, queue));
}

ssize_t read(int fd, void* buffer, size_t n) {
    const long rc = syscall(SYS_read, fd, buffer, n);
    if (Tracked* t = tracked_fd(fd); t != nullptr && rc > 0)
        trace_call(t->end, "R", *static_cast<const unsigned char*>(buffer), static_cast<int>(rc));
    return rc;
}

int close(int fd) {
    if (Tracked* t = tracked_fd(fd); t != nullptr) {
        if (Record* r = record(); r != nullptr) {
            EndRecord& e = r->end[t->end];
            termios tio{};
            const bool hupcl = real_ioctl()(fd, TCGETS, &tio) == 0 && (tio.c_cflag & HUPCL) != 0;
            if (e.open_fds.fetch_sub(1) == 1 && hupcl && !gone(*r, *t)) drive(*r, t->end, 0);
        }
        *t = Tracked{};
    }
    return static_cast<int>(syscall(SYS_close, fd));
}

}  // extern "C"
