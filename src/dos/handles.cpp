// Handles and file I/O: DOS handles 5 and up stand for host descriptors of regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "dos/files_internal.h"
#include "dos/names.h"
#include "pc/unique_fd.h"

namespace td {

namespace {

constexpr int kFirstHandle = 5;
constexpr int kHandleCount = 32;

// The slot at index i holds the host descriptor behind DOS handle i + 5, and -1 marks a free slot.
int handles[kHandleCount];
bool handles_ready = false;

// Static storage starts as zeros, and 0 is a real descriptor, so the slots must be set to -1
// before the first use. The functions that walk or index the table call this first, and the flag
// makes later calls do nothing.
void ready_handles() {
    if (handles_ready) return;
    for (int& fd : handles)
        fd = -1;
    handles_ready = true;
}

// Opens a regular file beneath the root; a device, FIFO or directory is refused without
// blocking. The descriptor, or minus a DOS error code.
int open_regular(const Resolved& r, int flags) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one. The UniqueFd closes the descriptor on the early returns below.
    UniqueFd fd(open_target(r, flags | O_NONBLOCK | O_NOCTTY));
    if (!fd) return -errno_to_dos(errno, kDosErrFileNotFound);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -kDosErrAccessDenied;
    // Non-blocking mode was wanted for the open alone, so the descriptor is handed on without it.
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd.release();
}

// Shared by dos_create and dos_create_new, which differ only in `replace`: an existing file is
// either emptied or refused with kDosErrFileExists. Wildcards and an empty last component are
// refused before anything on the host is touched.
int create_file(const char* path, int attributes, bool replace) {
    Resolved r;
    int err = resolve(path, &r);
    if (err) return dos_failure(err);
    if (r.dos_last.empty() || has_wildcard(r.dos_last)) return dos_failure(kDosErrPathNotFound);
    int fd;
    if (r.exists) {
        if (!replace) return dos_failure(kDosErrFileExists);
        // O_TRUNC empties the file as it is opened, under the host name it already has.
        fd = open_regular(r, O_RDWR | O_TRUNC);
        // open_regular gives minus the DOS code, so the sign is turned back here.
        if (fd < 0) return dos_failure(-fd);
    } else {
        if (!valid_new_name(r.dos_last)) return dos_failure(kDosErrPathNotFound);
        // The DOS name is in CP437 bytes; the new host file gets its UTF-8 spelling.
        r.host_last = host_name_of(r.dos_last);
        // O_EXCL makes the open fail if something took the name after resolve looked, and EEXIST
        // then comes back as kDosErrFileExists, even when replacing was allowed.
        fd = open_beneath(drives[r.drive].root_fd, rel_of(target_comps(r)),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd < 0) return dos_failure(errno_to_dos(errno, kDosErrPathNotFound));
    }
    // A created file is a changed file: its archive bit reads set whatever else is asked.
    if (r.exists || (attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)))
        apply_attributes(fd,
                         (attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) | kAttrArchive);
    return new_handle(fd);
}

}  // namespace

// Returns -1 both for a handle outside the table and for a free slot, so callers need one test.
// Handle 5 is slot 0 and 36 is slot 31; 4 and 37 are out of range.
int fd_of(int handle) {
    ready_handles();
    int i = handle - kFirstHandle;
    if (i < 0 || i >= kHandleCount) return -1;
    return handles[i];
}

// Takes ownership of `fd`: it goes into the lowest free slot, or is closed when all 32 are in use,
// so a caller must not close it after a failure.
int new_handle(int fd) {
    ready_handles();
    for (int i = 0; i < kHandleCount; ++i)
        if (handles[i] < 0) {
            handles[i] = fd;
            return kFirstHandle + i;
        }
    close(fd);
    return dos_failure(kDosErrTooManyOpenFiles);
}

void close_all_handles() {
    ready_handles();
    for (int& fd : handles) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// Lets code outside this table, such as open_in for host files, turn a descriptor into a DOS
// handle; ownership passes as in new_handle.
int handle_of_descriptor(int fd) {
    return new_handle(fd);
}

int errno_to_dos(int e, int fallback) {
    switch (e) {
        case ENOENT:
            // ENOENT can mean a missing file or a missing directory, so the caller picks:
            // open_regular passes file not found, create_file path not found.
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

int dos_open(const char* path, int access) {
    Resolved r;
    int err = resolve(path, &r);
    if (err) return dos_failure(err);
    if (r.dos_last.empty()) return dos_failure(kDosErrAccessDenied);
    if (!r.exists || has_wildcard(r.dos_last)) return dos_failure(kDosErrFileNotFound);
    int flags = access == kOpenRead ? O_RDONLY : access == kOpenWrite ? O_WRONLY : O_RDWR;
    // The choice of flags above falls through to O_RDWR for any other value, so the range check
    // must come before the open.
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
    // The cap keeps the byte total within the signed 32-bit result.
    if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // Bytes already read are reported rather than the error, which is returned only when
        // nothing was read. End of file likewise gives a short count, or 0.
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
            // EBADF on a handle found in the table means the file was not opened for writing,
            // which is reported as access denied.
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
    // The slot is freed before the close, so the handle is gone even when the close reports an
    // error.
    handles[handle - kFirstHandle] = -1;
    // A close that fails (a delayed write error) is the last chance to tell the caller.
    if (close(fd) != 0 && errno != EINTR) return dos_failure(kDosErrWriteFault);
    return 0;
}

// Returns the new position from the start of the file; offset 0 from kSeekEnd gives its length. A
// bad handle, a bad method or a failed lseek gives 0, the same value as a seek to the start.
uint32_t dos_seek(int handle, int32_t offset, int method) {
    int fd = fd_of(handle);
    if (fd < 0) return 0;
    int whence = method == kSeekStart ? SEEK_SET : method == kSeekCurrent ? SEEK_CUR : SEEK_END;
    if (method < kSeekStart || method > kSeekEnd) return 0;
    off_t at = lseek(fd, offset, whence);
    if (at < 0) return 0;
    // A position beyond 32 bits is reported as 0xFFFFFFFF, while the descriptor stays at its real
    // position.
    return at > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(at);
}

int dos_set_file_date_time(int handle, uint16_t time, uint16_t date) {
    int fd = fd_of(handle);
    if (fd < 0) return dos_failure(kDosErrInvalidHandle);
    timespec ts[2];
    ts[0].tv_sec = 0;
    // The access time is left as it is; only the modification time is set.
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

}  // namespace td
