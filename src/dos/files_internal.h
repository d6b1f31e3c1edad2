// What the files of the DOS file services share: the drives, paths resolved beneath a drive's
// root, the DOS view of an entry, the handle table and the host errors in DOS terms.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/short_view.h"

namespace td {

// --- Drives and paths (paths.cpp) ---------------------------------------------------------

inline constexpr int kDriveCount = 26;

struct Drive {
    int root_fd = -1;
    std::string host_root;
    std::vector<std::string> cwd;  // host names below the root
};

extern Drive drives[kDriveCount];
extern int current_drive;

bool drive_ok(int d);
// The drive that 36h, 47h and 7303h mean by `drive` (0 = current, 1 = A:), or -1 for none.
int drive_of_number(int drive);

// The relative host path of components below a root ("." for none).
std::string rel_of(const std::vector<std::string>& comps);
// Opens a relative host path beneath a root, never leaving it.
int open_beneath(int root, const std::string& rel, int flags, mode_t mode = 0);
// Opens a directory below a drive's root by its host components.
int open_drive_directory(int drive, const std::vector<std::string>& comps, int flags);

// The host names in a directory open for reading (false when it cannot be read).
bool read_entry_names(int dir_fd, std::vector<std::string>* names);
bool read_entry_names(int dir_fd, NameList* names);
// Each host name in a directory open for reading, as it is read.
bool read_entry_names(int dir_fd, const std::function<void(std::string_view)>& each);
// The host names of a directory, as read from the host (false when it cannot be read).
bool list_directory(int drive, const std::vector<std::string>& comps,
                    std::vector<std::string>* names);
// Looks a DOS name up in a directory: the host name that spells it exactly, then the 8.3 view,
// then the host name ignoring case. Returns 1 found, 0 absent, -1 when the directory cannot be
// read.
int lookup(int drive, const std::vector<std::string>& comps, const std::string& dos_name,
           std::string* host);

struct Resolved {
    int drive = 0;
    std::vector<std::string> parent;  // host names of the directory that holds the target
    std::string dos_last;             // the last component as given; empty: the parent itself
    std::string host_last;            // its host name when it exists
    bool exists = false;
};

bool has_wildcard(const std::string& s);
// Parses and resolves a DOS path. Returns 0, or a DOS error code.
int resolve(const char* path, Resolved* r);
std::vector<std::string> target_comps(const Resolved& r);
int open_target(const Resolved& r, int flags);
int open_parent(const Resolved& r);
// Whether a name may be given to a new entry.
bool valid_new_name(const std::string& name);

// --- The DOS view of entries (attributes.cpp) ---------------------------------------------

// The real-time clock as file systems stamp changes (nanoseconds).
int64_t coarse_now_ns();
// Whether a change time read at `now` (taken before the reading) can tell a later change: it lies
// before `now` by more than the file system's time step (whole seconds where the time has no
// finer part), so any change after it stamps another time.
bool settled_before(const struct timespec& changed, int64_t now);

struct EntryInfo {
    uint8_t attribute = 0;
    uint16_t time = 0, date = 0;
    uint32_t size = 0;
};

// Info of an entry by its host path below the root; false when it does not exist at all.
bool info_at(int drive, const std::vector<std::string>& comps, EntryInfo* out);
// Info of the entries `which` of `names`, of the open directory `dir_fd` (O_PATH will do), from
// their lstat, in that order: nullopt for a symbolic link or an entry that cannot be looked at
// (info_at decides those). A large directory's entries are looked at side by side.
void infos_in(int dir_fd, const NameList& names, std::span<const uint32_t> which,
              std::vector<std::optional<EntryInfo>>* out);
// Forgets the records that infos_in keeps (part of dos_reset).
void forget_known_records();
// Sets the stored bits and the read-only bit of an entry (descriptor of it, O_PATH will do).
// 0, or a DOS error code.
int apply_attributes(int fd, int attributes);
// Whether an entry of `attribute` is among those a search for `search` attributes finds.
bool included(uint8_t attribute, int search);

// --- Handles (handles.cpp) ----------------------------------------------------------------

// The host descriptor of a DOS handle, -1 when none.
int fd_of(int handle);
// A DOS handle for a host descriptor, or (†) when none is free (the descriptor is closed).
int new_handle(int fd);
// Closes every handle (part of dos_reset).
void close_all_handles();
// A host errno as a DOS error code; `fallback` for ENOENT.
int errno_to_dos(int e, int fallback);

// --- Searches (find.cpp) ------------------------------------------------------------------

// Forgets every search and the DTA (part of dos_reset).
void reset_searches();

}  // namespace td
