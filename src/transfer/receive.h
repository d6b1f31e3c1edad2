// Receiving files: the In Bound side of a transfer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/link_control.h"
#include "transfer/receive_rules.h"
#include "transfer/session.h"

namespace td {

// The receive loop, a transfer of its own shown on the progress screen; `already_connected` skips
// the wait for the other side's call. On a port that is not installed it only says "Port Not
// Available".
void receive_files(bool already_connected);
// The same in the transfer `t` (a new one), shown by its events.
void receive_files(Transfer& t, bool already_connected);

// Closes and deletes a file that is being received (the program ends in the middle of it).
void discard_partial_receive();

// What open_incoming_file made of a header (and so the answer it gets).
enum class IncomingFile {
    Open,         // open for writing under a temporary name (or into its kept part): Ack, or the
                  // kept part is settled first
    Duplicate,    // exists and duplicates are skipped, or the name reaches a host file only
                  // through its 8.3 alias (the handle is left open): Skipped
    Empty,        // the empty file was created: EmptyFile
    DiskFull,     // no room beside the old copy, if any: DiskFull
    Refused,      // cannot be created (something other than a file stands under the name, or a
                  // name not to create from a peer that knows no other answer): Cancel
    NameRefused,  // a name not to create (not a plain DOS file name, or a real name that is not
                  // a plain host name or is one td keeps for itself), from another td: Skipped
    Damaged,      // its name record failed its check: Nak, and the sender sends it again
    Dropped,      // not answered: a code came instead that the loop takes next
    Lost,         // the header did not arrive (the link failed, or Esc)
};

// Receives a file header and prepares its file.
IncomingFile open_incoming_file(Transfer& t);

// Makes the directories of a DirectoryRecord below the root of the receiving drive and makes the
// result current_path. Returns 1, or 0 when the record is not a safe DOS path or a directory of it
// could not be made (current_path then stays as it was).
int make_directory_path(const char* record);
// The same with the sender's own names of the directories (as the name record carries them,
// separated by '/'; null: none): each is found, or made, under its real name, which must be a
// valid host name; their number must be the record's.
int make_directory_path(const char* record, const char* real_names);

// Whether a header's name field (13 bytes) holds a plain DOS file name: NUL-terminated, a name of
// 1-8 characters and an optional extension of 1-3, no path separator, drive, dot entry, wildcard
// or control byte.
bool valid_incoming_name(const char* field, size_t field_size);
// Whether a DirectoryRecord (65 bytes) is safe: NUL-terminated, "X:\" and valid DOS directory
// names separated by backslashes (fewer than three characters name the root).
bool valid_directory_record(const char* record, size_t record_size);

// Clusters that `bytes` take: rounded up.
uint32_t clusters_for(uint32_t bytes, uint32_t cluster_size);

}  // namespace td
