// Drives and paths: every drive is a directory file descriptor. A DOS path is resolved lexically
// ("." and ".." never leave the drive's root) into host names, one component at a time against
// the 8.3 view of each directory, and the resulting relative host path is opened beneath the root
// with openat2(RESOLVE_BENEATH), so no symbolic link can lead out of the drive either.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dir_index.h"
#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "dos/files_internal.h"
#include "dos/names.h"

namespace td {

// Indexed from 0 for A:. A slot is in use while its root_fd is 0 or more; the descriptor belongs
// to the slot until dos_reset closes it. cwd holds host names, already resolved, and is empty at
// the drive's root.
Drive drives[kDriveCount];
// Counted from 0, so 2 is C:.
int current_drive = 2;

namespace {

// Makes open_beneath skip openat2 and take walk_open each time; dos_reset clears it.
bool force_walk = false;

// The fallback where openat2 is missing: one component at a time, refusing every symbolic link.
int walk_open(int root, const std::string& rel, int flags, mode_t mode) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        if (slash == std::string::npos) slash = rel.size();
        std::string part = rel.substr(start, slash - start);
        // Refused outright, with the errno openat2 gives for a path that leaves its root. Paths
        // built by resolve hold no "..", since it has already folded them away.
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    // The path names the root itself, which exists, so the creating and truncating flags are
    // dropped; openat would fail with them on a directory.
    if (parts.empty()) return openat(root, ".", flags & ~(O_CREAT | O_EXCL | O_TRUNC), mode);
    int dir = openat(root, ".", O_PATH | O_DIRECTORY);
    if (dir < 0) return -1;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = openat(dir, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY);
        // close may change errno, so the reason openat failed is kept across it.
        int saved = errno;
        close(dir);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        dir = next;
    }
    int fd = openat(dir, parts.back().c_str(), flags | O_NOFOLLOW, mode);
    int saved = errno;
    close(dir);
    errno = saved;
    return fd;
}

}  // namespace

bool drive_ok(int d) {
    return d >= 0 && d < kDriveCount && drives[d].root_fd >= 0;
}

// DOS counts drives from 1 and takes 0 for the current one: with C: current, both 0 and 3 give
// index 2. The result is -1 for a drive that was not added.
int drive_of_number(int drive) {
    const int d = drive == 0 ? current_drive : drive - 1;
    return drive_ok(d) ? d : -1;
}

std::string rel_of(const std::vector<std::string>& comps) {
    std::string out;
    for (const auto& c : comps) {
        if (!out.empty()) out += '/';
        out += c;
    }
    // The root has no components, and an empty path would fail with ENOENT, so it becomes ".".
    return out.empty() ? "." : out;
}

int open_beneath(int root, const std::string& rel, int flags, mode_t mode) {
    if (!force_walk) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        // openat2 rejects a mode other than 0 when nothing is to be created, where plain openat
        // ignores it.
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd;
        int tries = 0;  // EAGAIN: a rename raced the lookup; try again a few times
        do {
            fd = syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
        } while (fd < 0 && (errno == EINTR || errno == EAGAIN) && ++tries < 100);
        // Only errors that can mean openat2 is absent, too old or barred by a system call filter
        // lead on to the walk. Others, such as ENOENT or EXDEV, are the answer itself.
        if (fd >= 0 || (errno != ENOSYS && errno != E2BIG && errno != EPERM))
            return static_cast<int>(fd);
    }
    return walk_open(root, rel, flags | O_CLOEXEC, mode);
}

// The drive is not checked here: it must have passed drive_ok, or the array is read with a bad
// index or descriptor.
int open_drive_directory(int drive, const std::vector<std::string>& comps, int flags) {
    return open_beneath(drives[drive].root_fd, rel_of(comps), flags | O_DIRECTORY);
}

// --- Listing and resolving --------------------------------------------------------------

bool read_entry_names(int dir_fd, std::vector<std::string>* names) {
    names->clear();
    return read_entry_names(dir_fd, [names](std::string_view name) { names->emplace_back(name); });
}

bool read_entry_names(int dir_fd, NameList* names) {
    names->clear();
    return read_entry_names(dir_fd, [names](std::string_view name) { names->push_back(name); });
}

bool read_entry_names(int dir_fd, const std::function<void(std::string_view)>& each) {
    // One buffer serves all calls, so `each` must not list another directory: that would overwrite
    // the entries still being walked. Reading starts at the descriptor's current position, and
    // names already handed over stay so when a later read fails.
    alignas(8) static char buffer[32768];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (long at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
            // Advanced before the skip below, so that "." and ".." cannot hold the loop in place.
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            each(name);
        }
    }
}

bool list_directory(int drive, const std::vector<std::string>& comps,
                    std::vector<std::string>* names) {
    const int fd = open_drive_directory(drive, comps, O_RDONLY);
    if (fd < 0) return false;
    const bool read = read_entry_names(fd, names);
    close(fd);
    return read;
}

// Gives 1 when the directory shows `dos_name`, 0 when it does not, and -1 when the directory
// cannot be opened or indexed. resolve needs the difference: 0 for the last part is still a
// success, as the name may be about to be created.
int lookup(int drive, const std::vector<std::string>& comps, const std::string& dos_name,
           std::string* host) {
    const int fd = open_drive_directory(drive, comps, O_RDONLY);
    if (fd < 0) return -1;
    const DirectoryIndex* index = directory_index(fd);
    close(fd);
    if (index == nullptr) return -1;
    return index->find(dos_name, host) ? 1 : 0;
}

bool has_wildcard(const std::string& s) {
    return s.find_first_of("?*") != std::string::npos;
}

// Splits the path and turns each part but the last into its host name, which must exist. The last
// may be missing or a pattern. For "C:\SUB\..\A.TXT", SUB is looked up and pushed, ".." pops it,
// and the result has an empty parent and dos_last "A.TXT". An empty dos_last means that the target
// is `parent` itself.
int resolve(const char* path, Resolved* r) {
    if (!path) return kDosErrPathNotFound;
    std::string p(path);
    int drive = current_drive;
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
        // With no leading separator the path starts at that drive's own current directory, so
        // "D:X" depends on D:'s even while C: is current.
        comps = drives[drive].cwd;
    }
    std::vector<std::string> parts;
    std::string cur;
    for (size_t i = at; i <= p.size(); ++i) {
        // The end of the string closes a part as a separator does. Empty parts are dropped, so
        // "A\\B" and "A\B\" give the same parts as "A\B".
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
            // At the root there is nothing to pop, so "\..\.." is still the root.
            if (!comps.empty()) comps.pop_back();
            continue;
        }
        if (part.find_first_not_of('.') == std::string::npos) return kDosErrPathNotFound;
        if (last) {
            r->parent = comps;
            r->dos_last = part;
            // A pattern is not looked up, so host_last and exists say nothing about it; callers
            // test has_wildcard first.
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
    // Reached when no name is left to look up: "C:", "\", or a path ending in "." or "..".
    r->parent = comps;
    r->dos_last.clear();
    r->exists = true;
    return 0;
}

// A named target must have been found first, as open_dos_directory checks; otherwise host_last
// names nothing.
std::vector<std::string> target_comps(const Resolved& r) {
    std::vector<std::string> c = r.parent;
    if (!r.dos_last.empty()) c.push_back(r.host_last);
    return c;
}

int open_target(const Resolved& r, int flags) {
    return open_beneath(drives[r.drive].root_fd, rel_of(target_comps(r)), flags);
}

int open_parent(const Resolved& r) {
    // O_PATH gives a base for openat, fstatat and renameat, but not a descriptor whose entries can
    // be read.
    return open_drive_directory(r.drive, r.parent, O_PATH);
}

bool valid_new_name(const std::string& name) {
    return is_valid_short_name(name);
}

// --- Drives -------------------------------------------------------------------------------

int dos_add_drive(char letter, const char* host_directory) {
    char l = upper_ascii(std::string(1, letter))[0];
    if (l < 'A' || l > 'Z' || !host_directory) return -1;
    Drive& d = drives[l - 'A'];
    // A letter in use is refused, not replaced, so its root and current directory stay as they
    // are.
    if (d.root_fd >= 0) return -1;
    int fd = open(host_directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    // An O_PATH open succeeds without read permission, so this second open proves that the
    // directory can be listed.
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

void dos_reset() {
    close_all_handles();
    for (Drive& d : drives) {
        // Closed before the slot is overwritten, which would lose the descriptor.
        if (d.root_fd >= 0) close(d.root_fd);
        d = Drive{};
    }
    reset_searches();
    reset_directory_indexes();
    forget_known_records();
    current_drive = 2;
    force_walk = false;
    dos_reset_start();
}

void dos_force_path_walk(bool force) {
    force_walk = force;
}

bool dos_host_current_directory(char* buffer, size_t size) {
    if (!drive_ok(current_drive) || !buffer || size == 0) return false;
    const Drive& d = drives[current_drive];
    std::string path = d.host_root;
    for (const auto& c : d.cwd)
        path += (path.size() && path.back() == '/' ? "" : "/") + c;
    // The size must cover the NUL too: "/srv/SUB" needs 9 bytes. If it is too small the buffer is
    // left untouched.
    if (path.size() + 1 > size) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

int dos_current_drive() {
    return current_drive;
}

void dos_select_drive(int drive) {
    // A drive that was not added is ignored without a word; dos_drive_valid tells beforehand.
    if (drive_ok(drive)) current_drive = drive;
}

bool dos_drive_valid(int drive) {
    return drive_ok(drive);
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
    auto field = [&](uint8_t* out, int width) {
        bool given = false;
        int n = 0;
        while (text[i] && !terminator(static_cast<unsigned char>(text[i]))) {
            // Blanked only once a character arrives, so a field the text leaves out keeps what the
            // FCB held.
            if (!given) std::memset(out, ' ', static_cast<size_t>(width));
            given = true;
            char c = text[i++];
            if (c == '*') {
                // The field is now full, so characters after the star are taken but dropped: "A*B"
                // gives the same as "A*". An overlong name is cut in the same way by the width
                // test below.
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
    // The path names a directory by itself, such as a root, so there is no last name to act on
    // within a parent.
    if (r.dos_last.empty()) return kDosErrAccessDenied;
    if (has_wildcard(r.dos_last)) return kDosErrPathNotFound;
    int fd = open_parent(r);
    if (fd < 0) return errno_to_dos(errno, kDosErrPathNotFound);
    out->drive = r.drive;
    // The caller owns this descriptor from here on and must close it; on the error returns above,
    // `out` is untouched.
    out->parent_fd = fd;
    out->dos_name = r.dos_last;
    // An empty host name is how callers learn that the entry does not exist.
    out->host_name = r.exists ? r.host_last : std::string();
    return 0;
}

int open_dos_directory(const char* path, int* drive) {
    Resolved r;
    if (resolve(path, &r) != 0) return -1;
    if (!r.dos_last.empty() && (!r.exists || has_wildcard(r.dos_last))) return -1;
    *drive = r.drive;
    // O_DIRECTORY makes this fail for a path that names a file. `drive` is set even then.
    return open_drive_directory(r.drive, target_comps(r), O_RDONLY);
}

}  // namespace td
