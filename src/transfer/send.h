// Sending files: the Out Bound side of a transfer.
#pragma once

#include <cstdint>

#include "files/file_list.h"
#include "transfer/session.h"

namespace td {

// The file panel's send: false when declined, no buffer, or the port is not installed ("Port Not
// Available"). Each send is a transfer of its own, shown on the progress screen.
bool send_marked_files(int32_t marked);
// The tree's send of the marked directories: false when declined or the port is not installed.
bool send_directories();
// The same in the transfer `t` (a new one), shown by its events.
bool send_marked_files(Transfer& t, int32_t marked);
bool send_directories(Transfer& t);

// Asks "Confirm Launch", then begin_send: true to go on, false declined.
bool confirm_launch(Transfer& t);
// Takes the flags of a send from the settings and draws the send screen.
void begin_send(Transfer& t);

// How send_file_list ended.
enum class ListEnd {
    Sent,              // every file chosen went
    NoBlockSize,       // no block size agreed
    DirectoryRefused,  // the directory record was refused (or the link failed in it)
    FileFailed,        // a file's send ended the transfer (its message shown)
    Aborted,           // the operator's Esc or F2 between two files
};
// Sends the marked files of the file list.
ListEnd send_file_list(Transfer& t);
// Whether the send takes an entry of the file list: a marked file, or in directory_mode a file
// that the send options choose (every file but system files when they are off).
bool chosen_for_send(const Transfer& t, FileEntry& entry);
// Sends one entry: true sent or skipped by the other side, false the send ended (message shown).
bool send_one_file(Transfer& t, FileEntry& entry);
// Works out max_block_size and allocates the send buffer; false (and "Insufficient Memory") on
// failure.
bool allocate_send_buffer(Transfer& t);
// Frees the send buffer and returns the link to idle.
void close_send(Transfer& t);

}  // namespace td
