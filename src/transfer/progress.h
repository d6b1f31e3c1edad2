// The progress screens of a transfer: what the sender is loading and has sent, what the receiver
// is receiving and has received, and the time the transfer took.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

namespace td {

// One reading of the transfer clock: the time of day and the date of that moment.
struct ClockReading {
    DosTime time;
    DosDate date;
};

extern ClockReading start_reading;
extern ClockReading end_reading;

// Which screen the rows 7 and 8 belong to (they show the sender's or the receiver's file).
enum class ProgressScreen : int { Send, Receive };
extern ProgressScreen progress_screen;

// The column where the values of the screen last drawn start: 6 + the longest label.
extern int value_column;

// The value column of each screen in a display language.
int send_value_column(int language);
int receive_value_column(int language);

void draw_send_screen();
void draw_receive_screen();

// Add the changes to the counters of the sending side (send.h) and write rows 13-15.
void show_send_counters(int32_t files_left_change, int32_t files_sent_change, int64_t bytes_change);
// Add the changes to the counters of the receiving side (receive.h) and write rows 13-14.
void show_receive_counters(int32_t files_change, int64_t bytes_change);
// Row 7: the name of the current file.
void show_file_name(const char* name);
// Row 11: says so once the extension with the other td is in force (extension.h), and that the
// file is resumed when the current file's count starts at the part the receiver kept; row 5, once
// blocks are compressed, shows the line's bytes per second and the bytes on the line as a share
// of the payload moved.
void show_link_mode();
// The bytes the data blocks of this transfer took on the line, codes and checks included (those
// answered Nak too).
int64_t block_line_bytes();
// The current file's count has just been set to the `kept` bytes of a resumed file: they count as
// done, not as moved by this transfer (the rate does not leap by them).
void note_kept_part(uint32_t kept);
// Row 8: the bytes of the current file, acknowledged (send) or written (receive).
void show_file_bytes();

void read_start_time();
void read_end_time();

struct ElapsedTime {
    int hours, minutes, seconds, hundredths;
};
// End minus start. Readings on different dates count the whole days between them, so a transfer
// past midnight shows its true length; an end before the start shows zero.
ElapsedTime elapsed_between(const ClockReading& start, const ClockReading& end);
// Row 18: the elapsed time of the transfer, at column V - 5.
void show_elapsed_time();

// ---- The rows the counters leave empty: how far the current file and the whole send are, how
// fast the line moves and how long the send still takes ----
//
// Row 10: the current file's share as a bar and a percentage. Row 17 (send): the share of the
// whole send. Row 19: bytes per second, averaged over the last few seconds. Row 20 (send): the
// time left. Rows 8 and the totals also show the bytes of the block on the line while it goes
// (a block at 9,600 baud takes a minute); once the block is answered they show the counts again.

// The sender: the size of the file about to go (before show_file_name), and of all files of the
// send. The receiver learns each file's size from its header.
void set_file_size(uint32_t size);
void set_transfer_total(int64_t bytes);

// A block operation of the transfer, in pieces small enough that the rows move at least every
// second on a slow line; on the line it is the one block operation. `lead` bytes in front of
// the data are codes, not file data. Results as send_block and receive_block; the receive leaves
// in last_block_sum the sum of all bytes but the last.
int send_block_shown(const uint8_t* bytes, int n, int lead);
int receive_block_shown(uint8_t* bytes, int n);

// A time left as "H:MM:SS", the hours as many as they are ("123:04:05"), "-:--:--" while not
// known (a negative `seconds`), ">99999 h" beyond.
void format_time_left(int64_t seconds, char* text, size_t size);

// What the progress rows show, for a listener that shows it elsewhere (a batch transfer's
// standard error).
struct ProgressView {
    bool sending;
    const char* name;      // the current file
    uint32_t file_size;    // its size
    uint64_t file_done;    // its bytes acknowledged or written, and those on the line
    int64_t total;         // the send's bytes, 0 when not known (a receive)
    int64_t done;          // of them, those done (skipped files count as done)
    int64_t rate;          // bytes per second, -1 while not yet known
    int64_t seconds_left;  // -1 when not known
};
struct ProgressListener {
    void (*file_started)(const ProgressView& view);
    void (*changed)(const ProgressView& view);  // at most every few hundred milliseconds
    void (*file_ended)(const ProgressView& view);
};
void set_progress_listener(const ProgressListener* listener);

// The clock of the rate and the time left (milliseconds); tests set their own.
void set_progress_clock(int64_t (*now_ms)());

// Puts every global of the send loop, the receive loop and the progress screens back to its start
// value (tests).
void reset_transfer();

}  // namespace td
