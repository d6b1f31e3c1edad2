#include "transfer/progress.h"

#include <cstdio>
#include <cstring>

#include "screen/boxes.h"
#include "screen/video.h"
#include "state/redraw.h"
#include "state/settings.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/transfer_texts.h"

namespace td {

ClockReading start_reading = {};
ClockReading end_reading = {};
ProgressScreen progress_screen = ProgressScreen::Send;
int value_column = 18;

namespace {

constexpr int kLabelColumn = 4;
constexpr int kRowFileName = 7;
constexpr int kRowFileBytes = 8;
constexpr int kRowElapsed = 18;

const MessageRow* const kSendLabels[] = {&kLabelLoadingFile, &kLabelBytesLoaded, &kLabelFilesLeft,
                                         &kLabelFilesSent, &kLabelBytesSent};
const int kSendLabelRows[] = {7, 8, 13, 14, 15};
const MessageRow* const kReceiveLabels[] = {&kLabelReceivingFile, &kLabelBytesReceived,
                                            &kLabelFilesReceived, &kLabelBytesReceived};
const int kReceiveLabelRows[] = {7, 8, 13, 14};

template <int N>
int longest_label(const MessageRow* const (&labels)[N], int language) {
    int longest = 0;
    for (const MessageRow* row : labels) {
        const int length = static_cast<int>(std::strlen(message_text_in(*row, language)));
        if (length > longest) longest = length;
    }
    return longest;
}

template <int N>
void draw_labels(const MessageRow* const (&labels)[N], const int (&rows)[N]) {
    for (int i = 0; i < N; ++i) {
        put_text(rows[i], kLabelColumn, message_text(*labels[i]), AttributeRole::Title);
    }
}

void put_value(int row, const char* text) {
    put_text(row, value_column, text, AttributeRole::Normal);
}

void put_count(int row, int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%-9lld", static_cast<long long>(value));
    put_value(row, text);
}

void draw_waiting_line() {
    put_text(25, 5, message_text(kWaitingForRemote), AttributeRole::Blink);
}

ClockReading read_clock() {
    ClockReading reading{};
    dos_get_date(&reading.date);
    dos_get_time(&reading.time);
    return reading;
}

// Days since 1 March of year 0 in the proleptic Gregorian calendar.
int64_t day_number(const DosDate& date) {
    int64_t year = date.year;
    const int64_t month = date.month;
    if (month <= 2) year -= 1;
    const int64_t era = year / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era;
}

int64_t hundredths_of_day(const DosTime& time) {
    return ((static_cast<int64_t>(time.hour) * 60 + time.minute) * 60 + time.second) * 100 +
           time.hundredths;
}

}  // namespace

int send_value_column(int language) {
    return 6 + longest_label(kSendLabels, language);
}

int receive_value_column(int language) {
    return 6 + longest_label(kReceiveLabels, language);
}

void draw_send_screen() {
    progress_screen = ProgressScreen::Send;
    value_column = send_value_column(settings.display_language);
    message_row_used = true;
    const uint8_t frame = attribute_of(AttributeRole::Frame);
    draw_box(6, 2, 9, value_column + 13, frame);
    draw_box(12, 2, 16, value_column + 13, frame);
    draw_labels(kSendLabels, kSendLabelRows);
    draw_waiting_line();
    park_cursor();
    cursor_hidden();
}

void draw_receive_screen() {
    progress_screen = ProgressScreen::Receive;
    value_column = receive_value_column(settings.display_language);
    clear_progress_area();
    message_row_used = true;
    const uint8_t frame = attribute_of(AttributeRole::Frame);
    draw_box(6, 2, 9, value_column + 13, frame);
    draw_box(12, 2, 15, value_column + 13, frame);
    draw_labels(kReceiveLabels, kReceiveLabelRows);
    draw_waiting_line();
    park_cursor();
    cursor_hidden();
}

void show_send_counters(int32_t files_left_change, int32_t files_sent_change,
                        int64_t bytes_change) {
    files_left += files_left_change;
    files_sent += files_sent_change;
    bytes_sent += bytes_change;
    put_count(13, files_left);
    put_count(14, files_sent);
    put_count(15, bytes_sent);
}

void show_receive_counters(int32_t files_change, int64_t bytes_change) {
    files_received += files_change;
    bytes_received += bytes_change;
    put_count(13, files_received);
    put_count(14, bytes_received);
}

void show_file_name(const char* name) {
    char text[32];
    std::snprintf(text, sizeof text, "%-13.12s", name);
    put_value(kRowFileName, text);
}

void show_file_bytes() {
    put_count(kRowFileBytes,
              progress_screen == ProgressScreen::Send ? file_bytes_sent : file_bytes_received);
}

void read_start_time() {
    start_reading = read_clock();
}

void read_end_time() {
    end_reading = read_clock();
}

ElapsedTime elapsed_between(const ClockReading& start, const ClockReading& end) {
    constexpr int64_t kHundredthsPerDay = 24LL * 60 * 60 * 100;
    int64_t span = (day_number(end.date) - day_number(start.date)) * kHundredthsPerDay +
                   hundredths_of_day(end.time) - hundredths_of_day(start.time);
    if (span < 0) span = 0;
    ElapsedTime elapsed{};
    elapsed.hundredths = static_cast<int>(span % 100);
    elapsed.seconds = static_cast<int>(span / 100 % 60);
    elapsed.minutes = static_cast<int>(span / 6000 % 60);
    elapsed.hours = static_cast<int>(span / 360000);
    return elapsed;
}

void show_elapsed_time() {
    const ElapsedTime elapsed = elapsed_between(start_reading, end_reading);
    char text[40];
    std::snprintf(text, sizeof text, " %2d:%02d:%02d.%02d ", elapsed.hours, elapsed.minutes,
                  elapsed.seconds, elapsed.hundredths);
    put_text(kRowElapsed, value_column - 5, text, AttributeRole::Field);
}

void reset_transfer() {
    reset_send();
    reset_receive();
    start_reading = {};
    end_reading = {};
    progress_screen = ProgressScreen::Send;
    value_column = 18;
}

}  // namespace td
