#include "pc/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pc/unique_fd.h"

namespace td {

namespace {

std::FILE* file = nullptr;

constexpr int kOpenFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens what stands at `path` for the trace without following a link there: a new file (made
// here, never one planted between a look and the open), a regular file of this user's with no
// other name (emptied), or a FIFO or device (written). -1 with errno ELOOP for a link.
int open_not_following(const char* path) {
    int fd = open(path, kOpenFlags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    UniqueFd held(open(path, kOpenFlags | O_NOFOLLOW));
    if (!held) return -1;
    struct stat st {};
    if (fstat(held.get(), &st) != 0) return -1;
    if (S_ISREG(st.st_mode)) {
        // Another user's file, or one with a second name elsewhere, is not written into.
        if (st.st_uid != geteuid() || st.st_nlink != 1 || ftruncate(held.get(), 0) != 0) {
            errno = EACCES;
            return -1;
        }
    } else if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    return held.release();
}

int open_trace(const char* path) {
    const int fd = open_not_following(path);
    if (fd >= 0 || errno != ELOOP) return fd;
    // A link is followed only when this user or root made it (/dev/stderr, a link of one's
    // own); one that another user planted is not.
    struct stat link {};
    if (lstat(path, &link) != 0 || !S_ISLNK(link.st_mode)) return -1;
    if (link.st_uid != geteuid() && link.st_uid != 0) {
        errno = EACCES;
        return -1;
    }
    UniqueFd held(open(path, kOpenFlags));
    if (!held) return -1;
    struct stat st {};
    if (fstat(held.get(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    if (S_ISREG(st.st_mode) &&
        (st.st_uid != geteuid() || st.st_nlink != 1 || ftruncate(held.get(), 0) != 0))
        return -1;
    return held.release();
}

}  // namespace

bool trace_file_open(const char* path) {
    trace_file_close();
    UniqueFd fd(open_trace(path));
    if (!fd) return false;
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    file = fdopen(fd.get(), "w");
    if (file == nullptr) return false;
    fd.release();
    std::setvbuf(file, nullptr, _IOLBF, 1024);
    return true;
}

void trace_file_write(const char* line) {
    if (file != nullptr) std::fputs(line, file);
}

void trace_file_close() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
}

}  // namespace td
