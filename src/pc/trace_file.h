// The file a trace goes to: lines of text, each on the disk as soon as it is written, so a trace
// of a run that is killed is whole up to its last line.
#pragma once

namespace td {

// Creates (or empties) the file at the host path. False when it cannot be written, and when what
// stands there is another user's file, a file with another name as well, or a link that another
// user made (never followed): a trace goes only where this user put it.
bool trace_file_open(const char* path);
void trace_file_write(const char* line);
void trace_file_close();

}  // namespace td
