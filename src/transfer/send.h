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

// The file panel's send: false when declined, no buffer, or the port is not installed ("Port Not
// Available").
bool send_marked_files(int32_t marked);
// The tree's send of the marked directories: false when declined or the port is not installed.
bool send_directories();

// Asks "Confirm Launch", then begin_send: true to go on, false declined.
bool confirm_launch();
// Resets the flags and counters of a send from the settings and draws the send screen.
void begin_send();
// How send_file_list ended.
enum class ListEnd {
    Sent,              // every file chosen went
    NoBlockSize,       // no block size agreed
    DirectoryRefused,  // the directory record was refused (or the link failed in it)
    FileFailed,        // a file's send ended the transfer (its message shown)
    Aborted,           // the operator's Esc or F2 between two files
};
// Sends the marked files of the file list.
ListEnd send_file_list();
// Whether the send takes an entry of the file list: a marked file, or in directory_mode a file
// that the send options choose (every file but system files when they are off).
bool chosen_for_send(FileEntry& entry);
// Sends one entry: true sent or skipped by the other side, false the send ended (message shown).
bool send_one_file(FileEntry& entry);
// Works out max_block_size and allocates the send buffer; false (and "Insufficient Memory") on
// failure.
bool allocate_send_buffer();
// Frees the send buffer and returns the link to idle.
void close_send();

// Puts the globals of the send back to their start values (part of reset_transfer).
void reset_send();

}  // namespace td
