// Directories: making and removing them, and each drive's current directory (changed by 3Bh,
// shown by 47h in the 8.3 view of each of its components).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dir_index.h"
#include "dos/dos.h"
#include "dos/files_internal.h"
#include "dos/names.h"
#include "pc/unique_fd.h"

namespace td {

namespace {

constexpr int kMaxDirectoryText = 63;  // 47h's 64-byte buffer with its NUL

// The DOS text of a drive's current directory.
void current_dos_text(int drive, std::string* out) {
    // Each pass needs the directory that holds the component being shown, so `comps` trails one
    // behind: for host path a/b/c it is empty, then a, then a/b.
    const Drive& d = drives[drive];
    out->clear();
    std::vector<std::string> comps;
    for (const auto& host : d.cwd) {
        std::string shown;
        const UniqueFd fd(open_drive_directory(drive, comps, O_RDONLY));
        if (fd) {
            if (const DirectoryIndex* index = directory_index(fd.get())) shown = index->shown(host);
        }
        // A directory that cannot be opened, or that has no index or no shown name for the entry,
        // still yields a component, so the text keeps the depth of `cwd`.
        if (shown.empty()) shown = upper_ascii(host);
        if (!out->empty()) *out += '\\';
        *out += shown;
        comps.push_back(host);
    }
}

}  // namespace

int dos_make_directory(const char* path) {
    Resolved r;
    int err = resolve(path, &r);
    if (err) return dos_failure(err);
    // An empty last component means the path names the resolved parent itself, such as the root,
    // so it is refused like a name already taken.
    if (r.dos_last.empty() || r.exists) return dos_failure(kDosErrAccessDenied);
    if (!valid_new_name(r.dos_last)) return dos_failure(kDosErrPathNotFound);
    const UniqueFd pfd(open_parent(r));
    if (!pfd) return dos_failure(kDosErrPathNotFound);
    if (mkdirat(pfd.get(), host_name_of(r.dos_last).c_str(), 0777) != 0) {
        return dos_failure(errno_to_dos(errno, kDosErrPathNotFound));
    }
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
    const std::vector<std::string>& cwd = drives[r.drive].cwd;
    // This is a prefix test: with the current directory at A\B\C, removing A\B is refused and
    // removing A\X is not. The size comparison must come first, because std::equal reads as many
    // elements of `cwd` as `comps` has.
    if (cwd.size() >= comps.size() && std::equal(comps.begin(), comps.end(), cwd.begin()))
        return dos_failure(kDosErrAccessDenied);
    EntryInfo info;
    if (!info_at(r.drive, comps, &info) || !(info.attribute & kAttrDirectory))
        return dos_failure(kDosErrPathNotFound);
    const UniqueFd pfd(open_parent(r));
    if (!pfd) return dos_failure(kDosErrPathNotFound);
    // AT_REMOVEDIR removes only an empty directory; the host's refusal of a full one comes back
    // through errno_to_dos.
    if (unlinkat(pfd.get(), r.host_last.c_str(), AT_REMOVEDIR) != 0) {
        return dos_failure(errno_to_dos(errno, kDosErrPathNotFound));
    }
    return 0;
}

int dos_current_directory(int drive, char* buffer) {
    const int d = drive_of_number(drive);
    if (d < 0) return 0;
    std::string text;
    current_dos_text(d, &text);
    if (text.size() > kMaxDirectoryText) text.resize(kMaxDirectoryText);
    // At most 63 characters are left here, so the copy with its NUL stays within the caller's 64
    // bytes.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

int dos_change_directory(const char* path) {
    Resolved r;
    if (resolve(path, &r) != 0) return 0;
    if (!r.dos_last.empty() && (!r.exists || has_wildcard(r.dos_last))) return 0;
    std::vector<std::string> comps = target_comps(r);
    // The descriptor is closed at once; opening it only proves that the target can be reached as a
    // directory before `cwd` changes.
    if (!UniqueFd(open_drive_directory(r.drive, comps, O_PATH))) return 0;
    Drive& d = drives[r.drive];
    std::vector<std::string> old = d.cwd;
    // current_dos_text reads the drive's `cwd`, so the new value is stored before its text can be
    // measured, and put back when the text exceeds 63 characters. The current drive is not
    // changed, even when the path names another one.
    d.cwd = comps;
    std::string text;
    current_dos_text(r.drive, &text);
    if (text.size() > kMaxDirectoryText) {
        d.cwd = old;
        return 0;
    }
    return 1;
}

}  // namespace td
