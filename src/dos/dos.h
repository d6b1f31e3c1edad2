// The DOS services the program calls, each through one thin wrapper, carried out on the host's
// files. Paths are DOS paths ("C:\DIR\FILE.TXT", or relative to the current directory of a
// drive); every drive is a host directory, and no path resolves outside its drive's root.
//
// Services marked (†) return, on failure, a negative value whose low 15 bits hold the DOS error
// code (-(0x8000 | code) as a 16-bit value, so always < 0); on success a non-negative value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/dos_stamp.h"  // packed DOS date and time words

namespace td {

// DOS error codes used in results.
enum DosError : int {
    kDosErrInvalidFunction = 1,
    kDosErrFileNotFound = 2,
    kDosErrPathNotFound = 3,
    kDosErrTooManyOpenFiles = 4,
    kDosErrAccessDenied = 5,
    kDosErrInvalidHandle = 6,
    kDosErrInsufficientMemory = 8,
    kDosErrInvalidDrive = 15,
    kDosErrNotSameDevice = 17,
    kDosErrNoMoreFiles = 18,
    kDosErrWriteFault = 29,
    kDosErrReadFault = 30,
    kDosErrFileExists = 80,
};

// The failure value of a (†) service for a DOS error code.
constexpr int dos_failure(int code) {
    return static_cast<int16_t>(0x8000 | code);
}
// The DOS error code of a (†) failure value.
constexpr int dos_error_code(int result) {
    return result & 0x7FFF;
}

// DOS attribute bits.
enum DosAttribute : uint8_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolume = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
};

// Access modes of open.
enum DosAccess : int { kOpenRead = 0, kOpenWrite = 1, kOpenReadWrite = 2 };

// Seek methods.
enum DosSeek : int { kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2 };

int dos_open(const char* path, int access);        // 3Dh (†) -> handle
int dos_create(const char* path, int attributes);  // 3Ch (†) -> handle; truncates an existing file
int dos_create_new(const char* path, int attributes);  // 5Bh (†) -> handle; fails if it exists
int32_t dos_read(int handle, void* buffer, uint32_t count);         // 3Fh (†) -> bytes read
int32_t dos_write(int handle, const void* buffer, uint32_t count);  // 40h (†) -> bytes written
int dos_close(int handle);                                          // 3Eh (†)
uint32_t dos_seek(int handle, int32_t offset, int method);          // 42h -> position; 0 on failure
int dos_delete(const char* path);                                   // 41h (†) -> 0
int dos_rename(const char* old_path, const char* new_path);         // 56h (†) -> 1
// 17h with an extended FCB (FFh, 5 zeros, attribute, drive, old 8+3 at 8, new 8+3 at 24) in the
// current directory of the FCB's drive: 0 done, 255 failed.
int dos_fcb_rename(const uint8_t* fcb);
int dos_get_attributes(const char* path);                  // 43h sub 0 (†) -> attributes
int dos_set_attributes(const char* path, int attributes);  // 43h sub 1 (†) -> 1
int dos_set_file_date_time(int handle, uint16_t time, uint16_t date);    // 57h sub 1 (†) -> 1
int dos_get_file_date_time(int handle, uint16_t* time, uint16_t* date);  // 57h sub 0 (†) -> 1
int dos_make_directory(const char* path);                                // 39h (†) -> 0
int dos_remove_directory(const char* path);                              // 3Ah (†) -> 0
int dos_change_directory(const char* path);                              // 3Bh -> 1 done, 0 failed
// 47h: drive 0 = current, 1 = A:. Writes the current directory of that drive without drive and
// leading backslash (empty at the root) into `buffer` (64 bytes). Returns 1, or 0 for an invalid
// drive.
int dos_current_directory(int drive, char* buffer);
int dos_current_drive();           // 19h -> 0 = A:
void dos_select_drive(int drive);  // 0Eh, 0 = A:; an invalid drive changes nothing
bool dos_drive_valid(int drive);   // whether a drive (0 = A:) exists

struct DiskFree {
    uint16_t free_clusters;
    uint16_t bytes_per_sector;
    uint16_t total_clusters;
    uint16_t sectors_per_cluster;
};
// 36h: drive 0 = current, 1 = A:. Returns 1 and the four words, or 0 for an invalid drive. Every
// word is a true 16-bit count: a large disk is shown as large clusters, never a wrapped count.
int dos_disk_free(int drive, DiskFree* out);

struct ExtendedDiskFree {
    uint32_t bytes_per_cluster;  // the file system's own allocation unit
    uint32_t free_clusters;      // held at 0xFFFFFFFF on a disk larger than that
    uint32_t total_clusters;
};
// 7303h: the free space of a drive (0 = current, 1 = A:) with 32-bit counts at the drive's true
// cluster size, for the figures that must stay right on a large disk. 1, or 0 for an invalid
// drive.
int dos_extended_disk_free(int drive, ExtendedDiskFree* out);

// The disk transfer area: 21 bytes of search state, then the 22-byte find data: attribute (1),
// time (2), date (2), size (4), name (13).
inline constexpr int kDtaSize = 43;
inline constexpr int kFindDataOffset = 21;
inline constexpr int kFindDataSize = 22;
void dos_set_dta(uint8_t* dta);  // 1Ah
uint8_t* dos_get_dta();          // 2Fh
// 4Eh and 4Fh: search with a pattern ("C:\DIR\????????.???") and search attributes (hidden,
// system, directory widen the search). Return 1 with the find data in the DTA, 0 when none.
int dos_find_first(const char* pattern, int attributes);
int dos_find_next();

// 29h with mode 0Eh: parses a file name into an FCB (drive byte, 8 + 3 name). Returns the number
// of characters consumed.
int dos_parse_file_name(const char* text, uint8_t* fcb);

// 4B00h: runs a host program with the arguments of a DOS command tail (length byte, text, CR),
// on the real terminal, in the host directory of the current directory of the current drive.
// Returns the exit code, or (†) on failure.
int dos_exec(const char* program, const uint8_t* command_tail);

void dos_console_output(char c);  // 06h: character 7 beeps
int dos_read_key();               // 07h: waits; 0 before an extended key's scan code
int dos_read_key_flushed();       // 0C07h: empties the type-ahead first
int dos_key_if_any();             // 06h with FFh: -1 when no key waits

struct DosDate {
    uint16_t year;
    uint8_t month, day, day_of_week;
};
struct DosTime {
    uint8_t hour, minute, second, hundredths;
};
void dos_get_date(DosDate* out);  // 2Ah
void dos_get_time(DosTime* out);  // 2Ch

// The machine's drives: C: is the start directory, more come from --drive=D:/dir.
// Returns 0 on success, -1 for a bad letter or a directory that cannot be used.
int dos_add_drive(char letter, const char* host_directory);
// Removes every drive, open handle and search (tests).
void dos_reset();
inline void reset_dos() {
    dos_reset();
}

// Start-up: consumes a --drive=D:/some/dir option (returns false for any other argument). A bad
// letter or an unusable directory prints a one-line reason on stderr and makes dos_start fail.
bool dos_drive_option(const char* arg);
// Makes C: the directory td was started in, then adds the drives of the --drive options; the
// current drive is C: and every drive's current directory its root. Returns 0, or -1 when a
// drive could not be added (the reason has been printed).
int dos_start();
// Whether a later dos_exec sends the child's stdin, stdout and stderr to /dev/null (headless).
void dos_set_exec_output_discarded(bool discarded);
// Tests: resolve paths by the one-component walk even where openat2 exists.
void dos_force_path_walk(bool force);
// The host directory behind the current directory of the current drive (for running programs).
// Returns false when there is none.
bool dos_host_current_directory(char* buffer, size_t size);

// Files that take their place whole (no DOS service; a receive uses them).
// Creates a new file under a temporary host name (".td-temp-" and eight of 0-9 a-z: no DOS name,
// so no peer can send one), and writes the alias it shows under into `name` (13 bytes). While its
// handle is open the file is never taken for a leftover. (†) -> handle
int dos_create_temp(const char* directory, char* name);
// Whether a host name is of the temporary form.
bool dos_is_temp_name(const char* host_name);
// Deletes the temporary files in `directory` that no open handle holds (what a receive that was
// killed left). Returns how many went.
int dos_remove_stale_temps(const char* directory);
// Puts the file at `temp_path` in the place of the existing file at `target_path` with one
// rename, so that a file of that name is there all the time; the file keeps the old one's host
// name, owner and permission bits. Both on one drive. (†) -> 1
int dos_replace(const char* temp_path, const char* target_path);
// 1 when the entry that `path` names answers to its last component only through an 8.3 alias
// (its host name is not that name, ignoring case: ".profile" reached as "PR8W6A~1"); else 0.
int dos_alias_only(const char* path);

// Files by their host names in `directory` (one component, never a link followed; regular files
// of this user's with one name only), for what a receive keeps of a cut file under a name of its
// own.
// Opens an existing file. (†) -> handle
int dos_open_host_file(const char* directory, const char* host_name, int access);
// Creates a new file, open for reading and writing; fails when anything stands under the name.
// (†) -> handle
int dos_create_host_file(const char* directory, const char* host_name);
// Deletes it, when it is this user's (a link is deleted itself). (†) -> 0
int dos_delete_host_file(const char* directory, const char* host_name);

// Host names as they are (a peer that carries them).
// The host name of the entry a DOS path names, NUL-terminated in `out` (`size` bytes); 1, or 0
// when nothing answers to the path or the name does not fit.
int dos_host_name(const char* path, char* out, size_t size);
// The DOS name (as a directory search shows it, at most 12 characters and its NUL, into `name`)
// of the entry whose host name is exactly `host_name` in the directory `directory` names; 1, or
// 0 when there is none.
int dos_name_of_host(const char* directory, const char* host_name, char* name);
// Makes the directory `host_name` (one component) in `directory`. (†) -> 0
int dos_make_host_directory(const char* directory, const char* host_name);
// Gives the file at `path` the host name `host_name` (one component) in its directory, never
// over another entry. (†) -> 1
int dos_rename_to_host_name(const char* path, const char* host_name);

}  // namespace td
