// Files that take their place whole: temporary files for a receive, the one rename that puts a
// complete copy over an old file, the clearing of temporary files a killed receive left, and
// whether a name reaches its file only through an 8.3 alias.
//
// Temporary files are named ".td-temp-" + eight base-36 characters (0-9, a-z): a name no peer
// can make, being no DOS name (it shows as an alias) and refused as a real name between two tds
// (transfer/resume.h), so that clearing leftovers never takes a file that was received. While a
// receive writes one it holds an advisory lock on it, so another td clearing leftovers in the
// same directory passes it by.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "dos/names.h"
#include "pc/unique_fd.h"

namespace td {

namespace {

constexpr char kTempPrefix[] = ".td-temp-";
constexpr size_t kTempPrefixLength = sizeof kTempPrefix - 1;
constexpr size_t kTempRandomLength = 8;
constexpr size_t kTempNameLength = kTempPrefixLength + kTempRandomLength;
constexpr int kTempTries = 1000;

bool is_base36_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

std::string random_temp_name() {
    static std::mt19937 random{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = kTempPrefix;
    for (size_t i = 0; i < kTempRandomLength; ++i)
        name += kDigits[random() % 36];
    return name;
}

class Entry {
  public:
    ~Entry() {
        if (entry_.parent_fd >= 0) close(entry_.parent_fd);
    }
    int resolve(const char* path) { return resolve_entry(path, &entry_); }
    const DosEntry* operator->() const { return &entry_; }
    bool exists() const { return !entry_.host_name.empty(); }
    // lstat of the entry; false when it cannot be read.
    bool status(struct stat* st) const {
        return fstatat(entry_.parent_fd, entry_.host_name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
    }

  private:
    DosEntry entry_;
};

}  // namespace

bool dos_is_temp_name(const char* name) {
    if (std::strlen(name) != kTempNameLength) return false;
    if (std::strncmp(name, kTempPrefix, kTempPrefixLength) != 0) return false;
    for (size_t i = 0; i < kTempRandomLength; ++i)
        if (!is_base36_digit(name[kTempPrefixLength + i])) return false;
    return true;
}

int dos_create_temp(const char* directory, char* name) {
    int drive = 0;
    const UniqueFd dir(open_dos_directory(directory, &drive));
    if (!dir) return dos_failure(kDosErrPathNotFound);
    for (int tries = 0; tries < kTempTries; ++tries) {
        const std::string candidate = random_temp_name();
        const int fd = openat(dir.get(), candidate.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return dos_failure(errno == ENOENT ? kDosErrPathNotFound : kDosErrAccessDenied);
        flock(fd, LOCK_EX | LOCK_NB);
        const int handle = handle_of_descriptor(fd);
        if (handle < 0) {
            unlinkat(dir.get(), candidate.c_str(), 0);
            return handle;
        }
        // Reached from here on by the alias the directory shows it under.
        if (dos_name_of_host(directory, candidate.c_str(), name) != 1) {
            dos_close(handle);
            unlinkat(dir.get(), candidate.c_str(), 0);
            return dos_failure(kDosErrAccessDenied);
        }
        return handle;
    }
    return dos_failure(kDosErrAccessDenied);
}

int dos_remove_stale_temps(const char* directory) {
    int drive = 0;
    const int dir_fd = open_dos_directory(directory, &drive);
    if (dir_fd < 0) return 0;
    const int list_fd = dup(dir_fd);
    DIR* dir = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
    if (dir == nullptr) {
        if (list_fd >= 0) close(list_fd);
        close(dir_fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* e = readdir(dir)) {
        if (!dos_is_temp_name(e->d_name)) continue;
        const int fd =
            openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat named {};
        // Only a regular file of this user's that no receive holds, and still the one of that
        // name.
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dir_fd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
            unlinkat(dir_fd, e->d_name, 0) == 0)
            ++removed;
        close(fd);
    }
    closedir(dir);
    close(dir_fd);
    return removed;
}

int dos_replace(const char* temp_path, const char* target_path) {
    Entry from;
    Entry to;
    int err = from.resolve(temp_path);
    if (err) return dos_failure(err);
    if (!from.exists()) return dos_failure(kDosErrFileNotFound);
    err = to.resolve(target_path);
    if (err) return dos_failure(err);
    if (!to.exists()) return dos_failure(kDosErrFileNotFound);
    if (from->drive != to->drive) return dos_failure(kDosErrNotSameDevice);

    struct stat old_file {};
    if (!to.status(&old_file)) return dos_failure(kDosErrFileNotFound);
    // A file (or a link, which is replaced itself, never followed); not a directory or device.
    if (!S_ISREG(old_file.st_mode) && !S_ISLNK(old_file.st_mode))
        return dos_failure(kDosErrAccessDenied);
    const int fd =
        openat(from->parent_fd, from->host_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return dos_failure(kDosErrFileNotFound);
    struct stat copy {};
    if (fstat(fd, &copy) != 0 || !S_ISREG(copy.st_mode) ||
        (copy.st_dev == old_file.st_dev && copy.st_ino == old_file.st_ino)) {
        close(fd);
        return dos_failure(kDosErrAccessDenied);
    }
    if (S_ISREG(old_file.st_mode)) {
        // The copy takes the old file's owner and permission bits, as far as this user may
        // give them (never set-user-ID or set-group-ID: the content is new).
        if (fchown(fd, old_file.st_uid, old_file.st_gid) != 0) {
            // Not permitted: the copy stays this user's.
        }
        fchmod(fd, old_file.st_mode & 0777);
    }
    close(fd);
    if (renameat(from->parent_fd, from->host_name.c_str(), to->parent_fd, to->host_name.c_str()) !=
        0)
        return dos_failure(errno == ENOENT ? kDosErrFileNotFound : kDosErrAccessDenied);
    return 1;
}

int dos_alias_only(const char* path) {
    Entry entry;
    if (entry.resolve(path) != 0 || !entry.exists()) return 0;
    return equal_ignoring_case(entry->host_name, entry->dos_name) ? 0 : 1;
}

}  // namespace td
