#include "transfer/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/serial.h"
#include "pc/host.h"
#include "screen/boxes.h"
#include "screen/video.h"
#include "state/redraw.h"
#include "state/settings.h"
#include "transfer/extension.h"
#include "transfer/link_control.h"
#include "transfer/outcome.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/trace.h"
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
constexpr int kRowLinkMode = 11;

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

// ---- The rows beyond the counters ----

constexpr int kRowFileShare = 10;
constexpr int kRowSendShare = 17;
constexpr int kRowRate = 19;
constexpr int kRowTimeLeft = 20;
constexpr int kRowLine = 5;
constexpr int kRowSendTotal = 15;
constexpr int kRowReceiveTotal = 14;
constexpr int kBarCells = 20;
constexpr uint8_t kBarDone = 0xDB;  // full block
constexpr uint8_t kBarToDo = 0xB0;  // light shade
// The rows move at most this often while a block is on the line.
constexpr int64_t kShowEveryMs = 250;
// The rate is the average over this window, from samples taken at most every kShowEveryMs.
constexpr int64_t kRateWindowMs = 5000;
constexpr int kSamples = static_cast<int>(kRateWindowMs / kShowEveryMs) + 2;
// A rate is shown once the samples span this long.
constexpr int64_t kRateSpanMs = 1000;
// Block pieces: each should take about kPieceMs on the line.
constexpr int kFirstPiece = 256;
constexpr int kSmallestPiece = 64;
constexpr int kLargestPiece = 1 << 16;
constexpr int64_t kPieceMs = 200;

const MessageRow* const kSendExtraLabels[] = {&kLabelRate, &kLabelTimeLeft};
const MessageRow* const kReceiveExtraLabels[] = {&kLabelRate};

struct Sample {
    int64_t ms;
    int64_t moved;
    int64_t line;
};

struct Flow {
    bool shown = false;    // the rows of the first file have been drawn in this transfer
    bool counted = false;  // the current file has ended: its bytes are in the counts
    int column = 18;       // where the values of rows 19 and 20 start
    char name[13] = {};
    uint32_t send_file_size = 0;
    uint32_t in_flight = 0;  // data bytes of the block on the line, beyond the counts
    int64_t total = 0;       // the send's bytes
    int64_t finished = 0;    // sizes of the files of the send that have ended
    int64_t last_shown_ms = 0;
    Sample samples[kSamples] = {};
    int sample_count = 0;
    int piece = kFirstPiece;
    int64_t line = 0;         // bytes of the blocks on the line (codes and checks too)
    int64_t kept = 0;         // bytes of resumed files kept from before: in the counts, never moved
    bool line_shown = false;  // compressing: row 5 shows the line's rate
};

Flow flow;
const ProgressListener* listener = nullptr;
int64_t (*progress_now)() = host_millis;

bool sending() {
    return progress_screen == ProgressScreen::Send;
}

uint32_t file_size() {
    return sending() ? flow.send_file_size : incoming_header.size;
}

// The current file's bytes beyond the counts of all files.
uint64_t file_done() {
    if (flow.counted) return 0;
    return static_cast<uint64_t>(sending() ? file_bytes_sent : file_bytes_received) +
           flow.in_flight;
}

uint64_t file_share_done() {
    return flow.counted ? file_size() : file_done();
}

// Data bytes moved in this transfer: the counts and the block on the line.
int64_t moved() {
    const int64_t counted = sending() ? bytes_sent : bytes_received;
    return counted + static_cast<int64_t>(file_done());
}

int64_t send_done() {
    return flow.finished + static_cast<int64_t>(file_done());
}

// Bytes per second over the window (of the payload, or with `line` of the bytes on the line), or
// -1 while the samples span too little.
int64_t rate_now(int64_t now, bool line = false) {
    if (flow.sample_count == 0) return -1;
    const Sample* oldest = nullptr;
    for (int i = 0; i < flow.sample_count; ++i) {
        const Sample& s = flow.samples[i];
        if (now - s.ms <= kRateWindowMs && (oldest == nullptr || s.ms < oldest->ms)) oldest = &s;
    }
    if (oldest == nullptr || now - oldest->ms < kRateSpanMs) return -1;
    const int64_t change = line ? flow.line - oldest->line : moved() - oldest->moved;
    return change * 1000 / (now - oldest->ms);
}

void take_sample(int64_t now) {
    const Sample sample{now, moved(), flow.line};
    if (flow.sample_count < kSamples) {
        flow.samples[flow.sample_count++] = sample;
        return;
    }
    int oldest = 0;
    for (int i = 1; i < kSamples; ++i) {
        if (flow.samples[i].ms < flow.samples[oldest].ms) oldest = i;
    }
    flow.samples[oldest] = sample;
}

int64_t seconds_left(int64_t rate) {
    if (!sending() || flow.total <= 0 || rate <= 0) return -1;
    const int64_t left = flow.total - send_done();
    return left <= 0 ? 0 : (left + rate - 1) / rate;
}

ProgressView view_now(int64_t now) {
    ProgressView view{};
    view.sending = sending();
    view.name = flow.name;
    view.file_size = file_size();
    view.file_done = file_share_done();
    view.total = sending() ? flow.total : 0;
    view.done = sending() ? send_done() : moved();
    view.rate = rate_now(now);
    view.seconds_left = seconds_left(view.rate);
    return view;
}

// "██████░░░░  30%": done of size (a size of 0 is whole).
void draw_share(int row, uint64_t done, uint64_t size) {
    const uint64_t percent = size == 0 ? 100 : (done >= size ? 100 : done * 100 / size);
    const auto cells =
        static_cast<int>(size == 0 || done >= size ? kBarCells : done * kBarCells / size);
    char text[kBarCells + 8];
    for (int i = 0; i < kBarCells; ++i)
        text[i] = static_cast<char>(i < cells ? kBarDone : kBarToDo);
    std::snprintf(text + kBarCells, sizeof text - kBarCells, " %3u%%",
                  static_cast<unsigned>(percent));
    put_text(row, kLabelColumn, text, AttributeRole::Normal);
}

void put_extra(int row, const char* text) {
    char padded[16];
    std::snprintf(padded, sizeof padded, "%-12.12s", text);
    put_text(row, flow.column, padded, AttributeRole::Normal);
}

// Row 5 while compressing: the line's bytes per second, and the bytes on the line as a share of
// the payload moved.
void show_line_rate(int64_t now) {
    const int64_t rate = rate_now(now, true);
    const int64_t payload = moved() - flow.kept;
    char text[40];
    int n = rate < 0 ? std::snprintf(text, sizeof text, "-")
                     : std::snprintf(text, sizeof text, "%lld", static_cast<long long>(rate));
    if (payload > 0 && n > 0 && static_cast<size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %3lld%%",
                      static_cast<long long>(flow.line * 100 / payload));
    char padded[16];
    std::snprintf(padded, sizeof padded, "%-12.12s", text);
    // With the values of rows 19 and 20, or two columns past its longer label.
    const int length = static_cast<int>(std::strlen(message_text(kLabelLineRate)));
    put_text(kRowLine, flow.column > 6 + length ? flow.column : 6 + length, padded,
             AttributeRole::Normal);
}

// Rows 8 and the total while a block is on the line, then the shares, the rate and the time
// left.
void show_flow(int64_t now) {
    take_sample(now);
    flow.last_shown_ms = now;
    const bool send = sending();
    if (!flow.counted) put_count(kRowFileBytes, static_cast<int64_t>(file_done()));
    put_count(send ? kRowSendTotal : kRowReceiveTotal, moved());
    draw_share(kRowFileShare, file_share_done(), file_size());
    if (send && flow.total > 0) {
        draw_share(kRowSendShare, static_cast<uint64_t>(send_done()),
                   static_cast<uint64_t>(flow.total));
    }
    const int64_t rate = rate_now(now);
    char text[24];
    if (rate < 0) {
        std::snprintf(text, sizeof text, "-");
    } else {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(rate));
    }
    put_extra(kRowRate, text);
    if (send) {
        format_time_left(seconds_left(rate), text, sizeof text);
        put_extra(kRowTimeLeft, text);
    }
    if (flow.line_shown) show_line_rate(now);
    if (listener != nullptr && listener->changed != nullptr) listener->changed(view_now(now));
}

void draw_extra_labels() {
    const int language = settings.display_language;
    const bool send = sending();
    int longest = send ? longest_label(kSendExtraLabels, language)
                       : longest_label(kReceiveExtraLabels, language);
    flow.column = value_column > 6 + longest ? value_column : 6 + longest;
    put_text(kRowRate, kLabelColumn, message_text(kLabelRate), AttributeRole::Title);
    if (send)
        put_text(kRowTimeLeft, kLabelColumn, message_text(kLabelTimeLeft), AttributeRole::Title);
}

// A file begins: its rows, and on the first file of the transfer the labels.
void begin_file(const char* name) {
    std::snprintf(flow.name, sizeof flow.name, "%s", name);
    flow.in_flight = 0;
    flow.counted = false;
    if (!flow.shown) {
        flow.shown = true;
        draw_extra_labels();
    }
    const int64_t now = progress_now();
    show_flow(now);
    if (listener != nullptr && listener->file_started != nullptr)
        listener->file_started(view_now(now));
}

// A file has ended (sent, skipped or received) with `bytes` of it moved, which the counts now
// hold: it counts as done.
void end_file(uint64_t bytes) {
    if (!flow.shown || flow.counted) return;
    const int64_t now = progress_now();
    flow.in_flight = 0;
    flow.counted = true;
    if (sending()) flow.finished += flow.send_file_size;
    if (listener != nullptr && listener->file_ended != nullptr) {
        ProgressView view = view_now(now);
        view.file_done = bytes;
        listener->file_ended(view);
    }
    show_flow(now);
}

void start_flow() {
    const int piece = flow.piece;
    flow = Flow{};
    flow.piece = piece < kFirstPiece ? piece : kFirstPiece;
    transfer_outcome = TransferOutcome::None;
    if (tracing) trace_begin(sending());
}

// The bytes of the block on the line have grown to `bytes`: the rows move when they are due.
void note_in_flight(uint32_t bytes) {
    flow.in_flight = bytes;
    if (!flow.shown) return;
    const int64_t now = progress_now();
    if (now - flow.last_shown_ms >= kShowEveryMs) show_flow(now);
}

// The next piece of a block after one of `bytes` took `ms`.
void adapt_piece(int bytes, int64_t ms) {
    if (bytes < flow.piece) return;  // the last piece of a block says little
    if (ms < kPieceMs / 2 && flow.piece < kLargestPiece) flow.piece *= 2;
    if (ms > kPieceMs * 2 && flow.piece > kSmallestPiece) flow.piece /= 2;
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
    start_flow();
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
    start_flow();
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
    if (files_sent_change > 0) end_file(file_bytes_sent);
    put_count(13, files_left);
    put_count(14, files_sent);
    put_count(15, bytes_sent);
}

void show_receive_counters(int32_t files_change, int64_t bytes_change) {
    files_received += files_change;
    bytes_received += bytes_change;
    if (files_change > 0) end_file(static_cast<uint64_t>(bytes_change));
    put_count(13, files_received);
    put_count(14, bytes_received);
}

void show_file_name(const char* name) {
    char text[32];
    std::snprintf(text, sizeof text, "%-13.12s", name);
    put_value(kRowFileName, text);
    begin_file(name);
}

void show_link_mode() {
    if (!extension_on()) return;
    const bool resumed = (sending() ? file_bytes_sent : file_bytes_received) > 0;
    // Either text blanks out what is left of the other.
    const char* plain = message_text(kExtensionInForce);
    const char* kept = message_text(kExtensionResumed);
    const int width = static_cast<int>(std::max(std::strlen(plain), std::strlen(kept)));
    char text[96];
    std::snprintf(text, sizeof text, "%-*s", width, resumed ? kept : plain);
    put_text(kRowLinkMode, kLabelColumn, text, AttributeRole::Normal);
    if (compression_on() && !flow.line_shown) {
        flow.line_shown = true;
        put_text(kRowLine, kLabelColumn, message_text(kLabelLineRate), AttributeRole::Title);
    }
}

int64_t block_line_bytes() {
    return flow.line;
}

void note_kept_part(uint32_t kept) {
    flow.kept += kept;
    for (int i = 0; i < flow.sample_count; ++i)
        flow.samples[i].moved += kept;
}

void show_file_bytes() {
    flow.in_flight = 0;
    if (flow.shown) show_flow(progress_now());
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

void format_time_left(int64_t seconds, char* text, size_t size) {
    if (seconds < 0) {
        std::snprintf(text, size, "-:--:--");
    } else if (seconds / 3600 > 99999) {
        std::snprintf(text, size, ">99999 h");
    } else {
        std::snprintf(text, size, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    }
}

void set_file_size(uint32_t size) {
    flow.send_file_size = size;
}

void set_transfer_total(int64_t bytes) {
    flow.total = bytes;
}

namespace {

// The pieces are one block operation on the line: the trace shows the block.
class TraceWhole {
  public:
    TraceWhole() : was_(tracing) { tracing = false; }
    ~TraceWhole() { tracing = was_; }
    TraceWhole(const TraceWhole&) = delete;
    TraceWhole& operator=(const TraceWhole&) = delete;

  private:
    bool was_;
};

int send_pieces(const uint8_t* bytes, int n, int lead) {
    TraceWhole whole;
    const int data = n - lead - 1;  // the last byte is the checksum
    int done = 0;
    uint8_t sum = 0;
    int r = kLinkDone;
    while (done < n && r == kLinkDone) {
        const int piece = n - done < flow.piece ? n - done : flow.piece;
        const int64_t start = progress_now();
        r = send_block(bytes + done, piece);
        sum = static_cast<uint8_t>(sum + last_block_sum);
        if (r != kLinkDone) break;
        done += piece;
        flow.line += piece;
        adapt_piece(piece, progress_now() - start);
        const int on_line = done - lead < data ? done - lead : data;
        if (done < n && on_line > 0) note_in_flight(static_cast<uint32_t>(on_line));
    }
    last_block_sum = sum;
    return r;
}

int receive_pieces(uint8_t* bytes, int n) {
    TraceWhole whole;
    int done = 0;
    uint8_t sum = 0;
    while (done < n) {
        const int piece = n - done < flow.piece ? n - done : flow.piece;
        const int64_t start = progress_now();
        const int r = receive_block(bytes + done, piece);
        if (r != kLinkDone) return r;
        done += piece;
        flow.line += piece;
        // A piece's own sum leaves out its last byte, which only the block's last may.
        sum = static_cast<uint8_t>(sum + last_block_sum + (done < n ? bytes[done - 1] : 0));
        adapt_piece(piece, progress_now() - start);
        if (done < n) note_in_flight(static_cast<uint32_t>(done));
    }
    last_block_sum = sum;
    return kLinkDone;
}

}  // namespace

int send_block_shown(const uint8_t* bytes, int n, int lead) {
    const int r = send_pieces(bytes, n, lead);
    if (tracing) trace_block_sent(bytes, n, r);
    return r;
}

int receive_block_shown(uint8_t* bytes, int n) {
    const int r = receive_pieces(bytes, n);
    if (tracing) trace_block_received(bytes, n, r, static_cast<uint8_t>(last_block_sum));
    return r;
}

void set_progress_listener(const ProgressListener* l) {
    listener = l;
}

void set_progress_clock(int64_t (*now_ms)()) {
    progress_now = now_ms != nullptr ? now_ms : host_millis;
}

void reset_transfer() {
    reset_send();
    reset_receive();
    transfer_outcome = TransferOutcome::None;
    start_reading = {};
    end_reading = {};
    progress_screen = ProgressScreen::Send;
    value_column = 18;
    flow = Flow{};
    listener = nullptr;
    progress_now = host_millis;
}

}  // namespace td
