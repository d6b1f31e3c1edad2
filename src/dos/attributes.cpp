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
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "dos/files_internal.h"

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
int read_record_in(int dir_fd, const std::string& name, Record* rec) {
    uint8_t buf[64];
#ifdef SYS_getxattrat
    // Read by the scan's threads at once (infos_in): only ever cleared.
    static std::atomic<bool> at_call{true};
    if (at_call.load(std::memory_order_relaxed)) {
        XattrArgs args{reinterpret_cast<uintptr_t>(buf), sizeof buf, 0};
        const long n = syscall(SYS_getxattrat, dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW,
                               kXattrName, &args, sizeof args);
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
struct RecordKey {
    dev_t dev;
    ino_t ino;
    bool operator==(const RecordKey&) const = default;
};
struct RecordKeyHash {
    size_t operator()(const RecordKey& k) const {
        return std::hash<uint64_t>()(static_cast<uint64_t>(k.ino) * 0x9E3779B97F4A7C15ull ^
                                     static_cast<uint64_t>(k.dev));
    }
};
struct KnownRecord {
    int64_t ctime_ns;
    int have;
    Record rec;
};
constexpr size_t kMaxKnownRecords = 1u << 19;
std::unordered_map<RecordKey, KnownRecord, RecordKeyHash> known_records;

int64_t ctime_ns(const struct stat& st) {
    return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// The record kept for an entry whose lstat is `st`, when its change time is still the one it
// was read at. Only looks: threads of one scan may ask at once.
bool known_record(const struct stat& st, int* have, Record* rec) {
    const auto it = known_records.find(RecordKey{st.st_dev, st.st_ino});
    if (it == known_records.end() || it->second.ctime_ns != ctime_ns(st)) return false;
    *have = it->second.have;
    *rec = it->second.rec;
    return true;
}

// Keeps what was read at `now` of the record of an entry whose lstat is `st`.
void remember_record(const struct stat& st, int64_t now, int have, const Record& rec) {
    const RecordKey key{st.st_dev, st.st_ino};
    const int64_t changed = ctime_ns(st);
    if (settled_before(st.st_ctim, now)) {
        if (known_records.size() >= kMaxKnownRecords) known_records.clear();
        known_records[key] = KnownRecord{changed, have, rec};
    } else {
        known_records.erase(key);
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
EntryInfo entry_info_with(const struct stat& st, const std::string& host_name, int have,
                          const Record& rec) {
    EntryInfo e;
    dos_stamp_of(st.st_mtim.tv_sec, &e.time, &e.date);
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
    int fd = open_beneath(root, rel_of(comps), O_PATH);
    struct stat st {};
    if (fd >= 0) {
        if (fstat(fd, &st) != 0) {
            close(fd);
            return false;
        }
        *out = entry_info(fd, st, name);
        close(fd);
        return true;
    }
    // A link that dangles or leads out of the drive: shown as a system entry, never followed.
    std::vector<std::string> parent(comps.begin(), comps.end() - (comps.empty() ? 0 : 1));
    int pfd = open_drive_directory(drive, parent, O_PATH);
    if (pfd < 0) return false;
    int rc = fstatat(pfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    close(pfd);
    if (rc != 0) return false;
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

struct Look {
    struct stat st;
    bool ok;     // a file or directory (not a symbolic link) that could be looked at
    bool known;  // its record was kept from before
    int have;
    Record rec;
};

}  // namespace

void infos_in(int dir_fd, const std::vector<const std::string*>& names,
              std::vector<std::optional<EntryInfo>>* out) {
    const int64_t now = coarse_now_ns();  // before the entries are looked at
    std::vector<Look> looks(names.size());
    const auto look = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            Look& l = looks[i];
            l.ok = fstatat(dir_fd, names[i]->c_str(), &l.st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   !S_ISLNK(l.st.st_mode);
            if (!l.ok) continue;
            l.known = known_record(l.st, &l.have, &l.rec);
            if (!l.known) l.have = read_record_in(dir_fd, *names[i], &l.rec);
        }
    };
    size_t threads = names.size() / kEntriesPerThread;
    if (threads > 1) {
        // Asked once: the count is read from /sys.
        static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        threads = std::min<size_t>({threads, cores, kMaxScanThreads});
    }
    if (threads <= 1) {
        look(0, names.size());
    } else {
        std::vector<std::thread> helpers;
        const size_t share = (names.size() + threads - 1) / threads;
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(look, t * share, std::min(names.size(), (t + 1) * share));
        look(0, share);
        for (std::thread& h : helpers)
            h.join();
    }
    out->assign(names.size(), std::nullopt);
    for (size_t i = 0; i < names.size(); ++i) {
        const Look& l = looks[i];
        if (!l.ok) continue;
        if (!l.known) remember_record(l.st, now, l.have, l.rec);
        (*out)[i] = entry_info_with(l.st, *names[i], l.have, l.rec);
    }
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
    int fd = open_target(r, O_PATH);
    if (fd < 0) return dos_failure(errno_to_dos(errno, kDosErrFileNotFound));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        close(fd);
        return dos_failure(kDosErrAccessDenied);
    }
    err = apply_attributes(fd, attributes);
    close(fd);
    if (err) return dos_failure(err);
    return 1;
}

}  // namespace td
