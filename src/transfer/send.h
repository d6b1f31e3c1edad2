// Sending files: the Out Bound side of a transfer.
#pragma once

#include <cstdint>

#include "files/file_list.h"

namespace td {

// Flags and counters of a send; confirm_launch resets them.
extern bool update_archive;       // clear the archive bit of every file sent
extern bool send_directory_name;  // send the current directory's path before its files
extern bool directory_mode;       // files are chosen by the send options while they are sent
extern int32_t files_left;
extern int32_t files_sent;
extern int64_t bytes_sent;        // all files
extern uint32_t file_bytes_sent;  // the current file, acknowledged so far

// The send buffer: max_block_size + 16 bytes while a send runs, else null.
extern uint8_t* send_buffer;

// The file panel's send: 0 declined, no buffer, or the port is not installed ("Port Not
// Available"), else 1.
int send_marked_files(int32_t marked);
// The tree's send of the marked directories: 0 declined or the port is not installed, else 1.
int send_directories();

// Asks "Confirm Launch", resets the send and draws the send screen: 1 to go on, 0 declined.
int confirm_launch();
// Sends the marked files of the file list: 0 all went well, 4 no block size agreed, 2 the
// directory record refused, 3 a file failed, -1 the operator aborted between two files.
int send_file_list();
// Sends one entry: 1 sent or skipped by the other side, 0 the send ended (message shown).
int send_one_file(FileEntry& entry);
// Works out max_block_size and allocates the send buffer; 0 (and "Insufficient Memory") on
// failure.
int allocate_send_buffer();
// Frees the send buffer and returns the link to idle.
void close_send();

// Puts the globals of the send back to their start values (part of reset_transfer).
void reset_send();

}  // namespace td
