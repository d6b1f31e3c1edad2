#include "frontend/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "files/file_ops.h"
#include "frontend/transfer_texts.h"
#include "pc/host.h"
#include "screen/boxes.h"
#include "screen/error_line.h"
#include "screen/status_box.h"
#include "screen/video.h"
#include "state/redraw.h"
#include "state/settings.h"

namespace td {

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

void draw_waiting_line() {
    put_text(25, 5, message_text(kWaitingForRemote), AttributeRole::Blink);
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
// A rate is shown once the samples span this long.
constexpr int64_t kRateSpanMs = 1000;

const MessageRow* const kSendExtraLabels[] = {&kLabelRate, &kLabelTimeLeft};
const MessageRow* const kReceiveExtraLabels[] = {&kLabelRate};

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

}  // namespace

ClockReading read_clock() {
    ClockReading reading{};
    dos_get_date(&reading.date);
    dos_get_time(&reading.time);
    return reading;
}

int send_value_column(int language) {
    return 6 + longest_label(kSendLabels, language);
}

int receive_value_column(int language) {
    return 6 + longest_label(kReceiveLabels, language);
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

// ---- The display ----

static_assert(ProgressDisplay::kSamples == kRateWindowMs / kShowEveryMs + 2);

ProgressDisplay::ProgressDisplay(int64_t (*now_ms)()) : now_ms_(now_ms) {}

int64_t ProgressDisplay::now() const {
    return now_ms_ != nullptr ? now_ms_() : host_millis();
}

uint32_t ProgressDisplay::file_size(const Transfer& t) const {
    return t.sending ? t.send.file_size : t.receive.header.size;
}

// The current file's bytes beyond the counts of all files.
uint64_t ProgressDisplay::file_done(const Transfer& t) const {
    if (counted_) return 0;
    return static_cast<uint64_t>(t.sending ? t.send.file_bytes : t.receive.file.bytes) + in_flight_;
}

uint64_t ProgressDisplay::file_share_done(const Transfer& t) const {
    return counted_ ? file_size(t) : file_done(t);
}

// Data bytes moved in this transfer: the counts and the block on the line.
int64_t ProgressDisplay::moved(const Transfer& t) const {
    const int64_t counted = t.sending ? t.send.bytes_sent : t.receive.bytes;
    return counted + static_cast<int64_t>(file_done(t));
}

int64_t ProgressDisplay::send_done(const Transfer& t) const {
    return finished_ + static_cast<int64_t>(file_done(t));
}

// Bytes per second over the window (of the payload, or with `line` of the bytes on the line), or
// -1 while the samples span too little.
int64_t ProgressDisplay::rate_now(const Transfer& t, int64_t now, bool line) const {
    if (sample_count_ == 0) return -1;
    const Sample* oldest = nullptr;
    for (int i = 0; i < sample_count_; ++i) {
        const Sample& s = samples_[i];
        if (now - s.ms <= kRateWindowMs && (oldest == nullptr || s.ms < oldest->ms)) oldest = &s;
    }
    if (oldest == nullptr || now - oldest->ms < kRateSpanMs) {
        // At the end a transfer shorter than the span has its rate over the whole of it.
        if (!ended_ || now <= first_.ms) return -1;
        oldest = &first_;
    }
    const int64_t change = line ? t.line_bytes - oldest->line : moved(t) - oldest->moved;
    return change * 1000 / (now - oldest->ms);
}

// Samples stand at least kShowEveryMs apart, however often the rows move (blocks that come every
// millisecond would otherwise fill the window with the last few milliseconds, and no rate would
// ever show): the window then always reaches back over kRateWindowMs.
void ProgressDisplay::take_sample(const Transfer& t, int64_t now) {
    const Sample sample{now, moved(t), t.line_bytes};
    if (sample_count_ == 0) first_ = sample;
    if (sample_count_ > 0 && now - newest_ms_ < kShowEveryMs) return;
    newest_ms_ = now;
    if (sample_count_ < kSamples) {
        samples_[sample_count_++] = sample;
        return;
    }
    int oldest = 0;
    for (int i = 1; i < kSamples; ++i) {
        if (samples_[i].ms < samples_[oldest].ms) oldest = i;
    }
    samples_[oldest] = sample;
}

int64_t ProgressDisplay::seconds_left(const Transfer& t, int64_t rate) const {
    if (!t.sending || t.send.total <= 0 || rate <= 0) return -1;
    const int64_t left = t.send.total - send_done(t);
    return left <= 0 ? 0 : (left + rate - 1) / rate;
}

ProgressView ProgressDisplay::view_now(const Transfer& t, int64_t now) const {
    ProgressView view{};
    view.sending = t.sending;
    view.name = name_;
    view.file_size = file_size(t);
    view.file_done = file_share_done(t);
    view.total = t.sending ? t.send.total : 0;
    view.done = t.sending ? send_done(t) : moved(t);
    view.rate = rate_now(t, now);
    view.seconds_left = seconds_left(t, view.rate);
    return view;
}

void ProgressDisplay::put_value(int row, const char* text) const {
    put_text(row, value_column_, text, AttributeRole::Normal);
}

void ProgressDisplay::put_count(int row, int64_t value) const {
    char text[32];
    std::snprintf(text, sizeof text, "%-9lld", static_cast<long long>(value));
    put_value(row, text);
}

void ProgressDisplay::put_extra(int row, const char* text) const {
    char padded[16];
    std::snprintf(padded, sizeof padded, "%-12.12s", text);
    put_text(row, column_, padded, AttributeRole::Normal);
}

// Row 5 while compressing: the line's bytes per second, and the bytes on the line as a share of
// the payload moved.
void ProgressDisplay::show_line_rate(const Transfer& t, int64_t now) const {
    const int64_t rate = rate_now(t, now, true);
    const int64_t payload = moved(t) - kept_;
    char text[40];
    int n = rate < 0 ? std::snprintf(text, sizeof text, "-")
                     : std::snprintf(text, sizeof text, "%lld", static_cast<long long>(rate));
    if (payload > 0 && n > 0 && static_cast<size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %3lld%%",
                      static_cast<long long>(t.line_bytes * 100 / payload));
    char padded[16];
    std::snprintf(padded, sizeof padded, "%-12.12s", text);
    // With the values of rows 19 and 20, or two columns past its longer label.
    const int length = static_cast<int>(std::strlen(message_text(kLabelLineRate)));
    put_text(kRowLine, column_ > 6 + length ? column_ : 6 + length, padded, AttributeRole::Normal);
}

// Rows 8 and the total while a block is on the line, then the shares, the rate and the time
// left.
void ProgressDisplay::show_flow(const Transfer& t, int64_t now) {
    take_sample(t, now);
    last_shown_ms_ = now;
    const bool send = t.sending;
    if (!counted_) put_count(kRowFileBytes, static_cast<int64_t>(file_done(t)));
    put_count(send ? kRowSendTotal : kRowReceiveTotal, moved(t));
    draw_share(kRowFileShare, file_share_done(t), file_size(t));
    if (send && t.send.total > 0) {
        draw_share(kRowSendShare, static_cast<uint64_t>(send_done(t)),
                   static_cast<uint64_t>(t.send.total));
    }
    show_rates(t, now);
    if (listener_ != nullptr) listener_->changed(view_now(t, now));
}

// Rows 19 and 20, and row 5 while compressing.
void ProgressDisplay::show_rates(const Transfer& t, int64_t now) const {
    const int64_t rate = rate_now(t, now);
    char text[24];
    if (rate < 0) {
        std::snprintf(text, sizeof text, "-");
    } else {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(rate));
    }
    put_extra(kRowRate, text);
    if (t.sending) {
        format_time_left(seconds_left(t, rate), text, sizeof text);
        put_extra(kRowTimeLeft, text);
    }
    if (line_shown_) show_line_rate(t, now);
}

void ProgressDisplay::draw_extra_labels(const Transfer& t) {
    const int language = settings.display_language;
    const bool send = t.sending;
    int longest = send ? longest_label(kSendExtraLabels, language)
                       : longest_label(kReceiveExtraLabels, language);
    column_ = value_column_ > 6 + longest ? value_column_ : 6 + longest;
    put_text(kRowRate, kLabelColumn, message_text(kLabelRate), AttributeRole::Title);
    if (send)
        put_text(kRowTimeLeft, kLabelColumn, message_text(kLabelTimeLeft), AttributeRole::Title);
}

// A file begins: its rows, and on the first file of the transfer the labels.
void ProgressDisplay::begin_file(const Transfer& t, const char* name) {
    std::snprintf(name_, sizeof name_, "%s", name);
    in_flight_ = 0;
    counted_ = false;
    if (!shown_) {
        shown_ = true;
        draw_extra_labels(t);
    }
    const int64_t at = now();
    show_flow(t, at);
    if (listener_ != nullptr) listener_->file_started(view_now(t, at));
}

// A file has ended (sent, skipped or received) with `bytes` of it moved, which the counts now
// hold: it counts as done.
void ProgressDisplay::end_file(const Transfer& t, uint64_t bytes) {
    if (!shown_ || counted_) return;
    const int64_t at = now();
    in_flight_ = 0;
    counted_ = true;
    if (t.sending) finished_ += t.send.file_size;
    if (listener_ != nullptr) {
        ProgressView view = view_now(t, at);
        view.file_done = bytes;
        listener_->file_ended(view);
    }
    show_flow(t, at);
}

void ProgressDisplay::begun(const Transfer& t) {
    const uint8_t frame = attribute_of(AttributeRole::Frame);
    if (t.sending) {
        value_column_ = send_value_column(settings.display_language);
        message_row_used = true;
        draw_box(6, 2, 9, value_column_ + 13, frame);
        draw_box(12, 2, 16, value_column_ + 13, frame);
        draw_labels(kSendLabels, kSendLabelRows);
    } else {
        value_column_ = receive_value_column(settings.display_language);
        clear_progress_area();
        message_row_used = true;
        draw_box(6, 2, 9, value_column_ + 13, frame);
        draw_box(12, 2, 15, value_column_ + 13, frame);
        draw_labels(kReceiveLabels, kReceiveLabelRows);
    }
    draw_waiting_line();
    park_cursor();
    cursor_hidden();
}

void ProgressDisplay::counters(const Transfer& t, bool file_ended, uint64_t file_bytes) {
    if (file_ended) end_file(t, file_bytes);
    if (t.sending) {
        put_count(13, t.send.files_left);
        put_count(14, t.send.files_sent);
        put_count(15, t.send.bytes_sent);
    } else {
        put_count(13, t.receive.files);
        put_count(14, t.receive.bytes);
    }
}

void ProgressDisplay::file_named(const Transfer& t, const char* name) {
    char text[32];
    std::snprintf(text, sizeof text, "%-13.12s", name);
    put_value(kRowFileName, text);
    begin_file(t, name);
}

void ProgressDisplay::link_mode(const Transfer& t) {
    if (!t.agreement.on()) return;
    const bool resumed = (t.sending ? t.send.file_bytes : t.receive.file.bytes) > 0;
    // Either text blanks out what is left of the other.
    const char* plain = message_text(kExtensionInForce);
    const char* kept = message_text(kExtensionResumed);
    const int width = static_cast<int>(std::max(std::strlen(plain), std::strlen(kept)));
    char text[96];
    std::snprintf(text, sizeof text, "%-*s", width, resumed ? kept : plain);
    put_text(kRowLinkMode, kLabelColumn, text, AttributeRole::Normal);
    if (t.agreement.compression() && !line_shown_) {
        line_shown_ = true;
        put_text(kRowLine, kLabelColumn, message_text(kLabelLineRate), AttributeRole::Title);
    }
}

void ProgressDisplay::kept_part(const Transfer&, uint32_t kept) {
    kept_ += kept;
    for (int i = 0; i < sample_count_; ++i)
        samples_[i].moved += kept;
    first_.moved += kept;
}

void ProgressDisplay::file_bytes(const Transfer& t) {
    in_flight_ = 0;
    if (shown_) show_flow(t, now());
    put_count(kRowFileBytes, t.sending ? t.send.file_bytes : t.receive.file.bytes);
}

// The bytes of the block on the line have grown to `bytes`: the rows move when they are due.
void ProgressDisplay::block_moving(const Transfer& t, uint32_t bytes) {
    in_flight_ = bytes;
    if (!shown_) return;
    const int64_t at = now();
    if (at - last_shown_ms_ >= kShowEveryMs) show_flow(t, at);
}

void ProgressDisplay::elapsed(const Transfer& t) {
    // The transfer has ended: its last figures stay.
    if (shown_) {
        ended_ = true;
        show_rates(t, now());
    }
    const ElapsedTime elapsed = elapsed_between(t.started, t.ended);
    char text[40];
    std::snprintf(text, sizeof text, " %2d:%02d:%02d.%02d ", elapsed.hours, elapsed.minutes,
                  elapsed.seconds, elapsed.hundredths);
    put_text(kRowElapsed, value_column_ - 5, text, AttributeRole::Field);
}

void ProgressDisplay::message(int id) {
    show_error(id);
}

void ProgressDisplay::message_cleared() {
    clear_message_row();
}

void ProgressDisplay::path(const char* text) {
    show_path(text);
}

void ProgressDisplay::path_and_space() {
    show_path_and_space();
}

void ProgressDisplay::disk_figures() {
    refresh_disk_figures();
}

}  // namespace td
