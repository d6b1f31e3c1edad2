// Entries: deleting files and renaming them (by path, or every match of an FCB's pattern in a
// drive's current directory), never over another entry and never to another drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/files_internal.h"
#include "dos/names.h"
#include "pc/unique_fd.h"

namespace td {

int dos_delete(const char* path) {
    Resolved r;
    int err = resolve(path, &r);
    if (err) return dos_failure(err);
    if (r.dos_last.empty()) return dos_failure(kDosErrAccessDenied);
    if (!r.exists || has_wildcard(r.dos_last)) return dos_failure(kDosErrFileNotFound);
    EntryInfo info;
    if (!info_at(r.drive, target_comps(r), &info)) return dos_failure(kDosErrFileNotFound);
    // The mask is 0x11, so either bit alone is enough to refuse; hidden and system files can be
    // deleted.
    if (info.attribute & (kAttrDirectory | kAttrReadOnly)) return dos_failure(kDosErrAccessDenied);
    const UniqueFd pfd(open_parent(r));
    if (!pfd) return dos_failure(kDosErrPathNotFound);
    // The host name is used because the DOS name given may be an 8.3 alias or differ in case.
    // Without AT_REMOVEDIR the call does not remove a directory, even if one took the file's place
    // after the check above.
    if (unlinkat(pfd.get(), r.host_last.c_str(), 0) != 0) {
        return dos_failure(errno_to_dos(errno, kDosErrFileNotFound));
    }
    return 0;
}

namespace {

// Renames one entry within its drive, never over another entry.
int rename_entry(const Resolved& from, const Resolved& to) {
    if (to.dos_last.empty() || has_wildcard(to.dos_last)) return kDosErrPathNotFound;
    // The new name may resolve to the very entry being renamed, for example when only its case
    // differs. That is not a collision, so it must pass the test below.
    bool same_entry = to.exists && from.parent == to.parent && from.host_last == to.host_last;
    if (to.exists && !same_entry) return kDosErrAccessDenied;
    if (!valid_new_name(to.dos_last)) return kDosErrPathNotFound;
    const std::string new_host = host_name_of(to.dos_last);
    const UniqueFd from_dir(open_parent(from));
    if (!from_dir) return kDosErrPathNotFound;
    const UniqueFd to_dir(open_parent(to));
    if (!to_dir) return kDosErrPathNotFound;
    const int ofd = from_dir.get();
    const int nfd = to_dir.get();
    // RENAME_NOREPLACE makes the kernel refuse a taken name in the same step as the rename, which
    // also covers a name created since `to` was resolved.
    int rc = static_cast<int>(syscall(SYS_renameat2, ofd, from.host_last.c_str(), nfd,
                                      new_host.c_str(), RENAME_NOREPLACE));
    if (rc != 0 && errno == EEXIST && same_entry) {
        // Only the case changes: the "existing" entry is the file itself.
        rc = renameat(ofd, from.host_last.c_str(), nfd, new_host.c_str());
    } else if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // The file system or kernel lacks the flag, so the name is looked at first.
        // AT_SYMLINK_NOFOLLOW makes a dangling link count as taken; `rc` then stays nonzero and
        // the EEXIST set here becomes access denied below.
        struct stat st {};
        if (fstatat(nfd, new_host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            errno = EEXIST;
        else
            rc = renameat(ofd, from.host_last.c_str(), nfd, new_host.c_str());
    }
    const int e = errno;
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
    // Both paths are resolved before the drives are compared, as either may leave out its drive
    // letter.
    if (to.drive != from.drive) return dos_failure(kDosErrNotSameDevice);
    EntryInfo info;
    if (!info_at(from.drive, target_comps(from), &info)) return dos_failure(kDosErrFileNotFound);
    // rename_entry does not test for directories, so this refusal holds only for renames by path;
    // dos_fcb_rename selects entries by the FCB's search attribute instead.
    if (info.attribute & kAttrDirectory) return dos_failure(kDosErrAccessDenied);
    err = rename_entry(from, to);
    if (err) return dos_failure(err);
    return 1;
}

int dos_fcb_rename(const uint8_t* fcb) {
    if (!fcb) return 255;
    int search = 0;
    const uint8_t* f = fcb;
    // An extended FCB puts seven bytes before the plain one. With `f` moved past them, the old
    // name is at f + 1 and the new one at f + 17 in both forms; a plain FCB searches with
    // attribute 0.
    if (fcb[0] == 0xFF) {
        search = fcb[6];
        f = fcb + 7;
    }
    int drive = f[0] == 0 ? current_drive : f[0] - 1;
    if (!drive_ok(drive)) return 255;
    std::string old_pattern(reinterpret_cast<const char*>(f + 1), 11);
    std::string new_form(reinterpret_cast<const char*>(f + 17), 11);
    old_pattern = upper_dos(old_pattern);
    const std::vector<std::string> cwd = drives[drive].cwd;
    std::vector<std::string> names;
    if (!list_directory(drive, cwd, &names)) return 255;
    std::vector<std::string> view = short_name_view(names);
    struct Pending {
        std::string host, shown, renamed;
    };
    // All matches are collected before the first rename, so a file that has its new name is not
    // matched again and the 8.3 view stays that of one listing.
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
    // The first failure ends the loop with 255, and the renames already done stay done.
    for (const Pending& p : pending) {
        Resolved from, to;
        from.drive = to.drive = drive;
        from.parent = to.parent = cwd;
        from.dos_last = p.shown;
        from.host_last = p.host;
        from.exists = true;
        to.dos_last = p.renamed;
        // The target is looked up just before its own rename, so a name taken by an earlier one in
        // this loop is seen: if two files map to one name, the second is refused.
        int found = lookup(drive, cwd, p.renamed, &to.host_last);
        if (found < 0) return 255;
        to.exists = found == 1;
        if (rename_entry(from, to) != 0) return 255;
        ++renamed;
    }
    // A pattern that matched nothing counts as a failure.
    return renamed ? 0 : 255;
}

}  // namespace td
