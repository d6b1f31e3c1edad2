// The Cargo Bay: the drive and directory that the file list shows, that a receive writes into and
// that the DOS command runs in.
#pragma once

namespace td {

// "C:\" or "C:\DIR\SUB", at most kMaxPathLength characters (the buffer has room for longer texts
// that are checked against the limit before they are stored).
extern char current_path[81];
// The longest current_path: the DOS current directory can always be made equal to it, and a
// DirectoryRecord carries it with its NUL. Every operation that sets current_path keeps to it.
inline constexpr int kMaxPathLength = 64;

}  // namespace td
