// Drives, paths, handles, searches and attributes: the DOS file services on host directories.
//
// Every drive is a directory file descriptor. A DOS path is resolved lexically ("." and ".."
// never leave the drive's root) into host names, one component at a time against the 8.3 view
// of each directory, and the resulting relative host path is opened beneath the root with
// openat2(RESOLVE_BENEATH), so no symbolic link can lead out of the drive either.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "dos/names.h"

namespace td {

namespace {

// Carries out the DOS file services on host directories, with its state in file-wide tables of
// drives, handles and searches and a pointer to the current DTA. A path runs through resolve,
// which turns each DOS component into a host name by lookup, and open_beneath opens the result
// relative to the drive's root descriptor. Attributes the host lacks are kept in an extended
// attribute and merged with mode and times by entry_info_with. dos_add_drive must come first,
// since a drive without a root descriptor is refused.
constexpr int kDriveCount = 26;
constexpr int kFirstHandle = 5;
constexpr int kHandleCount = 32;
constexpr int kSearchCount = 128;
constexpr int kMaxDirectoryText = 63;  // 47h's 64-byte buffer with its NUL

// A drive exists while root_fd is not -1, and opens go through that descriptor; host_root is only
// text for dos_host_current_directory. cwd holds names already resolved, so it is joined and
// opened without another lookup.
struct Drive {
    int root_fd = -1;
    std::string host_root;
    std::vector<std::string> cwd;  // host names below the root
};

Drive g_drives[kDriveCount];
int g_current_drive = 2;
bool g_force_walk = false;
int g_handles[kHandleCount];
bool g_handles_ready = false;
uint8_t g_default_dta[kDtaSize];
uint8_t* g_dta = g_default_dta;

// Static storage starts as zero, and 0 is a real descriptor, so the slots must become -1 before
// the table is read. Without this call dos_reset could close descriptor 0.
void ready_handles() {
    if (g_handles_ready) return;
    for (int& fd : g_handles)
        fd = -1;
    g_handles_ready = true;
}

bool drive_ok(int d) {
    return d >= 0 && d < kDriveCount && g_drives[d].root_fd >= 0;
}

// --- Opening beneath a root -------------------------------------------------------------

std::string rel_of(const std::vector<std::string>& comps) {
    std::string out;
    for (const auto& c : comps) {
        if (!out.empty()) out += '/';
        out += c;
    }
    // The root needs a name of its own, as an empty path fails with ENOENT. Components A and B
    // give "A/B".
    return out.empty() ? "." : out;
}

// The fallback where openat2 is missing: one component at a time, refusing every symbolic link.
int walk_open(int root, const std::string& rel, int flags, mode_t mode) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        if (slash == std::string::npos) slash = rel.size();
        std::string part = rel.substr(start, slash - start);
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    if (parts.empty()) return openat(root, ".", flags & ~(O_CREAT | O_EXCL | O_TRUNC), mode);
    int dir = openat(root, ".", O_PATH | O_DIRECTORY);
    if (dir < 0) return -1;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // O_NOFOLLOW with O_DIRECTORY makes a link in the middle of the path fail. Each directory
        // is closed once the next has been tried, with errno kept across the close.
        int next = openat(dir, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY);
        int saved = errno;
        close(dir);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        dir = next;
    }
    // With O_PATH in flags, O_NOFOLLOW opens a final symbolic link as itself and does not fail
    // with ELOOP, so info_at then sees the link's own type.
    int fd = openat(dir, parts.back().c_str(), flags | O_NOFOLLOW, mode);
    int saved = errno;
    close(dir);
    errno = saved;
    return fd;
}

// Tries openat2 first and falls back to walk_open. The two differ on links: openat2 follows a
// relative link that stays inside the root, the walk follows none. Failure is -1 with errno set,
// which callers may turn into a DOS code.
int open_beneath(int root, const std::string& rel, int flags, mode_t mode = 0) {
    if (!g_force_walk) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        // openat2 rejects a mode without O_CREAT with EINVAL, where openat would ignore it.
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd;
        int tries = 0;  // EAGAIN: a rename raced the lookup; try again a few times
        do {
            fd = syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
        } while (fd < 0 && (errno == EINTR || errno == EAGAIN) && ++tries < 100);
        // These three errors are taken as the call itself being unavailable and lead to the walk.
        // Another error is an answer about the path and is returned, so a refused link is not
        // tried a second way.
        if (fd >= 0 || (errno != ENOSYS && errno != E2BIG && errno != EPERM))
            return static_cast<int>(fd);
    }
    return walk_open(root, rel, flags | O_CLOEXEC, mode);
}

// --- Listing and resolving --------------------------------------------------------------

bool list_directory(int drive, const std::vector<std::string>& comps,
                    std::vector<std::string>* names) {
    int fd = open_beneath(g_drives[drive].root_fd, rel_of(comps), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    // fdopendir takes over fd on success and closedir closes it; only the failure branch closes fd
    // itself.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    names->clear();
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names->push_back(e->d_name);
    }
    closedir(dir);
    return true;
}

// Looks a DOS name up in a directory: the host name that spells it exactly, then the 8.3 view,
// then the host name ignoring case (its DOS spelling in DOS upper case, or its bytes in ASCII
// upper case). Returns 1 found, 0 absent, -1 when the directory cannot be read.
int lookup(int drive, const std::vector<std::string>& comps, const std::string& dos_name,
           std::string* host) {
    std::vector<std::string> names;
    if (!list_directory(drive, comps, &names)) return -1;
    // Each pass covers the whole listing before a looser one starts. With entries that differ only
    // in case, an exact host spelling therefore picks its own entry and not the first that
    // resembles it.
    const std::string spelled = host_name_of(dos_name);
    for (const auto& n : names)
        if (n == spelled) {
            *host = n;
            return 1;
        }
    std::vector<std::string> view = short_name_view(names);
    for (size_t i = 0; i < names.size(); ++i)
        if (equal_ignoring_case(view[i], dos_name)) {
            *host = names[i];
            return 1;
        }
    // Reaches an entry by a name its 8.3 view does not show: "longfilename.txt" finds the host
    // file LongFileName.txt, as both have the same ASCII upper case.
    const std::string upper = upper_ascii(dos_name);
    for (const auto& n : names) {
        const std::optional<std::string> spelling = dos_spelling_of(n);
        if ((spelling && equal_ignoring_case(*spelling, dos_name)) || upper_ascii(n) == upper) {
            *host = n;
            return 1;
        }
    }
    return 0;
}

// What resolve learned about a path. An empty dos_last means that the target is the directory in
// parent. With exists set, host_last names the entry found; otherwise the name is new or holds a
// wildcard, and host_last is not ready for use.
struct Resolved {
    int drive = 0;
    std::vector<std::string> parent;  // host names of the directory that holds the target
    std::string dos_last;             // the last component as given; empty: the parent itself
    std::string host_last;            // its host name when it exists
    bool exists = false;
};

bool has_wildcard(const std::string& s) {
    return s.find_first_of("?*") != std::string::npos;
}

// Parses and resolves a DOS path. Returns 0, or a DOS error code.
int resolve(const char* path, Resolved* r) {
    if (!path) return kDosErrPathNotFound;
    std::string p(path);
    int drive = g_current_drive;
    size_t at = 0;
    if (p.size() >= 2 && p[1] == ':') {
        char letter = upper_ascii(p.substr(0, 1))[0];
        if (letter < 'A' || letter > 'Z') return kDosErrInvalidDrive;
        drive = letter - 'A';
        at = 2;
    }
    if (!drive_ok(drive)) return kDosErrInvalidDrive;
    r->drive = drive;
    std::vector<std::string> comps;
    if (at < p.size() && (p[at] == '\\' || p[at] == '/')) {
        ++at;
    } else {
        // Without a leading separator the path starts at that drive's own current directory, so
        // "D:FILE" depends on D: even while C: is current.
        comps = g_drives[drive].cwd;
    }
    // With A, B current, "..\C" has the parts ".." and "C": the first leaves A, and C is then
    // looked up in A. Empty parts are dropped, so "X\" resolves just as "X" does.
    std::vector<std::string> parts;
    std::string cur;
    for (size_t i = at; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '\\' || p[i] == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += p[i];
        }
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        bool last = i + 1 == parts.size();
        if (part == ".") continue;
        if (part == "..") {
            // The component before it has been looked up by then, so "NOPE\.." fails when NOPE
            // does not exist.
            if (!comps.empty()) comps.pop_back();
            continue;
        }
        if (part.find_first_not_of('.') == std::string::npos) return kDosErrPathNotFound;
        if (last) {
            r->parent = comps;
            r->dos_last = part;
            // A pattern is not looked up and exists stays false; dos_find_first matches the
            // entries of parent itself.
            if (has_wildcard(part)) return 0;
            int found = lookup(drive, comps, part, &r->host_last);
            if (found < 0) return kDosErrPathNotFound;
            r->exists = found == 1;
            return 0;
        }
        if (has_wildcard(part)) return kDosErrPathNotFound;
        std::string host;
        if (lookup(drive, comps, part, &host) != 1) return kDosErrPathNotFound;
        comps.push_back(host);
    }
    // Reached when no part is left to name an entry, as with "C:\", ".." or "A\.": the target is
    // the directory itself and counts as existing.
    r->parent = comps;
    r->dos_last.clear();
    r->exists = true;
    return 0;
}

// For a named target host_last must be set, or the list would end in an empty name. Callers test
// exists first; create_file fills in host_last for a new file.
std::vector<std::string> target_comps(const Resolved& r) {
    std::vector<std::string> c = r.parent;
    if (!r.dos_last.empty()) c.push_back(r.host_last);
    return c;
}

int open_target(const Resolved& r, int flags) {
    return open_beneath(g_drives[r.drive].root_fd, rel_of(target_comps(r)), flags);
}

int open_parent(const Resolved& r) {
    return open_beneath(g_drives[r.drive].root_fd, rel_of(r.parent), O_PATH | O_DIRECTORY);
}

// --- Attributes ---------------------------------------------------------------------------

// The stored record: version, stored attribute bits, then what the file was when its archive
// bit was cleared.
constexpr const char* kXattrName = "user.td.attributes";
constexpr uint8_t kRecordVersion = 1;
constexpr uint8_t kRecordArchiveCleared = 0x80;
// Offsets are version 0, bits 1, time 2, size 10 and inode 18, which makes 26 bytes.
// read_record_path and write_record must agree on them.
constexpr size_t kRecordSize = 2 + 8 + 8 + 8;

// Time, size and inode are a snapshot that counts only with kRecordArchiveCleared. entry_info_with
// compares it with the file, so a changed file reads as archive again without a rewrite of the
// record.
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

// fgetxattr, fsetxattr and fchmod refuse an O_PATH descriptor with EBADF, but the calls that take
// a path work through this link, so the entry need not be opened for reading.
std::string proc_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// 1 read, 0 none stored, -1 extended attributes unsupported. With `follow` clear, the last
// component of `path` is the entry itself, never a symbolic link's target.
int read_record_path(const std::string& path, bool follow, Record* rec) {
    uint8_t buf[64];
    ssize_t n = follow ? getxattr(path.c_str(), kXattrName, buf, sizeof buf)
                       : lgetxattr(path.c_str(), kXattrName, buf, sizeof buf);
    if (n < 0) return errno == ENODATA ? 0 : -1;
    // A short value or another version reads as none stored, which also keeps the get64 calls
    // within the bytes read. Extra bytes at the end are ignored.
    if (static_cast<size_t>(n) < kRecordSize || buf[0] != kRecordVersion) return 0;
    rec->bits = buf[1];
    rec->mtime_ns = static_cast<int64_t>(get64(buf + 2));
    rec->size = get64(buf + 10);
    rec->inode = get64(buf + 18);
    return 1;
}

// The record of an open entry, through its /proc/self/fd link.
int read_record(int fd, Record* rec) {
    return read_record_path(proc_path(fd), true, rec);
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

struct EntryInfo {
    uint8_t attribute = 0;
    uint16_t time = 0, date = 0;
    uint32_t size = 0;
};

}  // namespace

// The year has 7 bits counted from 1980, so it ends at 2107; a time outside that range is held at
// its first or last stamp, where a plain shift would wrap. 3 February 2000 gives (20 << 9) | (2 <<
// 5) | 3 = 2843h.
void dos_stamp_of(int64_t seconds, uint16_t* time, uint16_t* date) {
    time_t t = static_cast<time_t>(seconds);
    tm lt{};
    if (!localtime_r(&t, &lt) || lt.tm_year < 80) {
        *date = pack_dos_date(1980, 1, 1);
        *time = 0;
        return;
    }
    if (lt.tm_year + 1900 > 2107) {
        *date = pack_dos_date(2107, 12, 31);
        *time = pack_dos_time(23, 59, 58);
        return;
    }
    *date = pack_dos_date(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    *time = pack_dos_time(lt.tm_hour, lt.tm_min, lt.tm_sec);
}

// Reverses the packing: 2843h gives tm_year 100, tm_mon 1 and day 3. mktime carries fields that
// are out of range, so a zero date becomes 30 November 1979 and not an error.
int64_t dos_stamp_seconds(uint16_t time, uint16_t date) {
    tm lt{};
    lt.tm_year = 80 + (date >> 9);
    lt.tm_mon = ((date >> 5) & 15) - 1;
    lt.tm_mday = date & 31;
    lt.tm_hour = time >> 11;
    lt.tm_min = (time >> 5) & 63;
    lt.tm_sec = (time & 31) * 2;
    // -1 lets mktime work out whether summer time applied; 0 would misplace stamps that fall in
    // it.
    lt.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&lt));
}

namespace {

// The DOS view of one entry, from a descriptor of it (O_PATH will do) or, when the entry is a
// link that leads nowhere or out of the drive, from its own lstat.
// `have` and `rec` are what read_record gave for the entry (-1: nothing could be read).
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
    // Set is the default: the bit reads clear only while time, size and inode all match the
    // snapshot. The inode catches a record that was copied along with its file.
    bool cleared = have == 1 && (rec.bits & kRecordArchiveCleared) &&
                   rec.mtime_ns == mtime_ns(st) && rec.size == static_cast<uint64_t>(st.st_size) &&
                   rec.inode == static_cast<uint64_t>(st.st_ino);
    if (!cleared) e.attribute |= kAttrArchive;
    // A 5 GiB file (140000000h) shows as FFFFFFFFh with the system bit, where cutting it to 32
    // bits would show 1 GiB.
    if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
        e.attribute |= kAttrSystem;
        e.size = 0xFFFFFFFFu;
    } else {
        e.size = static_cast<uint32_t>(st.st_size);
    }
    return e;
}

EntryInfo entry_info(int fd, const struct stat& st, const std::string& host_name) {
    Record rec;
    const int have = fd >= 0 ? read_record(fd, &rec) : -1;
    return entry_info_with(st, host_name, have, rec);
}

// Info of an entry by its host path below the root; false when it does not exist at all.
bool info_at(int drive, const std::vector<std::string>& comps, EntryInfo* out) {
    int root = g_drives[drive].root_fd;
    std::string name = comps.empty() ? std::string() : comps.back();
    // With openat2 a link that stays inside the drive is followed, so its target's type, size and
    // time appear under the link's name. A failed open is not yet absence: the parent is asked
    // about the entry itself below.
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
    int pfd = open_beneath(root, rel_of(parent), O_PATH | O_DIRECTORY);
    if (pfd < 0) return false;
    int rc = fstatat(pfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    close(pfd);
    if (rc != 0) return false;
    *out = entry_info(-1, st, name);
    out->attribute |= kAttrSystem;
    out->attribute &= static_cast<uint8_t>(~kAttrDirectory);
    return true;
}

// --- Searches -----------------------------------------------------------------------------

struct FindRecord {
    EntryInfo info;
    std::string name;
};

// One running search with its matches gathered in full, so later changes to the directory do not
// disturb it. A free slot has generation 0, which no DTA may use, and last_used 0, which makes it
// first choice for reuse.
struct Search {
    uint32_t generation = 0;
    uint64_t last_used = 0;
    std::vector<FindRecord> found;
};

Search g_searches[kSearchCount];
// dos_reset leaves this counter running, so a DTA filled before a reset does not match a search
// started after it.
uint32_t g_next_generation = 1;
uint64_t g_use_clock = 0;

// From kFindDataOffset on: attribute 0, time 1, date 3, size 5, name 9, low bytes first. Of the 13
// name bytes at most 12 are filled, which leaves the NUL.
void put_find_data(uint8_t* dta, const FindRecord& f) {
    uint8_t* d = dta + kFindDataOffset;
    d[0] = f.info.attribute;
    d[1] = static_cast<uint8_t>(f.info.time);
    d[2] = static_cast<uint8_t>(f.info.time >> 8);
    d[3] = static_cast<uint8_t>(f.info.date);
    d[4] = static_cast<uint8_t>(f.info.date >> 8);
    for (int i = 0; i < 4; ++i)
        d[5 + i] = static_cast<uint8_t>(f.info.size >> (8 * i));
    std::memset(d + 9, 0, 13);
    std::memcpy(d + 9, f.name.data(), f.name.size() < 12 ? f.name.size() : 12);
}

// The reserved bytes: "TD", the slot, its generation and the index of the next entry.
void put_state(uint8_t* dta, int slot, uint32_t generation, uint32_t index) {
    // Only the DTA holds the position, so a program that switches between several DTAs can nest
    // searches, and each goes on from its own place.
    std::memset(dta, 0, kFindDataOffset);
    dta[0] = 'T';
    dta[1] = 'D';
    dta[2] = static_cast<uint8_t>(slot);
    for (int i = 0; i < 4; ++i)
        dta[3 + i] = static_cast<uint8_t>(generation >> (8 * i));
    for (int i = 0; i < 4; ++i)
        dta[7 + i] = static_cast<uint8_t>(index >> (8 * i));
}

// Hands out one entry and stores index + 1 as the next. The state is written before the slot is
// cleared because it needs s.generation. After the last entry the cleared slot no longer matches
// the DTA, and dos_find_next returns 0.
int step_search(uint8_t* dta, int slot, uint32_t index) {
    Search& s = g_searches[slot];
    // index comes back from the DTA, which is the program's memory, so it is checked against the
    // matches.
    if (index >= s.found.size()) {
        put_state(dta, slot, s.generation, index);
        return 0;
    }
    put_find_data(dta, s.found[index]);
    put_state(dta, slot, s.generation, index + 1);
    s.last_used = ++g_use_clock;
    // A search that has handed out its last entry frees its slot at once, so finished searches
    // never push out the ones still waiting (the tree's parents).
    if (index + 1 >= s.found.size()) s = Search{};
    return 1;
}

// Each of the three bits that the entry carries must have been asked for. A hidden directory (12h)
// searched with 10h leaves 02h and is left out; read-only and archive play no part.
bool included(uint8_t attribute, int search) {
    uint8_t special = attribute & (kAttrHidden | kAttrSystem | kAttrDirectory);
    return (special & ~search) == 0;
}

// --- Handles --------------------------------------------------------------------------------

int fd_of(int handle) {
    ready_handles();
    int i = handle - kFirstHandle;
    if (i < 0 || i >= kHandleCount) return -1;
    return g_handles[i];
}

// Takes over fd either way: it goes into the lowest free slot, or is closed when all 32 are taken.
// The caller must not close it afterwards.
int new_handle(int fd) {
    ready_handles();
    for (int i = 0; i < kHandleCount; ++i)
        if (g_handles[i] < 0) {
            g_handles[i] = fd;
            return kFirstHandle + i;
        }
    close(fd);
    return dos_failure(kDosErrTooManyOpenFiles);
}

// ENOENT means a missing file to one service and a missing directory to another, hence the
// fallback. ELOOP and EXDEV can come from a refused link. Codes not listed, such as ENOTEMPTY,
// become access denied.
int errno_to_dos(int e, int fallback) {
    switch (e) {
        case ENOENT:
            return fallback;
        case ENOTDIR:
        case ELOOP:
        case EXDEV:
            return kDosErrPathNotFound;
        case EEXIST:
            return kDosErrFileExists;
        case EMFILE:
        case ENFILE:
            return kDosErrTooManyOpenFiles;
        case ENOMEM:
            return kDosErrInsufficientMemory;
        default:
            return kDosErrAccessDenied;
    }
}

// Opens a regular file beneath the root; a device, FIFO or directory is refused without
// blocking.
int open_regular(const Resolved& r, int flags) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end. Errors come back as the
    // negated DOS code, not in the (†) form, so callers pass -fd to dos_failure.
    int fd = open_target(r, flags | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -errno_to_dos(errno, kDosErrFileNotFound);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -kDosErrAccessDenied;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool valid_new_name(const std::string& name) {
    return is_valid_short_name(name);
}

// Sets the stored bits and the read-only bit of an entry (descriptor of it, O_PATH will do).
int apply_attributes(int fd, int attributes) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return kDosErrAccessDenied;
    Record rec;
    int have = read_record(fd, &rec);
    mode_t mode = st.st_mode & 07777;
    // Where no record can be read, only the read-only bit is kept; hidden and system are dropped
    // with no error.
    if (have >= 0) {
        Record next = rec;
        next.bits = static_cast<uint8_t>(attributes & (kAttrHidden | kAttrSystem));
        // Attributes 02h on a file store 02h | 80h = 82h with the file's present time, size and
        // inode. setxattr and chmod leave the modification time alone, so the snapshot still
        // matches after the steps below.
        if (S_ISREG(st.st_mode) && !(attributes & kAttrArchive)) {
            next.bits |= kRecordArchiveCleared;
            next.mtime_ns = mtime_ns(st);
            next.size = static_cast<uint64_t>(st.st_size);
            next.inode = static_cast<uint64_t>(st.st_ino);
        }
        bool same = have == 1 && next.bits == rec.bits && next.mtime_ns == rec.mtime_ns &&
                    next.size == rec.size && next.inode == rec.inode;
        // Skips the write when the record would not change, and when a first record would say no
        // more than its absence.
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
    // Read-only takes away all three write bits, but clearing it gives back the owner's alone:
    // 0664 becomes 0444 and then 0644.
    if (chmod(proc_path(fd).c_str(), want) != 0) return kDosErrAccessDenied;
    return 0;
}

// replace tells 3Ch from 5Bh. An existing file is truncated and keeps its host name. A new one is
// created with O_EXCL, so an entry that appeared since resolve makes the call fail and is not
// opened.
int create_file(const char* path, int attributes, bool replace) {
    Resolved r;
    int err = resolve(path, &r);
    if (err) return dos_failure(err);
    if (r.dos_last.empty() || has_wildcard(r.dos_last)) return dos_failure(kDosErrPathNotFound);
    int fd;
    if (r.exists) {
        if (!replace) return dos_failure(kDosErrFileExists);
        fd = open_regular(r, O_RDWR | O_TRUNC);
        if (fd < 0) return dos_failure(-fd);
    } else {
        if (!valid_new_name(r.dos_last)) return dos_failure(kDosErrPathNotFound);
        r.host_last = host_name_of(r.dos_last);
        fd = open_beneath(g_drives[r.drive].root_fd, rel_of(target_comps(r)),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd < 0) return dos_failure(errno_to_dos(errno, kDosErrPathNotFound));
    }
    // A created file is a changed file: its archive bit reads set whatever else is asked.
    if (r.exists || (attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)))
        apply_attributes(fd,
                         (attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) | kAttrArchive);
    // The descriptor was opened for writing before the read-only bit was set, so the program can
    // still fill a file it created read-only.
    return new_handle(fd);
}

int current_dos_text(int drive, std::string* out);

}  // namespace

// --- Drives -------------------------------------------------------------------------------

int dos_add_drive(char letter, const char* host_directory) {
    char l = upper_ascii(std::string(1, letter))[0];
    if (l < 'A' || l > 'Z' || !host_directory) return -1;
    Drive& d = g_drives[l - 'A'];
    // A letter in use is refused: a new root would leak the old descriptor and leave cwd with
    // names from the old tree.
    if (d.root_fd >= 0) return -1;
    int fd = open(host_directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    // An O_PATH open succeeds without read permission, so a second open proves that the directory
    // can be listed.
    int probe = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe < 0) {
        close(fd);
        return -1;
    }
    close(probe);
    char* real = realpath(host_directory, nullptr);
    d.host_root = real ? real : host_directory;
    free(real);
    d.root_fd = fd;
    d.cwd.clear();
    return 0;
}

// Descriptors are closed before the tables are cleared, since the tables are their only record. No
// drive exists afterwards, so dos_add_drive has to run again before a path resolves.
void dos_reset() {
    ready_handles();
    for (int& fd : g_handles) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    for (Drive& d : g_drives) {
        if (d.root_fd >= 0) close(d.root_fd);
        d = Drive{};
    }
    for (Search& s : g_searches)
        s = Search{};
    g_current_drive = 2;
    g_force_walk = false;
    g_dta = g_default_dta;
    std::memset(g_default_dta, 0, sizeof g_default_dta);
    dos_reset_start();
}

void dos_force_path_walk(bool force) {
    g_force_walk = force;
}

bool dos_host_current_directory(char* buffer, size_t size) {
    if (!drive_ok(g_current_drive) || !buffer || size == 0) return false;
    const Drive& d = g_drives[g_current_drive];
    std::string path = d.host_root;
    // The test on the last character keeps a drive rooted at "/" from giving "//NAME".
    for (const auto& c : d.cwd)
        path += (path.size() && path.back() == '/' ? "" : "/") + c;
    if (path.size() + 1 > size) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

int dos_current_drive() {
    return g_current_drive;
}

void dos_select_drive(int drive) {
    if (drive_ok(drive)) g_current_drive = drive;
}

bool dos_drive_valid(int drive) {
    return drive_ok(drive);
}

namespace {

// Rebuilds the text from the host names in cwd: each parent is listed, and the component's name in
// its 8.3 view is added after a backslash. A parent that cannot be read leaves the upper-case host
// name. The root gives an empty text.
int current_dos_text(int drive, std::string* out) {
    const Drive& d = g_drives[drive];
    out->clear();
    std::vector<std::string> comps;
    for (const auto& host : d.cwd) {
        std::vector<std::string> names;
        std::string shown = upper_ascii(host);
        if (list_directory(drive, comps, &names)) {
            std::vector<std::string> view = short_name_view(names);
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i] == host) shown = view[i];
        }
        if (!out->empty()) *out += '\\';
        *out += shown;
        comps.push_back(host);
    }
    return 0;
}

}  // namespace

int dos_current_directory(int drive, char* buffer) {
    int d = drive == 0 ? g_current_drive : drive - 1;
    if (!drive_ok(d)) return 0;
    std::string text;
    current_dos_text(d, &text);
    // dos_change_directory refuses longer texts, but this one is made anew from the present
    // listings, so its length is held again to fit the caller's 64 bytes with the NUL.
    if (text.size() > kMaxDirectoryText) text.resize(kMaxDirectoryText);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

int dos_change_directory(const char* path) {
    Resolved r;
    if (resolve(path, &r) != 0) return 0;
    if (!r.dos_last.empty() && (!r.exists || has_wildcard(r.dos_last))) return 0;
    std::vector<std::string> comps = target_comps(r);
    // resolve finds plain files too; O_DIRECTORY is what proves that the target is a directory.
    int fd = open_beneath(g_drives[r.drive].root_fd, rel_of(comps), O_PATH | O_DIRECTORY);
    if (fd < 0) return 0;
    close(fd);
    Drive& d = g_drives[r.drive];
    std::vector<std::string> old = d.cwd;
    // The new list goes in before the check because current_dos_text reads it from the drive; a
    // text of 64 characters puts the old list back. The current drive is not touched, even when
    // the path names another one.
    d.cwd = comps;
    std::string text;
    current_dos_text(r.drive, &text);
    if (text.size() > kMaxDirectoryText) {
        d.cwd = old;
        return 0;
    }
    return 1;
}

int dos_disk_free(int drive, DiskFree* out) {
    int d = drive == 0 ? g_current_drive : drive - 1;
    if (!drive_ok(d)) return 0;
    struct statvfs vfs {};
    if (fstatvfs(g_drives[d].root_fd, &vfs) != 0) return 0;
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    disk_free_words(static_cast<uint64_t>(vfs.f_bavail) * unit,
                    static_cast<uint64_t>(vfs.f_blocks) * unit, out);
    return 1;
}

int dos_extended_disk_free(int drive, ExtendedDiskFree* out) {
    int d = drive == 0 ? g_current_drive : drive - 1;
    if (!drive_ok(d)) return 0;
    struct statvfs vfs {};
    if (fstatvfs(g_drives[d].root_fd, &vfs) != 0) return 0;
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    const auto held = [](uint64_t count) {
        return static_cast<uint32_t>(count > 0xFFFFFFFFu ? 0xFFFFFFFFu : count);
    };
    // A unit over 2 GiB is shown as 2 GiB clusters, and the counts grow by the same factor: units
    // of 4 GiB double them. Smaller units give a factor of 1.
    out->bytes_per_cluster = static_cast<uint32_t>(unit > 0x80000000u ? 0x80000000u : unit);
    out->free_clusters = held(vfs.f_bavail * (unit / out->bytes_per_cluster));
    out->total_clusters = held(vfs.f_blocks * (unit / out->bytes_per_cluster));
    return 1;
}

// For 1 TiB, clusters of 32768 sectors of 512 bytes still give 65536, one too many, so the sector
// grows to 1024 bytes. The cluster is then 32 MiB and the total 32768.
void disk_free_words(uint64_t free_bytes, uint64_t total_bytes, DiskFree* out) {
    // The loop looks at the total alone, so the total must not be the smaller of the two.
    if (free_bytes > total_bytes) total_bytes = free_bytes;
    uint64_t bytes_per_sector = 512;
    uint64_t sectors = 1;
    // Grow the cluster until both counts fit 16 bits; past 32768 sectors grow the sector.
    while (total_bytes / (bytes_per_sector * sectors) > 0xFFFF) {
        if (sectors < 0x8000)
            sectors *= 2;
        else if (bytes_per_sector < 0x8000)
            bytes_per_sector *= 2;
        else
            break;
    }
    uint64_t cluster = bytes_per_sector * sectors;
    uint64_t total = total_bytes / cluster;
    uint64_t free_clusters = free_bytes / cluster;
    out->bytes_per_sector = static_cast<uint16_t>(bytes_per_sector);
    out->sectors_per_cluster = static_cast<uint16_t>(sectors);
    // The loop ends at the latest with 1 GiB clusters. From 64 TiB on the count no longer fits and
    // is held at 65535.
    out->total_clusters = static_cast<uint16_t>(total > 0xFFFF ? 0xFFFF : total);
    out->free_clusters = static_cast<uint16_t>(free_clusters > 0xFFFF ? 0xFFFF : free_clusters);
}

// --- Files ----------------------------------------------------------------------------------

int dos_open(const char* path, int access) {
    Resolved r;
    int err = resolve(path, &r);
    if (err) return dos_failure(err);
    if (r.dos_last.empty()) return dos_failure(kDosErrAccessDenied);
    if (!r.exists || has_wildcard(r.dos_last)) return dos_failure(kDosErrFileNotFound);
    int flags = access == kOpenRead ? O_RDONLY : access == kOpenWrite ? O_WRONLY : O_RDWR;
    if (access < kOpenRead || access > kOpenReadWrite) return dos_failure(kDosErrInvalidFunction);
    int fd = open_regular(r, flags);
    if (fd < 0) return dos_failure(-fd);
    return new_handle(fd);
}

int dos_create(const char* path, int attributes) {
    return create_file(path, attributes, true);
}

int dos_create_new(const char* path, int attributes) {
    return create_file(path, attributes, false);
}

int32_t dos_read(int handle, void* buffer, uint32_t count) {
    int fd = fd_of(handle);
    if (fd < 0) return dos_failure(kDosErrInvalidHandle);
    // A negative result means failure, so a request is cut to the largest positive count.
    if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // read may give less than asked, so it is repeated until the buffer is full or the file ends.
    // An error after some bytes returns those bytes as a success.
    while (done < count) {
        ssize_t n = read(fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? static_cast<int32_t>(done) : dos_failure(kDosErrReadFault);
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

int32_t dos_write(int handle, const void* buffer, uint32_t count) {
    int fd = fd_of(handle);
    if (fd < 0) return dos_failure(kDosErrInvalidHandle);
    if (count == 0) {
        // A write of nothing sets the file's length to the current position, as DOS does.
        off_t at = lseek(fd, 0, SEEK_CUR);
        // At position 100 this cuts a 300-byte file to 100 bytes and extends a 50-byte one with
        // zeros.
        if (at < 0 || ftruncate(fd, at) != 0) return dos_failure(kDosErrWriteFault);
        return 0;
    }
    if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (done) break;
            return dos_failure(errno == EBADF ? kDosErrAccessDenied : kDosErrWriteFault);
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

int dos_close(int handle) {
    int fd = fd_of(handle);
    if (fd < 0) return dos_failure(kDosErrInvalidHandle);
    // The slot is freed first, so the handle is gone whatever close returns. EINTR counts as done,
    // because Linux has released the descriptor by then.
    g_handles[handle - kFirstHandle] = -1;
    // A close that fails (a delayed write error) is the last chance to tell the caller.
    if (close(fd) != 0 && errno != EINTR) return dos_failure(kDosErrWriteFault);
    return 0;
}

uint32_t dos_seek(int handle, int32_t offset, int method) {
    int fd = fd_of(handle);
    if (fd < 0) return 0;
    int whence = method == kSeekStart ? SEEK_SET : method == kSeekCurrent ? SEEK_CUR : SEEK_END;
    // The choice above maps an unknown method to SEEK_END, so it is turned away before lseek moves
    // the position.
    if (method < kSeekStart || method > kSeekEnd) return 0;
    off_t at = lseek(fd, offset, whence);
    if (at < 0) return 0;
    return at > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(at);
}

int dos_delete(const char* path) {
    Resolved r;
    int err = resolve(path, &r);
    if (err) return dos_failure(err);
    if (r.dos_last.empty()) return dos_failure(kDosErrAccessDenied);
    if (!r.exists || has_wildcard(r.dos_last)) return dos_failure(kDosErrFileNotFound);
    EntryInfo info;
    if (!info_at(r.drive, target_comps(r), &info)) return dos_failure(kDosErrFileNotFound);
    // The host would delete a read-only file, as unlinking needs write permission on the directory
    // and not on the file. The DOS rule has to be applied here.
    if (info.attribute & (kAttrDirectory | kAttrReadOnly)) return dos_failure(kDosErrAccessDenied);
    int pfd = open_parent(r);
    if (pfd < 0) return dos_failure(kDosErrPathNotFound);
    int rc = unlinkat(pfd, r.host_last.c_str(), 0);
    int e = errno;
    close(pfd);
    if (rc != 0) return dos_failure(errno_to_dos(e, kDosErrFileNotFound));
    return 0;
}

namespace {

// Renames one entry within its drive, never over another entry.
int rename_entry(const Resolved& from, const Resolved& to) {
    if (to.dos_last.empty() || has_wildcard(to.dos_last)) return kDosErrPathNotFound;
    // Giving a file another case of its own name makes the lookup find the file itself, which must
    // not count as a clash with another entry.
    bool same_entry = to.exists && from.parent == to.parent && from.host_last == to.host_last;
    if (to.exists && !same_entry) return kDosErrAccessDenied;
    if (!valid_new_name(to.dos_last)) return kDosErrPathNotFound;
    const std::string new_host = host_name_of(to.dos_last);
    int ofd = open_parent(from);
    if (ofd < 0) return kDosErrPathNotFound;
    int nfd = open_parent(to);
    if (nfd < 0) {
        close(ofd);
        return kDosErrPathNotFound;
    }
    // The host refuses an existing target in the same step as the rename, which covers an entry
    // created after the lookup.
    int rc = static_cast<int>(syscall(SYS_renameat2, ofd, from.host_last.c_str(), nfd,
                                      new_host.c_str(), RENAME_NOREPLACE));
    if (rc != 0 && errno == EEXIST && same_entry) {
        // Only the case changes: the "existing" entry is the file itself.
        rc = renameat(ofd, from.host_last.c_str(), nfd, new_host.c_str());
    } else if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // Some file systems and older kernels lack the flag. The target is then looked for by
        // hand, and EEXIST makes both ways end in access denied.
        struct stat st {};
        if (fstatat(nfd, new_host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            errno = EEXIST;
        else
            rc = renameat(ofd, from.host_last.c_str(), nfd, new_host.c_str());
    }
    int e = errno;
    close(ofd);
    close(nfd);
    if (rc != 0) return e == EEXIST ? kDosErrAccessDenied : errno_to_dos(e, kDosErrFileNotFound);
    return 0;
}

}  // namespace

int dos_rename(const char* old_path, const char* new_path) {
    Resolved from, to;
    int err = resolve(old_path, &from);
    if (err) return dos_failure(err);
    if (from.dos_last.empty()) return dos_failure(kDosErrAccessDenied);
    if (!from.exists || has_wildcard(from.dos_last)) return dos_failure(kDosErrFileNotFound);
    err = resolve(new_path, &to);
    if (err) return dos_failure(err);
    if (to.drive != from.drive) return dos_failure(kDosErrNotSameDevice);
    EntryInfo info;
    if (!info_at(from.drive, target_comps(from), &info)) return dos_failure(kDosErrFileNotFound);
    if (info.attribute & kAttrDirectory) return dos_failure(kDosErrAccessDenied);
    err = rename_entry(from, to);
    if (err) return dos_failure(err);
    return 1;
}

int dos_fcb_rename(const uint8_t* fcb) {
    if (!fcb) return 255;
    int search = 0;
    const uint8_t* f = fcb;
    // FFh marks the extended form: a 7-byte prefix with the search attribute at 6, then the plain
    // layout of drive, old name at 1 and new name at 17. A plain FCB searches with 0, so hidden,
    // system and directory entries are passed over.
    if (fcb[0] == 0xFF) {
        search = fcb[6];
        f = fcb + 7;
    }
    int drive = f[0] == 0 ? g_current_drive : f[0] - 1;
    if (!drive_ok(drive)) return 255;
    std::string old_pattern(reinterpret_cast<const char*>(f + 1), 11);
    std::string new_form(reinterpret_cast<const char*>(f + 17), 11);
    old_pattern = upper_dos(old_pattern);
    const std::vector<std::string> cwd = g_drives[drive].cwd;
    std::vector<std::string> names;
    if (!list_directory(drive, cwd, &names)) return 255;
    std::vector<std::string> view = short_name_view(names);
    struct Pending {
        std::string host, shown, renamed;
    };
    std::vector<Pending> pending;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string form = fcb_form(view[i]);
        bool match = true;
        for (int k = 0; k < 11; ++k)
            if (old_pattern[k] != '?' && old_pattern[k] != form[k]) match = false;
        if (!match) continue;
        std::vector<std::string> comps = cwd;
        comps.push_back(names[i]);
        EntryInfo info;
        if (!info_at(drive, comps, &info) || !included(info.attribute, search)) continue;
        std::string target = new_form;
        for (int k = 0; k < 11; ++k)
            if (target[k] == '?') target[k] = form[k];
        std::string base = target.substr(0, 8), ext = target.substr(8);
        size_t end = base.find_last_not_of(' ');
        base.erase(end == std::string::npos ? 0 : end + 1);
        end = ext.find_last_not_of(' ');
        ext.erase(end == std::string::npos ? 0 : end + 1);
        pending.push_back({names[i], view[i], ext.empty() ? base : base + "." + ext});
    }
    int renamed = 0;
    for (const Pending& p : pending) {
        Resolved from, to;
        from.drive = to.drive = drive;
        from.parent = to.parent = cwd;
        from.dos_last = p.shown;
        from.host_last = p.host;
        from.exists = true;
        to.dos_last = p.renamed;
        // The lookup sees the renames made before it. Giving A1.TXT and A2.TXT the name B.TXT
        // renames the first and finds the name taken for the second: the result is 255, and the
        // first rename stays.
        int found = lookup(drive, cwd, p.renamed, &to.host_last);
        if (found < 0) return 255;
        to.exists = found == 1;
        if (rename_entry(from, to) != 0) return 255;
        ++renamed;
    }
    return renamed ? 0 : 255;
}

// The root has no last name but counts as existing, so "C:\" passes the checks and gives the
// directory bit.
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
    // Attributes read from a directory include 10h, which has to be taken off before they are
    // passed back here.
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

int dos_set_file_date_time(int handle, uint16_t time, uint16_t date) {
    int fd = fd_of(handle);
    if (fd < 0) return dos_failure(kDosErrInvalidHandle);
    timespec ts[2];
    ts[0].tv_sec = 0;
    // The access time is left alone. A modification time that differs from a stored snapshot makes
    // the archive bit read set again.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(dos_stamp_seconds(time, date));
    ts[1].tv_nsec = 0;
    if (futimens(fd, ts) != 0) return dos_failure(kDosErrAccessDenied);
    return 1;
}

int dos_get_file_date_time(int handle, uint16_t* time, uint16_t* date) {
    int fd = fd_of(handle);
    if (fd < 0) return dos_failure(kDosErrInvalidHandle);
    struct stat st {};
    if (fstat(fd, &st) != 0) return dos_failure(kDosErrAccessDenied);
    dos_stamp_of(st.st_mtim.tv_sec, time, date);
    return 1;
}

int dos_make_directory(const char* path) {
    Resolved r;
    int err = resolve(path, &r);
    if (err) return dos_failure(err);
    if (r.dos_last.empty() || r.exists) return dos_failure(kDosErrAccessDenied);
    if (!valid_new_name(r.dos_last)) return dos_failure(kDosErrPathNotFound);
    int pfd = open_parent(r);
    if (pfd < 0) return dos_failure(kDosErrPathNotFound);
    int rc = mkdirat(pfd, host_name_of(r.dos_last).c_str(), 0777);
    int e = errno;
    close(pfd);
    if (rc != 0) return dos_failure(errno_to_dos(e, kDosErrPathNotFound));
    return 0;
}

int dos_remove_directory(const char* path) {
    Resolved r;
    int err = resolve(path, &r);
    if (err) return dos_failure(err);
    if (r.dos_last.empty()) return dos_failure(kDosErrAccessDenied);
    if (!r.exists || has_wildcard(r.dos_last)) return dos_failure(kDosErrPathNotFound);
    std::vector<std::string> comps = target_comps(r);
    // A directory that is some drive's current directory (or holds it) stays.
    const std::vector<std::string>& cwd = g_drives[r.drive].cwd;
    // The target is tested as a prefix of the current directory: with A, B current, A is refused
    // while A, C goes on. Otherwise cwd could name a directory that is gone.
    if (cwd.size() >= comps.size() && std::equal(comps.begin(), comps.end(), cwd.begin()))
        return dos_failure(kDosErrAccessDenied);
    EntryInfo info;
    if (!info_at(r.drive, comps, &info) || !(info.attribute & kAttrDirectory))
        return dos_failure(kDosErrPathNotFound);
    int pfd = open_parent(r);
    if (pfd < 0) return dos_failure(kDosErrPathNotFound);
    // The host refuses a directory that still has entries, and ENOTEMPTY becomes access denied. A
    // link to a directory fails here with ENOTDIR.
    int rc = unlinkat(pfd, r.host_last.c_str(), AT_REMOVEDIR);
    int e = errno;
    close(pfd);
    if (rc != 0) return dos_failure(errno_to_dos(e, kDosErrPathNotFound));
    return 0;
}

// --- Find first / next ----------------------------------------------------------------------

void dos_set_dta(uint8_t* dta) {
    // Only the pointer is kept, so the buffer must hold kDtaSize bytes and outlive its use by
    // searches. Null returns to the built-in buffer.
    g_dta = dta ? dta : g_default_dta;
}

uint8_t* dos_get_dta() {
    return g_dta;
}

int dos_find_first(const char* pattern, int attributes) {
    uint8_t* dta = g_dta;
    // A search that finds nothing thus leaves no "TD" mark, and dos_find_next does not go on with
    // an older one.
    std::memset(dta, 0, kFindDataOffset);
    Resolved r;
    if (resolve(pattern, &r) != 0 || r.dos_last.empty()) return 0;
    std::string pat = r.dos_last;
    std::vector<std::string> names;
    if (!list_directory(r.drive, r.parent, &names)) return 0;
    std::vector<std::string> view = short_name_view(names);

    std::vector<FindRecord> found;
    if (!r.parent.empty() && (attributes & kAttrDirectory)) {
        // "." and ".." come first in a subdirectory, with the stamps of the directories.
        const char* dots[2] = {".", ".."};
        for (int k = 0; k < 2; ++k) {
            if (!dos_pattern_match(pat, dots[k])) continue;
            std::vector<std::string> comps = r.parent;
            if (k == 1) comps.pop_back();
            FindRecord fr;
            if (!info_at(r.drive, comps, &fr.info)) continue;
            // info_at may add hidden or system bits, for a dot directory for example; both entries
            // are shown without them.
            fr.info.attribute = kAttrDirectory;
            fr.info.size = 0;
            fr.name = dots[k];
            found.push_back(fr);
        }
    }
    std::vector<size_t> order;
    for (size_t i = 0; i < names.size(); ++i)
        if (dos_pattern_match(pat, view[i])) order.push_back(i);
    // Entries are looked at from the directory itself; only symbolic links take the resolution
    // from the drive's root, which decides whether they stay inside it.
    const int dir_fd =
        open_beneath(g_drives[r.drive].root_fd, rel_of(r.parent), O_PATH | O_DIRECTORY);
    const std::string dir_path = dir_fd >= 0 ? proc_path(dir_fd) + "/" : std::string();
    for (size_t i : order) {
        FindRecord fr;
        struct stat st {};
        if (dir_fd >= 0 && fstatat(dir_fd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISLNK(st.st_mode)) {
            Record rec;
            // The record is read by path below the directory's /proc link, so the entry itself is
            // not opened.
            const int have = read_record_path(dir_path + names[i], false, &rec);
            fr.info = entry_info_with(st, names[i], have, rec);
        } else {
            std::vector<std::string> comps = r.parent;
            comps.push_back(names[i]);
            if (!info_at(r.drive, comps, &fr.info)) continue;
        }
        if (!included(fr.info.attribute, attributes)) continue;
        fr.name = view[i];
        found.push_back(std::move(fr));
    }
    if (dir_fd >= 0) close(dir_fd);
    if (found.empty()) return 0;

    // Takes the slot used longest ago. Free slots hold 0 and win; with all 128 running the oldest
    // search is overwritten, and its DTA then fails the generation check.
    int slot = 0;
    for (int i = 1; i < kSearchCount; ++i)
        if (g_searches[i].last_used < g_searches[slot].last_used) slot = i;
    Search& s = g_searches[slot];
    s.generation = g_next_generation++;
    // 0 stands for a free slot, so the counter skips it when it wraps.
    if (g_next_generation == 0) g_next_generation = 1;
    s.found = std::move(found);
    return step_search(dta, slot, 0);
}

int dos_find_next() {
    uint8_t* dta = g_dta;
    // The program may have written anything here, so mark, slot and generation must all fit before
    // the slot is used.
    if (dta[0] != 'T' || dta[1] != 'D' || dta[2] >= kSearchCount) return 0;
    int slot = dta[2];
    uint32_t generation = 0, index = 0;
    for (int i = 0; i < 4; ++i)
        generation |= static_cast<uint32_t>(dta[3 + i]) << (8 * i);
    for (int i = 0; i < 4; ++i)
        index |= static_cast<uint32_t>(dta[7 + i]) << (8 * i);
    if (generation == 0 || g_searches[slot].generation != generation) return 0;
    return step_search(dta, slot, index);
}

// --- Parse file name (29h, mode 0Eh) ----------------------------------------------------------

int dos_parse_file_name(const char* text, uint8_t* fcb) {
    if (!text || !fcb) return 0;
    auto terminator = [](unsigned char c) {
        return c < 0x21 || std::strchr(":.;,=+/\"[]<>|", c) != nullptr;
    };
    size_t i = 0;
    if (text[0] && text[1] == ':') {
        char l = upper_ascii(std::string(1, text[0]))[0];
        if (l >= 'A' && l <= 'Z') {
            fcb[0] = static_cast<uint8_t>(l - 'A' + 1);
            i = 2;
        }
    }
    // The field is blanked only when its first character arrives, so an absent part keeps its old
    // bytes. Characters past the width are consumed but dropped: LONGFILENAME gives LONGFILE and
    // moves i by 12.
    auto field = [&](uint8_t* out, int width) {
        bool given = false;
        int n = 0;
        while (text[i] && !terminator(static_cast<unsigned char>(text[i]))) {
            if (!given) std::memset(out, ' ', static_cast<size_t>(width));
            given = true;
            char c = text[i++];
            if (c == '*') {
                for (; n < width; ++n)
                    out[n] = '?';
                continue;
            }
            if (n < width) out[n++] = static_cast<uint8_t>(upper_dos(std::string(1, c))[0]);
        }
    };
    field(fcb + 1, 8);
    if (text[i] == '.') {
        ++i;
        field(fcb + 9, 3);
    }
    return static_cast<int>(i);
}

// --- For the layer's other files ---------------------------------------------------------

int resolve_entry(const char* path, DosEntry* out) {
    Resolved r;
    int err = resolve(path, &r);
    if (err) return err;
    if (r.dos_last.empty()) return kDosErrAccessDenied;
    if (has_wildcard(r.dos_last)) return kDosErrPathNotFound;
    // Only a missing parent is an error; for a missing entry host_name is left empty. out is
    // written once nothing can fail any more, and the descriptor is the caller's from then on.
    int fd = open_parent(r);
    if (fd < 0) return errno_to_dos(errno, kDosErrPathNotFound);
    out->drive = r.drive;
    out->parent_fd = fd;
    out->dos_name = r.dos_last;
    out->host_name = r.exists ? r.host_last : std::string();
    return 0;
}

int open_dos_directory(const char* path, int* drive) {
    Resolved r;
    if (resolve(path, &r) != 0) return -1;
    // target_comps needs host_last, so a missing name or a pattern stops here; a plain file is
    // refused by O_DIRECTORY.
    if (!r.dos_last.empty() && (!r.exists || has_wildcard(r.dos_last))) return -1;
    *drive = r.drive;
    return open_beneath(g_drives[r.drive].root_fd, rel_of(target_comps(r)), O_RDONLY | O_DIRECTORY);
}

// Puts a descriptor opened elsewhere into the same table, so dos_read, dos_write and dos_close
// accept its handle.
int handle_of_descriptor(int fd) {
    return new_handle(fd);
}

}  // namespace td
