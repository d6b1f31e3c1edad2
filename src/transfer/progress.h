// The progress screens of a transfer: what the sender is loading and has sent, what the receiver
// is receiving and has received, and the time the transfer took.
#pragma once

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

// Puts every global of the send loop, the receive loop and the progress screens back to its start
// value (tests).
void reset_transfer();

}  // namespace td
