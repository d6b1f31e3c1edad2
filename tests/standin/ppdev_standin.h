// A stand-in for two PCs' parallel ports joined by a parallel transfer cable, as Linux ppdev shows
// them to a program: the shared state of the cable and the operations on it, used by the
// LD_PRELOAD library (ppdev_standin.cpp) that answers a program's open/ioctl/close on the two
// device paths, and by the tests and the benchmark, which look at the cable and hold, unplug or
// slow down its ports.
//
// A directory stands for the machine pair: DIR/parport-a and DIR/parport-b are the two ports
// (plain files, so that a missing one is a missing device), DIR/cable their state. Each port has
// a parport_pc-like register set: the data latch (what D0-D7 drive), the control latch and its
// data-direction bit, and a status register read from the other port's data lines through the
// cable: D0-D4 of one side are ERROR, SELECT, PAPER END, ACK and BUSY of the other, with BUSY
// read inverted in status bit 7, as on the PC; bits 0-2 read high (reserved). A port that was
// never written floats high. Claims follow the kernel's: one holder at a time, the others
// block in PPCLAIM until it is released (a signal ends the wait with EINTR), a device registered
// with PPEXCL keeps every other out, and a holder that died is no holder. A port can be unplugged.
//
// The library is told the directory by TD_PPDEV_STANDIN, and a cost per ioctl in nanoseconds
// (spent on the processor, as a port access on the ISA bus is) by TD_PPDEV_STANDIN_COST_NS.
#pragma once

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace td::standin {

inline constexpr uint32_t kMagic = 0x50504453;  // "SDPP"
inline constexpr uint32_t kVersion = 1;
inline constexpr int kMaxDevices = 8;

// One registered device (an open descriptor that has claimed once): its process and whether it
// asked for the port alone.
struct Device {
    std::atomic<uint32_t> pid;
    std::atomic<uint32_t> exclusive;
};

struct Port {
    alignas(64) std::atomic<uint32_t> data;  // the data latch
    std::atomic<uint32_t> control;           // control bits 0-3 and the direction bit 5
    alignas(64) std::atomic<uint32_t> holder;       // the pid of the claim, 0 when free
    std::atomic<uint32_t> released;                 // counted up at each release (futex word)
    std::atomic<uint32_t> waiters;                  // processes blocked in a claim
    Device devices[kMaxDevices];                    // under the file lock
    alignas(64) std::atomic<uint64_t> ioctls;       // ioctls answered on this port
    std::atomic<uint64_t> data_writes;              // of them PPWDATA
    std::atomic<uint64_t> claims;                   // claims granted
    // The strobe: D4's last rise, how many changes of D0-D4 the other port had made then, and
    // the falls of D4 less than a millisecond after a rise that the other side had not answered
    // by a change of its lines (a pulse that a reader put aside for that moment misses).
    std::atomic<int64_t> rose_ns;
    std::atomic<uint64_t> other_changes_at_rise;
    std::atomic<uint64_t> line_changes;  // changes of D0-D4 (what the other side can see)
    std::atomic<uint64_t> blind_falls;
    // Nonzero: the port is gone (its adapter unplugged): every open and ioctl of it fails with
    // this errno, and the other side's status lines float.
    std::atomic<int32_t> gone_errno;
};

struct Cable {
    std::atomic<uint32_t> magic;
    std::atomic<uint32_t> version;
    Port port[2];
};

inline std::string port_path(const std::string& dir, int end) {
    return dir + (end == 0 ? "/parport-a" : "/parport-b");
}
inline std::string cable_file(const std::string& dir) {
    return dir + "/cable";
}

// Which end `path` is under `dir`, or -1.
inline int end_of(const char* dir, const char* path) {
    const size_t n = std::strlen(dir);
    if (std::strncmp(path, dir, n) != 0) return -1;
    if (std::strcmp(path + n, "/parport-a") == 0) return 0;
    if (std::strcmp(path + n, "/parport-b") == 0) return 1;
    return -1;
}

// Maps the cable of `dir`, making it when it is not there yet. Null when it cannot.
inline Cable* map_cable(const std::string& dir) {
    const int fd = ::open(cable_file(dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    flock(fd, LOCK_EX);
    if (ftruncate(fd, sizeof(Cable)) != 0) {
        flock(fd, LOCK_UN);
        ::close(fd);
        return nullptr;
    }
    void* map = mmap(nullptr, sizeof(Cable), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        flock(fd, LOCK_UN);
        ::close(fd);
        return nullptr;
    }
    auto* c = static_cast<Cable*>(map);
    if (c->magic.load() != kMagic) {
        for (Port& p : c->port) {
            p.data.store(0xFF);
            p.control.store(0);
        }
        c->version.store(kVersion);
        c->magic.store(kMagic);
    }
    // The map holds the open file, and the lock with it, beyond the close.
    flock(fd, LOCK_UN);
    ::close(fd);
    return c;
}

// The lock that registrations are made under: the cable file's.
struct Lock {
    int fd;
    explicit Lock(const std::string& dir)
        : fd(::open(cable_file(dir).c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd >= 0) flock(fd, LOCK_EX);
    }
    ~Lock() {
        if (fd >= 0) ::close(fd);
    }
};

// Whether `pid` is a live process (a zombie has ended).
inline bool alive(uint32_t pid) {
    if (pid == 0) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* p = std::strrchr(text, ')');
    return p == nullptr || p[1] != ' ' || (p[2] != 'Z' && p[2] != 'X');
}

// What a port's status register reads: the other port's data lines through the cable.
inline uint8_t status_of(const Cable& c, int end) {
    const Port& other = c.port[1 - end];
    uint32_t d = other.data.load(std::memory_order_acquire);
    // Data lines turned round (or never driven) float high.
    if ((other.control.load(std::memory_order_relaxed) & 0x20) != 0 ||
        other.gone_errno.load(std::memory_order_relaxed) != 0)
        d = 0xFF;
    return static_cast<uint8_t>(((d & 0x0F) << 3) | ((~d & 0x10) << 3) | 0x07);
}

// Registers a device of `pid` on a port (the kernel does it at the first PPCLAIM): false when a
// device registered alone is there, or one that asks to be alone finds any other.
inline bool register_device(const std::string& dir, Cable& c, int end, uint32_t pid,
                            bool exclusive) {
    Lock lock(dir);
    Port& p = c.port[end];
    int free_slot = -1;
    bool others = false;
    for (int i = 0; i < kMaxDevices; ++i) {
        const uint32_t who = p.devices[i].pid.load();
        if (who != 0 && !alive(who)) p.devices[i].pid.store(0);
        if (p.devices[i].pid.load() == 0) {
            if (free_slot < 0) free_slot = i;
            continue;
        }
        others = true;
        if (p.devices[i].exclusive.load() != 0) return false;
    }
    if ((exclusive && others) || free_slot < 0) return false;
    p.devices[free_slot].exclusive.store(exclusive ? 1 : 0);
    p.devices[free_slot].pid.store(pid);
    return true;
}

inline void unregister_device(const std::string& dir, Cable& c, int end, uint32_t pid) {
    Lock lock(dir);
    for (Device& d : c.port[end].devices) {
        if (d.pid.load() == pid) {
            d.pid.store(0);
            return;
        }
    }
}

inline int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A write of the data latch of `end`, with the strobe's bookkeeping.
inline void write_data(Cable& c, int end, uint8_t value) {
    Port& p = c.port[end];
    const Port& other = c.port[1 - end];
    const auto old = static_cast<uint8_t>(p.data.load());
    if (((old ^ value) & 0x1F) != 0) p.line_changes.fetch_add(1);
    if ((old & 0x10) == 0 && (value & 0x10) != 0) {
        p.rose_ns.store(now_ns());
        p.other_changes_at_rise.store(other.line_changes.load());
    } else if ((old & 0x10) != 0 && (value & 0x10) == 0 && p.rose_ns.load() != 0 &&
               other.line_changes.load() == p.other_changes_at_rise.load() &&
               now_ns() - p.rose_ns.load() < 1000000) {
        p.blind_falls.fetch_add(1);
    }
    p.data.store(value, std::memory_order_release);
}

inline long futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

// Takes the port for `pid` if it is free (or its holder died).
inline bool try_claim(Port& p, uint32_t pid) {
    uint32_t holder = p.holder.load();
    if (holder != 0 && holder != pid && alive(holder)) return false;
    if (!p.holder.compare_exchange_strong(holder, pid)) return false;
    p.claims.fetch_add(1);
    return true;
}

// Claims the port, blocking while another holds it: 0, or EINTR when a signal came.
inline int claim(Port& p, uint32_t pid) {
    for (;;) {
        const uint32_t seen = p.released.load();
        if (try_claim(p, pid)) return 0;
        p.waiters.fetch_add(1);
        // Woken by a release; every 50 ms whether the holder still lives is looked at again.
        const timespec ts{0, 50000000};
        const long r = futex(p.released, FUTEX_WAIT, seen, &ts);
        const int error = errno;
        p.waiters.fetch_sub(1);
        if (r != 0 && error == EINTR) return EINTR;
    }
}

inline void release(Port& p, uint32_t pid) {
    uint32_t holder = pid;
    if (!p.holder.compare_exchange_strong(holder, 0)) return;
    p.released.fetch_add(1);
    futex(p.released, FUTEX_WAKE, INT_MAX, nullptr);
}

}  // namespace td::standin
