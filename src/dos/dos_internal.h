// Pieces of the DOS layer shared between its files and its tests.
#pragma once

#include <cstdint>
#include <string>

#include "dos/dos.h"

namespace td {

// The four words of 36h for a disk's free and total bytes.
void disk_free_words(uint64_t free_bytes, uint64_t total_bytes, DiskFree* out);
// Forgets the --drive options seen and the exec settings (part of dos_reset).
void dos_reset_start();

// A DOS path that names an entry, resolved as every service resolves it.
struct DosEntry {
    int drive = 0;
    int parent_fd = -1;     // the directory that holds the entry (O_PATH); the caller closes it
    std::string dos_name;   // the last component as given
    std::string host_name;  // the entry's host name; empty when nothing answers to the name
};
// Resolves a path whose last component is a name (no wildcard). 0, or a DOS error code.
int resolve_entry(const char* path, DosEntry* out);
// Whether a host name is one entry of a directory: not empty, no '/', not "." or "..".
bool one_host_component(const char* name);
// Opens the directory that a DOS path names (O_RDONLY, beneath its drive) and gives its drive;
// -1 when there is none.
int open_dos_directory(const char* path, int* drive);
// Gives an open host descriptor a DOS handle: the handle, or (†) when none is free (the
// descriptor is then closed).
int handle_of_descriptor(int fd);

}  // namespace td
