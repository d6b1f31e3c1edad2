// Host names as they are, beside their 8.3 view: what a peer that carries real names needs to
// read a file's or a directory's own name and to create entries under such names. Every name is
// one component (no '/'), made or renamed in a directory opened beneath its drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "dos/dir_index.h"
#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "pc/unique_fd.h"

namespace td {

namespace {

// An entry that already exists counts as access denied here, unlike in errno_to_dos, which has a
// code of its own for it. The rest, such as ENOENT or ENAMETOOLONG, become path not found.
int failure_of(int e) {
    switch (e) {
        case EEXIST:
        case EACCES:
        case EPERM:
        case EROFS:
            return dos_failure(kDosErrAccessDenied);
        default:
            return dos_failure(kDosErrPathNotFound);
    }
}

}  // namespace

// Keeps the *at calls that take the name inside the directory they were given: "a/b", "", "." and
// ".." are refused, while "..." and ".part" pass.
bool one_host_component(const char* name) {
    return name[0] != 0 && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

int dos_host_name(const char* path, char* out, size_t size) {
    DosEntry entry;
    if (resolve_entry(path, &entry) != 0) return 0;
    close(entry.parent_fd);
    entry.parent_fd = -1;
    // The terminating zero must fit as well, so a 12-character name needs a `size` of at least 13.
    // A name that is too long is refused, not cut.
    if (entry.host_name.empty() || entry.host_name.size() >= size) return 0;
    std::memcpy(out, entry.host_name.c_str(), entry.host_name.size() + 1);
    return 1;
}

int dos_name_of_host(const char* directory, const char* host_name, char* name) {
    int drive = 0;
    const UniqueFd dir(open_dos_directory(directory, &drive));
    if (!dir) return 0;
    const DirectoryIndex* index = directory_index(dir.get());
    const std::string shown = index == nullptr ? std::string() : index->shown(host_name);
    if (shown.empty() || shown.size() > 12) return 0;
    std::memcpy(name, shown.c_str(), shown.size() + 1);
    return 1;
}

int dos_make_host_directory(const char* directory, const char* host_name) {
    if (!one_host_component(host_name)) return dos_failure(kDosErrPathNotFound);
    int drive = 0;
    const UniqueFd dir(open_dos_directory(directory, &drive));
    if (!dir) return dos_failure(kDosErrPathNotFound);
    return mkdirat(dir.get(), host_name, 0777) == 0 ? 0 : failure_of(errno);
}

int dos_rename_to_host_name(const char* path, const char* host_name) {
    if (!one_host_component(host_name)) return dos_failure(kDosErrPathNotFound);
    DosEntry entry;
    if (const int err = resolve_entry(path, &entry); err != 0) return dos_failure(err);
    const UniqueFd parent(std::exchange(entry.parent_fd, -1));
    if (entry.host_name.empty()) return dos_failure(kDosErrFileNotFound);
    const int rc = static_cast<int>(syscall(SYS_renameat2, parent.get(), entry.host_name.c_str(),
                                            parent.get(), host_name, RENAME_NOREPLACE));
    return rc == 0 ? 1 : failure_of(errno);
}

}  // namespace td
