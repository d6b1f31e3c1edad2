// Attributes: read-only is the owner's write bit; hidden is a leading dot or a stored bit; system
// a stored bit, or any entry that is neither a regular file nor a directory. The stored bits live
// in one extended attribute per entry, with what a file was when its archive bit was cleared: the
// bit reads set again as soon as the file no longer matches that.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "dos/files_internal.h"
#include "pc/unique_fd.h"

namespace td {

namespace {

// The stored record: version, stored attribute bits, then what the file was when its archive
// bit was cleared.
constexpr const char* kXattrName = "user.td.attributes";
constexpr uint8_t kRecordVersion = 1;
constexpr uint8_t kRecordArchiveCleared = 0x80;
constexpr size_t kRecordSize = 2 + 8 + 8 + 8;

struct Record {
    uint8_t bits = 0;  // kAttrHidden, kAttrSystem, kRecordArchiveCleared
    int64_t mtime_ns = 0;
    uint64_t size = 0;
    uint64_t inode = 0;
};

void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

std::string proc_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// 1 read, 0 none stored, -1 extended attributes unsupported, from what getxattr gave.
int parse_record(ssize_t n, const uint8_t* buf, Record* rec) {
    if (n < 0) return errno == ENODATA ? 0 : -1;
    if (static_cast<size_t>(n) < kRecordSize || buf[0] != kRecordVersion) return 0;
    rec->bits = buf[1];
    rec->mtime_ns = static_cast<int64_t>(get64(buf + 2));
    rec->size = get64(buf + 10);
    rec->inode = get64(buf + 18);
    return 1;
}

// The record of an open entry, through its /proc/self/fd link.
int read_record(int fd, Record* rec) {
    uint8_t buf[64];
    return parse_record(getxattr(proc_path(fd).c_str(), kXattrName, buf, sizeof buf), buf, rec);
}

// getxattrat (Linux 6.13) reads an attribute of a name relative to a directory descriptor in one
// call; before it, the name is reached through the directory's /proc/self/fd link, which costs
// three times as much.
#if !defined(SYS_getxattrat) &&                                                              \
    (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
     defined(__riscv) || defined(__powerpc__) || defined(__s390__) || defined(__loongarch__))
#define SYS_getxattrat 464
#endif

struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

// The record of the entry `name` of an open directory, never a symbolic link's target.
int read_record_in(int dir_fd, const char* name, Record* rec) {
    uint8_t buf[64];
#ifdef SYS_getxattrat
    // Read by the scan's threads at once (infos_in): only ever cleared.
    static std::atomic<bool> at_call{true};
    if (at_call.load(std::memory_order_relaxed)) {
        XattrArgs args{reinterpret_cast<uintptr_t>(buf), sizeof buf, 0};
        const long n = syscall(SYS_getxattrat, dir_fd, name, AT_SYMLINK_NOFOLLOW, kXattrName, &args,
                               sizeof args);
        // A kernel without the call says ENOSYS; a sandbox's syscall filter often says EPERM.
        if (n >= 0 || (errno != ENOSYS && errno != EPERM)) return parse_record(n, buf, rec);
        at_call.store(false, std::memory_order_relaxed);
    }
#endif
    const std::string path = proc_path(dir_fd) + "/" + name;
    return parse_record(lgetxattr(path.c_str(), kXattrName, buf, sizeof buf), buf, rec);
}

// What was read of entries' records, by device and inode, with the entry's change time then:
// storing or removing an attribute changes that time, so an entry whose change time is still the
// same has the same record. A time is kept only when it lies before the reading by more than the
// file system's time step (nanoseconds, or whole seconds where the time has none), as a change
// within the same step would not show.
//
// Kept in little memory: 24 bytes an entry in one array, found through a table of their numbers;
// the few records that hold something beside them.
class KnownRecords {
  public:
    static constexpr size_t kMax = 1u << 19;

    size_t size() const { return known_.size(); }
    void clear() {
        known_ = {};
        slots_ = {};
        devices_ = {};
        records_ = {};
        free_records_ = {};
    }
    // What is kept for the entry, when its change time is still `changed`.
    bool find(dev_t dev, ino_t ino, int64_t changed, int* have, Record* rec) const {
        const uint32_t* slot = slot_of(dev, ino);
        if (slot == nullptr || *slot == kNone) return false;
        const Known& k = known_[*slot];
        if (k.changed != changed) return false;
        *have = k.record == kNoRecord ? 0 : k.record == kUnreadable ? -1 : 1;
        if (*have == 1) *rec = records_[k.record];
        return true;
    }
    void set(dev_t dev, ino_t ino, int64_t changed, int have, const Record& rec) {
        if ((known_.size() + 1) * 10 > slots_.size() * 7) grow();
        uint32_t* slot = slot_of(dev, ino);
        if (slot == nullptr) return;
        if (*slot == kNone) {
            *slot = static_cast<uint32_t>(known_.size());
            known_.push_back(Known{static_cast<uint64_t>(ino), changed, device(dev), kNoRecord});
        }
        Known& k = known_[*slot];
        k.changed = changed;
        release(k);
        if (have == 1) {
            if (free_records_.empty()) {
                k.record = static_cast<uint32_t>(records_.size());
                records_.push_back(rec);
            } else {
                k.record = free_records_.back();
                free_records_.pop_back();
                records_[k.record] = rec;
            }
        } else {
            k.record = have == 0 ? kNoRecord : kUnreadable;
        }
    }
    void erase(dev_t dev, ino_t ino) {
        uint32_t* slot = slot_of(dev, ino);
        if (slot == nullptr || *slot == kNone) return;
        const uint32_t gone = *slot;
        release(known_[gone]);
        remove_slot(slot);
        // The last entry takes the place of the one removed.
        const auto last = static_cast<uint32_t>(known_.size() - 1);
        if (gone != last) {
            const Known& moved = known_[last];
            *slot_of_number(moved, last) = gone;
            known_[gone] = moved;
        }
        known_.pop_back();
    }

  private:
    static constexpr uint32_t kNone = UINT32_MAX;
    static constexpr uint32_t kNoRecord = UINT32_MAX;  // nothing stored
    static constexpr uint32_t kUnreadable = UINT32_MAX - 1;
    struct Known {
        uint64_t ino;
        int64_t changed;
        uint32_t device;  // its number in devices_
        uint32_t record;  // its number in records_, or kNoRecord, kUnreadable
    };

    uint32_t device(dev_t dev) {
        for (size_t i = 0; i < devices_.size(); ++i)
            if (devices_[i] == dev) return static_cast<uint32_t>(i);
        devices_.push_back(dev);
        return static_cast<uint32_t>(devices_.size() - 1);
    }
    static size_t hash(uint64_t ino, uint64_t dev) {
        return std::hash<uint64_t>()(ino * 0x9E3779B97F4A7C15ull ^ dev);
    }
    void release(Known& k) {
        if (k.record < kUnreadable) free_records_.push_back(k.record);
        k.record = kNoRecord;
    }
    // The slot that holds the entry, or the empty one where it would go; null without a table.
    uint32_t* slot_of(dev_t dev, ino_t ino) const {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash(ino, dev) & mask;; at = (at + 1) & mask) {
            const uint32_t n = slots_[at];
            if (n == kNone || (known_[n].ino == ino && devices_[known_[n].device] == dev))
                return const_cast<uint32_t*>(&slots_[at]);
        }
    }
    uint32_t* slot_of_number(const Known& k, uint32_t number) {
        const size_t mask = slots_.size() - 1;
        size_t at = hash(k.ino, devices_[k.device]) & mask;
        while (slots_[at] != number)
            at = (at + 1) & mask;
        return &slots_[at];
    }
    void remove_slot(uint32_t* slot) {
        const size_t mask = slots_.size() - 1;
        size_t hole = static_cast<size_t>(slot - slots_.data());
        for (size_t j = (hole + 1) & mask; slots_[j] != kNone; j = (j + 1) & mask) {
            const Known& k = known_[slots_[j]];
            const size_t home = hash(k.ino, devices_[k.device]) & mask;
            const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
            if (stays) continue;
            slots_[hole] = slots_[j];
            hole = j;
        }
        slots_[hole] = kNone;
    }
    void grow() {
        slots_.assign(std::max<size_t>(1024, slots_.size() * 2), kNone);
        const size_t mask = slots_.size() - 1;
        for (uint32_t n = 0; n < known_.size(); ++n) {
            size_t at = hash(known_[n].ino, devices_[known_[n].device]) & mask;
            while (slots_[at] != kNone)
                at = (at + 1) & mask;
            slots_[at] = n;
        }
    }

    std::deque<Known> known_;
    std::vector<uint32_t> slots_;
    std::vector<dev_t> devices_;
    std::vector<Record> records_;
    std::vector<uint32_t> free_records_;
};

KnownRecords known_records;

int64_t ctime_ns(const struct stat& st) {
    return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// The record kept for an entry whose lstat is `st`, when its change time is still the one it
// was read at.
bool known_record(const struct stat& st, int* have, Record* rec) {
    return known_records.find(st.st_dev, st.st_ino, ctime_ns(st), have, rec);
}

// Keeps what was read at `now` of the record of an entry whose lstat is `st`.
void remember_record(dev_t dev, ino_t ino, const timespec& changed, int64_t now, int have,
                     const Record& rec) {
    if (settled_before(changed, now)) {
        if (known_records.size() >= KnownRecords::kMax) known_records.clear();
        known_records.set(dev, ino,
                          static_cast<int64_t>(changed.tv_sec) * 1000000000 + changed.tv_nsec, have,
                          rec);
    } else {
        known_records.erase(dev, ino);
    }
}

bool write_record(int fd, const Record& rec) {
    uint8_t buf[kRecordSize];
    buf[0] = kRecordVersion;
    buf[1] = rec.bits;
    put64(buf + 2, static_cast<uint64_t>(rec.mtime_ns));
    put64(buf + 10, rec.size);
    put64(buf + 18, rec.inode);
    return setxattr(proc_path(fd).c_str(), kXattrName, buf, sizeof buf, 0) == 0;
}

int64_t mtime_ns(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The DOS view of one entry from its status and what was read of its record (`have`: 1 read, 0
// none stored, -1 nothing could be read).
EntryInfo entry_info_with(const struct stat& st, std::string_view host_name, int have,
                          const Record& rec, bool stamped = true) {
    EntryInfo e;
    if (stamped) dos_stamp_of(st.st_mtim.tv_sec, &e.time, &e.date);
    bool dot = !host_name.empty() && host_name[0] == '.';
    if (dot) e.attribute |= kAttrHidden;
    if (have == 1) e.attribute |= rec.bits & (kAttrHidden | kAttrSystem);
    if (S_ISDIR(st.st_mode)) {
        // A directory is 10h with hidden and system only: its mode bits say who may change its
        // entries, not that it is a read-only file, which would make it a file to the program.
        e.attribute |= kAttrDirectory;
        return e;
    }
    if (!S_ISREG(st.st_mode)) {
        e.attribute |= kAttrSystem;
        return e;
    }
    if (!(st.st_mode & S_IWUSR)) e.attribute |= kAttrReadOnly;
    bool cleared = have == 1 && (rec.bits & kRecordArchiveCleared) &&
                   rec.mtime_ns == mtime_ns(st) && rec.size == static_cast<uint64_t>(st.st_size) &&
                   rec.inode == static_cast<uint64_t>(st.st_ino);
    if (!cleared) e.attribute |= kAttrArchive;
    if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
        e.attribute |= kAttrSystem;
        e.size = 0xFFFFFFFFu;
    } else {
        e.size = static_cast<uint32_t>(st.st_size);
    }
    return e;
}

// The DOS view of an entry from a descriptor of it (O_PATH will do), or from its own lstat
// (fd -1) when it is a link that leads nowhere or out of the drive.
EntryInfo entry_info(int fd, const struct stat& st, const std::string& host_name) {
    Record rec;
    const int have = fd >= 0 ? read_record(fd, &rec) : -1;
    return entry_info_with(st, host_name, have, rec);
}

}  // namespace

int64_t coarse_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool settled_before(const struct timespec& changed, int64_t now) {
    const int64_t at = static_cast<int64_t>(changed.tv_sec) * 1000000000 + changed.tv_nsec;
    const int64_t step = at % 1000000 != 0 ? 10000000 : 2000000000;
    return at < now - step;
}

bool info_at(int drive, const std::vector<std::string>& comps, EntryInfo* out) {
    int root = drives[drive].root_fd;
    std::string name = comps.empty() ? std::string() : comps.back();
    const UniqueFd fd(open_beneath(root, rel_of(comps), O_PATH));
    struct stat st {};
    if (fd) {
        if (fstat(fd.get(), &st) != 0) return false;
        *out = entry_info(fd.get(), st, name);
        return true;
    }
    // A link that dangles or leads out of the drive: shown as a system entry, never followed.
    std::vector<std::string> parent(comps.begin(), comps.end() - (comps.empty() ? 0 : 1));
    const UniqueFd pfd(open_drive_directory(drive, parent, O_PATH));
    if (!pfd) return false;
    if (fstatat(pfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    *out = entry_info(-1, st, name);
    out->attribute |= kAttrSystem;
    out->attribute &= static_cast<uint8_t>(~kAttrDirectory);
    return true;
}

namespace {

// A scan looks at entries on threads of its own from this many on, each taking at least this
// many: a first scan of a large directory waits on two system calls per entry (its status and its
// record), which the file system serves side by side.
constexpr size_t kEntriesPerThread = 2048;
constexpr unsigned kMaxScanThreads = 8;

}  // namespace

// Entries a scan's thread looks at between two looks at the records kept, which the threads
// share under a lock.
constexpr size_t kEntriesPerLock = 64;

void infos_in(int dir_fd, const NameList& names, std::span<const uint32_t> which,
              std::vector<std::optional<EntryInfo>>* out) {
    const int64_t now = coarse_now_ns();  // before the entries are looked at
    out->assign(which.size(), std::nullopt);
    std::vector<int64_t> modified(which.size());
    std::mutex known;
    const auto look = [&](size_t from, size_t to) {
        struct Look {
            struct stat st;
            bool ok;  // a file or directory (not a symbolic link) that could be looked at
            bool known;
            int have;
            Record rec;
        } looks[kEntriesPerLock];
        for (size_t start = from; start < to; start += kEntriesPerLock) {
            const size_t count = std::min(kEntriesPerLock, to - start);
            for (size_t k = 0; k < count; ++k) {
                Look& l = looks[k];
                l.ok = fstatat(dir_fd, names.c_str(which[start + k]), &l.st, AT_SYMLINK_NOFOLLOW) ==
                           0 &&
                       !S_ISLNK(l.st.st_mode);
            }
            {
                std::lock_guard<std::mutex> hold(known);
                for (size_t k = 0; k < count; ++k)
                    if (looks[k].ok)
                        looks[k].known = known_record(looks[k].st, &looks[k].have, &looks[k].rec);
            }
            bool any_read = false;
            for (size_t k = 0; k < count; ++k) {
                Look& l = looks[k];
                if (!l.ok || l.known) continue;
                l.have = read_record_in(dir_fd, names.c_str(which[start + k]), &l.rec);
                any_read = true;
            }
            if (any_read) {
                std::lock_guard<std::mutex> hold(known);
                for (size_t k = 0; k < count; ++k) {
                    const Look& l = looks[k];
                    if (l.ok && !l.known)
                        remember_record(l.st.st_dev, l.st.st_ino, l.st.st_ctim, now, l.have, l.rec);
                }
            }
            for (size_t k = 0; k < count; ++k) {
                const Look& l = looks[k];
                if (!l.ok) continue;
                // Stamped once the threads are done: local time is made under a lock of the C
                // library's.
                (*out)[start + k] =
                    entry_info_with(l.st, names[which[start + k]], l.have, l.rec, false);
                modified[start + k] = l.st.st_mtim.tv_sec;
            }
        }
    };
    size_t threads = which.size() / kEntriesPerThread;
    if (threads > 1) {
        // Asked once: the count is read from /sys.
        static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        threads = std::min<size_t>({threads, cores, kMaxScanThreads});
    }
    if (threads <= 1) {
        look(0, which.size());
    } else {
        std::vector<std::thread> helpers;
        const size_t share = (which.size() + threads - 1) / threads;
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(look, t * share, std::min(which.size(), (t + 1) * share));
        look(0, share);
        for (std::thread& h : helpers)
            h.join();
    }
    for (size_t i = 0; i < which.size(); ++i)
        if (auto& info = (*out)[i]) dos_stamp_of(modified[i], &info->time, &info->date);
}

int apply_attributes(int fd, int attributes) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return kDosErrAccessDenied;
    Record rec;
    int have = read_record(fd, &rec);
    mode_t mode = st.st_mode & 07777;
    if (have >= 0) {
        Record next = rec;
        next.bits = static_cast<uint8_t>(attributes & (kAttrHidden | kAttrSystem));
        if (S_ISREG(st.st_mode) && !(attributes & kAttrArchive)) {
            next.bits |= kRecordArchiveCleared;
            next.mtime_ns = mtime_ns(st);
            next.size = static_cast<uint64_t>(st.st_size);
            next.inode = static_cast<uint64_t>(st.st_ino);
        }
        bool same = have == 1 && next.bits == rec.bits && next.mtime_ns == rec.mtime_ns &&
                    next.size == rec.size && next.inode == rec.inode;
        if (!same && !(have == 0 && next.bits == 0)) {
            // Only a writer may set an extended attribute: lend the owner write bit meanwhile.
            if (!(mode & S_IWUSR)) chmod(proc_path(fd).c_str(), mode | S_IWUSR);
            write_record(fd, next);
        }
    }
    // A directory keeps its mode (the write bit lent above is taken back): its read-only bit is
    // not kept, as it never reads back.
    mode_t want = S_ISDIR(st.st_mode)            ? mode
                  : (attributes & kAttrReadOnly) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH))
                                                 : (mode | S_IWUSR);
    if (chmod(proc_path(fd).c_str(), want) != 0) return kDosErrAccessDenied;
    return 0;
}

void forget_known_records() {
    known_records.clear();
}

bool included(uint8_t attribute, int search) {
    uint8_t special = attribute & (kAttrHidden | kAttrSystem | kAttrDirectory);
    return (special & ~search) == 0;
}

int dos_get_attributes(const char* path) {
    Resolved r;
    int err = resolve(path, &r);
    if (err) return dos_failure(err);
    if (!r.exists || has_wildcard(r.dos_last)) return dos_failure(kDosErrFileNotFound);
    EntryInfo info;
    if (!info_at(r.drive, target_comps(r), &info)) return dos_failure(kDosErrFileNotFound);
    return info.attribute;
}

int dos_set_attributes(const char* path, int attributes) {
    Resolved r;
    int err = resolve(path, &r);
    if (err) return dos_failure(err);
    if (r.dos_last.empty()) return dos_failure(kDosErrAccessDenied);
    if (!r.exists || has_wildcard(r.dos_last)) return dos_failure(kDosErrFileNotFound);
    if (attributes & (kAttrVolume | kAttrDirectory) || attributes < 0 || attributes > 0xFF)
        return dos_failure(kDosErrAccessDenied);
    const UniqueFd fd(open_target(r, O_PATH));
    if (!fd) return dos_failure(errno_to_dos(errno, kDosErrFileNotFound));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        return dos_failure(kDosErrAccessDenied);
    }
    err = apply_attributes(fd.get(), attributes);
    if (err) return dos_failure(err);
    return 1;
}

}  // namespace td
