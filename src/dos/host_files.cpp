// Files reached by their host names in a directory, whatever their 8.3 view: what a receive that
// keeps the part of a cut file needs (that part lives under a hidden name of its own, found again
// by that name the next time). Only regular files of this user's with no second name are opened,
// and only this user's files or links deleted; a name that is a link is never followed; a file is
// created only where nothing stood (in a shared directory another user may have put a file or
// a link under the name first).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dos/dos.h"
#include "dos/dos_internal.h"

namespace td {

namespace {

int failure_of(int e) {
    switch (e) {
        case ENOENT:
            return dos_failure(kDosErrFileNotFound);
        case EMFILE:
        case ENFILE:
            return dos_failure(kDosErrTooManyOpenFiles);
        default:
            return dos_failure(kDosErrAccessDenied);
    }
}

int open_in(const char* directory, const char* host_name, int flags) {
    if (!one_host_component(host_name)) return dos_failure(kDosErrPathNotFound);
    int drive = 0;
    const int dir_fd = open_dos_directory(directory, &drive);
    if (dir_fd < 0) return dos_failure(kDosErrPathNotFound);
    const int fd =
        openat(dir_fd, host_name, flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    const int e = errno;
    close(dir_fd);
    if (fd < 0) return failure_of(e);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        return dos_failure(kDosErrAccessDenied);
    }
    // Opened without blocking so that a FIFO of that name cannot hold the open up.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return handle_of_descriptor(fd);
}

}  // namespace

int dos_open_host_file(const char* directory, const char* host_name, int access) {
    const int flags = access == kOpenRead ? O_RDONLY : access == kOpenWrite ? O_WRONLY : O_RDWR;
    return open_in(directory, host_name, flags);
}

int dos_create_host_file(const char* directory, const char* host_name) {
    return open_in(directory, host_name, O_RDWR | O_CREAT | O_EXCL);
}

int dos_delete_host_file(const char* directory, const char* host_name) {
    if (!one_host_component(host_name)) return dos_failure(kDosErrPathNotFound);
    int drive = 0;
    const int dir_fd = open_dos_directory(directory, &drive);
    if (dir_fd < 0) return dos_failure(kDosErrPathNotFound);
    struct stat st {};
    int result = dos_failure(kDosErrFileNotFound);
    if (fstatat(dir_fd, host_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const bool ours = (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && st.st_uid == geteuid();
        result = !ours                                 ? dos_failure(kDosErrAccessDenied)
                 : unlinkat(dir_fd, host_name, 0) == 0 ? 0
                                                       : failure_of(errno);
    }
    close(dir_fd);
    return result;
}

}  // namespace td
