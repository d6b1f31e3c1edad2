// The progress screens of a transfer: what the sender is loading and has sent, what the receiver
// is receiving and has received, and the time the transfer took.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "transfer/session.h"

namespace td {

// The value column of each screen in a display language: 6 + the longest label.
int send_value_column(int language);
int receive_value_column(int language);

struct ElapsedTime {
    int hours, minutes, seconds, hundredths;
};
// End minus start. Readings on different dates count the whole days between them, so a transfer
// past midnight shows its true length; an end before the start shows zero.
ElapsedTime elapsed_between(const ClockReading& start, const ClockReading& end);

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
class ProgressListener {
  public:
    virtual ~ProgressListener() = default;
    virtual void file_started(const ProgressView& /*view*/) {}
    virtual void changed(const ProgressView& /*view*/) {}  // at most every few hundred ms
    virtual void file_ended(const ProgressView& /*view*/) {}
};

// The progress screen of one transfer, drawn as the transfer's events come: the sender's
// screen (rows 7-8 the file it is loading, 13-15 the files left and sent and the bytes sent) or
// the receiver's (rows 7-8 the file it receives, 13-14 the files and bytes received), the time
// the transfer took (row 18), and the rows the counters leave empty:
//
// Row 10: the current file's share as a bar and a percentage. Row 17 (send): the share of the
// whole send. Row 19: bytes per second, averaged over the last few seconds (samples a quarter
// second apart however fast the blocks come; shown once they span a second, and at the end of a
// shorter transfer over the whole of it). Row 20 (send): the time left. Rows 8 and the totals
// also show the bytes of the block on the line while it goes (a block at 9,600 baud takes a
// minute); once the block is answered they show the counts again.
// Row 11 says so once the extension with the other td is in force (extension.h), and that the
// file is resumed when the current file's count starts at the part the receiver kept; row 5,
// once blocks are compressed, shows the line's bytes per second and the bytes on the line as a
// share of the payload moved.
class ProgressDisplay : public TransferEvents {
  public:
    // `now_ms`: the clock of the rate and the time left (milliseconds; tests give their own).
    explicit ProgressDisplay(int64_t (*now_ms)() = nullptr);

    void set_listener(ProgressListener* listener) { listener_ = listener; }
    // The column where the values of the screen drawn start.
    int value_column() const { return value_column_; }

    void begun(const Transfer& t) override;
    void counters(const Transfer& t, bool file_ended, uint64_t file_bytes) override;
    void file_named(const Transfer& t, const char* name) override;
    void file_bytes(const Transfer& t) override;
    void link_mode(const Transfer& t) override;
    void kept_part(const Transfer& t, uint32_t kept) override;
    void block_moving(const Transfer& t, uint32_t bytes) override;
    void elapsed(const Transfer& t) override;
    void message(int id) override;
    void message_cleared() override;
    void path(const char* path) override;
    void path_and_space() override;
    void disk_figures() override;

    static constexpr int kSamples = 22;  // the rate's window (5 s) over the rows' pace (250 ms)
    struct Sample {
        int64_t ms;
        int64_t moved;
        int64_t line;
    };

  private:
    int64_t now() const;
    uint32_t file_size(const Transfer& t) const;
    uint64_t file_done(const Transfer& t) const;
    uint64_t file_share_done(const Transfer& t) const;
    int64_t moved(const Transfer& t) const;
    int64_t send_done(const Transfer& t) const;
    int64_t rate_now(const Transfer& t, int64_t now, bool line = false) const;
    void take_sample(const Transfer& t, int64_t now);
    int64_t seconds_left(const Transfer& t, int64_t rate) const;
    ProgressView view_now(const Transfer& t, int64_t now) const;
    void put_value(int row, const char* text) const;
    void put_count(int row, int64_t value) const;
    void put_extra(int row, const char* text) const;
    void show_line_rate(const Transfer& t, int64_t now) const;
    void show_flow(const Transfer& t, int64_t now);
    void show_rates(const Transfer& t, int64_t now) const;
    void draw_extra_labels(const Transfer& t);
    void begin_file(const Transfer& t, const char* name);
    void end_file(const Transfer& t, uint64_t bytes);

    int64_t (*now_ms_)();
    ProgressListener* listener_ = nullptr;
    int value_column_ = 18;
    bool shown_ = false;    // the rows of the first file have been drawn in this transfer
    bool counted_ = false;  // the current file has ended: its bytes are in the counts
    int column_ = 18;       // where the values of rows 19 and 20 start
    char name_[13] = {};
    uint32_t in_flight_ = 0;  // data bytes of the block on the line, beyond the counts
    int64_t finished_ = 0;    // sizes of the files of the send that have ended
    int64_t last_shown_ms_ = 0;
    Sample samples_[kSamples] = {};
    int sample_count_ = 0;
    int64_t newest_ms_ = 0;  // when the newest sample was taken
    Sample first_ = {};      // the first sample of the transfer
    bool ended_ = false;     // the transfer has ended
    int64_t kept_ = 0;         // bytes of resumed files kept from before: counted, never moved
    bool line_shown_ = false;  // compressing: row 5 shows the line's rate
};

}  // namespace td
