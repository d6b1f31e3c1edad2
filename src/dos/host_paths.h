// Host paths named on the command line (the files of a batch send, the directory of a batch
// receive) made DOS paths: each on a drive whose root is the host directory that holds it.
#pragma once

#include <cstddef>

namespace td {

// The DOS path ("D:\NAME.EXT") of the host file or directory `host_path`, on a drive whose root
// is the directory that holds it: one added at the next free letter from D: for each such
// directory. Returns 0, or -1 when nothing is there, it is the root of the host's file system, or
// no letter is free.
int dos_path_of_host(const char* host_path, char* dos_path, size_t size);

// The drive letter ('D'..'Z') of a drive added for the host directory `host_directory` itself, so
// that it is the root ("D:\"); 0 when it cannot be used or no letter is free.
char dos_drive_for_host_directory(const char* host_directory);

// Forgets which drives were added for host directories (the drives stay; tests).
void reset_host_paths();

}  // namespace td
