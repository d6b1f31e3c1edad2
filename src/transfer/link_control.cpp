#include "transfer/link_control.h"

#include <cstring>
#include <new>
#include <string>

#include "dos/dos.h"
#include "keys/keys.h"
#include "keys/macro.h"
#include "link/parallel.h"
#include "link/ports.h"
#include "link/serial.h"
#include "pc/bios_ports.h"
#include "pc/free_memory.h"
#include "pc/host.h"
#include "pc/idle_pacer.h"
#include "pc/keyboard.h"
#include "state/settings.h"
#include "transfer/extension.h"
#include "transfer/framing.h"
#include "transfer/hold_keys.h"

namespace td {

namespace {

LinkListener* listener = nullptr;

// How long the line must be quiet before a drain ends: an answer already on its way has arrived.
constexpr int64_t kQuietMs = 300;
// The pause between two looks at the link in the timed waits of this layer.
constexpr int64_t kLookUs = 500;
// How often a wait for an answer looks at the keyboard and the connection.
constexpr int64_t kKeyLookMs = 2;

bool serial() {
    return link_kind == kSerialLink;
}

// A byte operation's failure code: sets link_failed for a silent other side.
int byte_result(int r) {
    if (r == kLinkFailed) link_failed = true;
    return r;
}

uint16_t watched_port() {
    return serial() ? port_table.serial_modem_status : port_table.parallel_status;
}

// The serial or parallel port of the settings (link_kind).
class CablePort : public LinkPort {
  public:
    int send_byte(uint8_t b) override {
        return serial() ? serial_send_byte(b) : parallel_send_byte(b);
    }
    int receive_byte() override {
        return serial() ? serial_receive_byte() : parallel_receive_byte();
    }
    int send_block(const uint8_t* bytes, int n) override {
        return serial() ? serial_send_block(bytes, n) : parallel_send_block(bytes, n);
    }
    int receive_block(uint8_t* bytes, int n) override {
        return serial() ? serial_receive_block(bytes, n) : parallel_receive_block(bytes, n);
    }
    bool byte_begun() override {
        return serial() ? serial_byte_pending() == 1 : parallel_byte_begun() == 1;
    }
    bool calling() override {
        return (serial() ? serial_byte_pending() : parallel_call_test()) == 1;
    }
    bool gone() override { return link_gone(watched_port()); }
    int64_t now_ms() override { return host_millis(); }
    void pause(int64_t us) override {
        host_tick();
        if (us > 0) host_sleep_us(us);
    }
    bool can_stream() override { return serial() && serial_stream_line() != nullptr; }
    bool stream_enter() override {
        const Line* line = stream_line();
        return line != nullptr && line->ops->stream_enter(line->self);
    }
    size_t stream_write(const uint8_t* bytes, size_t n, int64_t until_ms, StreamEnd* end) override {
        const Line* line = stream_line();
        if (line == nullptr) return LinkPort::stream_write(bytes, n, until_ms, end);
        return line->ops->stream_write(line->self, bytes, n, deadline_ns(until_ms), end);
    }
    size_t stream_read(uint8_t* bytes, size_t want, int64_t until_ms, StreamEnd* end) override {
        const Line* line = stream_line();
        if (line == nullptr) return LinkPort::stream_read(bytes, want, until_ms, end);
        return line->ops->stream_read(line->self, bytes, want, deadline_ns(until_ms), end);
    }
    void stream_leave() override {
        if (const Line* line = stream_line()) line->ops->stream_leave(line->self);
    }

  private:
    static const Line* stream_line() { return serial() ? serial_stream_line() : nullptr; }
    // A deadline of the transfer's clock on the line's.
    static int64_t deadline_ns(int64_t until_ms) {
        return pacer_now_ns() + (until_ms - host_millis()) * 1000000;
    }
};

CablePort cable_port;
LinkPort* port = &cable_port;

bool byte_begun() {
    return port->byte_begun();
}

int raw_send_block(const uint8_t* bytes, int n) {
    return port->send_block(bytes, n);
}

int raw_receive_block(uint8_t* bytes, int n) {
    return port->receive_block(bytes, n);
}

// A wait for a code that ended without one.
int traced_wait(int r) {
    if (listener != nullptr) listener->code_received(r);
    return r;
}

int send_word(uint16_t w) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
    return send_block(bytes, 2);
}

}  // namespace

void set_link_port(LinkPort* p) {
    port = p != nullptr ? p : &cable_port;
}

LinkPort& link_port() {
    return *port;
}

void set_link_listener(LinkListener* l) {
    listener = l;
}

LinkListener* link_listener() {
    return listener;
}

bool work_out_block_sizes(Transfer& t) {
    const int64_t free_bytes = host_free_memory();
    int64_t k = free_bytes / 1024;
    if (free_bytes % 1024 < 256) --k;
    if (k < 0) return false;
    if (k > kLargestBlockSize / 1024) k = kLargestBlockSize / 1024;
    t.max_block_size = static_cast<uint16_t>(k * 1024);
    t.block_size = t.max_block_size;
    t.block_length = t.max_block_size;
    return true;
}

bool allocate_buffer(Transfer& t) {
    if (!work_out_block_sizes(t)) return false;
    t.buffer.reset(new (std::nothrow)
                       uint8_t[static_cast<size_t>(t.max_block_size) + kBufferSlack]);
    return t.buffer != nullptr;
}

uint16_t short_block_length(const Transfer& t, uint32_t file_size, uint32_t received) {
    const uint32_t lacking = received >= file_size ? 0 : file_size - received;
    return lacking < t.block_size ? static_cast<uint16_t>(lacking) : t.block_size;
}

void open_link() {
    link_failed = false;
    watch_link();
    if (serial()) {
        lower_serial_lines();
        set_up_serial_port();
        drain_link();
    } else {
        find_parallel_port(settings.port_index);
    }
}

namespace {

// Takes every byte the other side sends until the line has been quiet for kQuietMs: the other
// side may be in the middle of a record, between two of its bytes. A byte that cannot be taken
// (Esc, or a silent other side) ends the drain rather than being tried again for ever.
void drain_until_quiet() {
    int64_t quiet_since = port->now_ms();
    for (;;) {
        if (byte_begun()) {
            if (receive_code() < 0) return;
            quiet_since = port->now_ms();
            continue;
        }
        if (port->now_ms() - quiet_since >= kQuietMs) return;
        if (abort_key_pressed() || port->gone()) return;
        port->pause(kLookUs);
    }
}

}  // namespace

// Only what is on the line now: a call that follows (a sender's next code, after the byte taken
// here) is left for the menu to notice.
void drain_link() {
    while (remote_calling() == 1) {
        if (receive_code() < 0) break;
    }
}

void drain_link_until_quiet() {
    drain_until_quiet();
}

bool operator_abort() {
    if (abort_typed && !keys_held) {
        abort_typed = false;
        macro.playing = false;
        return true;
    }
    if (!kbd_key_waiting()) return false;
    int c = dos_read_key();
    bool abort = c == kKeyEsc;
    if (c == kKeyExtended) abort = dos_read_key() == kScanF2;
    if (abort) macro.playing = false;
    return abort;
}

int send_code(int c) {
    const auto b = static_cast<uint8_t>(c);
    const int r = byte_result(port->send_byte(b));
    if (listener != nullptr) listener->code_sent(c, r);
    return r;
}

int send_code(ControlCode c) {
    return send_code(static_cast<int>(c));
}

int receive_code() {
    const int r = byte_result(port->receive_byte());
    if (r > 0) link_heard();
    if (r == static_cast<int>(ControlCode::Wake)) link_called();
    if (listener != nullptr) listener->code_received(r);
    return r;
}

int receive_code_within(int64_t ms) {
    const int64_t until = port->now_ms() + ms;
    int64_t next_look = 0;
    for (;;) {
        // The port is read without a pause of this layer's own: an answer follows most records
        // within microseconds, and the port's reads spin, yield and sleep by themselves as they
        // go on unchanged.
        if (byte_begun()) return receive_code();
        const int64_t now = port->now_ms();
        if (now < next_look) continue;
        next_look = now + kKeyLookMs;
        if (abort_key_pressed()) return traced_wait(kCodeAborted);
        if (port->gone()) {
            link_failed = true;
            return traced_wait(kLinkFailed);
        }
        if (now >= until) return traced_wait(kNoCode);
        port->pause(0);
    }
}

int send_block(const void* buffer, int n) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const int r = raw_send_block(bytes, n);
    if (listener != nullptr) listener->block_sent(bytes, n, r);
    return r;
}

int receive_block(void* buffer, int n) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    const int r = raw_receive_block(bytes, n);
    if (listener != nullptr)
        listener->block_received(bytes, n, r, static_cast<uint8_t>(last_block_sum));
    return r;
}

namespace {

// Block pieces (the first of a transfer: Transfer::piece): each should take about kPieceMs on
// the line.
constexpr int kSmallestPiece = 64;
constexpr int kLargestPiece = 1 << 16;
constexpr int64_t kPieceMs = 200;

// The next piece of a block after one of `bytes` took `ms`.
void adapt_piece(Transfer& t, int bytes, int64_t ms) {
    t.timed_bytes += bytes;
    t.timed_ms += ms;
    if (bytes < t.piece) return;  // the last piece of a block says little
    if (ms < kPieceMs / 2 && t.piece < kLargestPiece) t.piece *= 2;
    if (ms > kPieceMs * 2 && t.piece > kSmallestPiece) t.piece /= 2;
}

int send_pieces(Transfer& t, const uint8_t* bytes, int n, int lead) {
    const int data = n - lead - 1;  // the last byte is the checksum
    int done = 0;
    uint8_t sum = 0;
    int r = kLinkDone;
    while (done < n && r == kLinkDone) {
        const int piece = n - done < t.piece ? n - done : t.piece;
        const int64_t start = port->now_ms();
        r = raw_send_block(bytes + done, piece);
        sum = static_cast<uint8_t>(sum + last_block_sum);
        if (r != kLinkDone) break;
        done += piece;
        t.line_bytes += piece;
        adapt_piece(t, piece, port->now_ms() - start);
        const int on_line = done - lead < data ? done - lead : data;
        if (done < n && on_line > 0) t.events->block_moving(t, static_cast<uint32_t>(on_line));
    }
    last_block_sum = sum;
    return r;
}

int receive_pieces(Transfer& t, uint8_t* bytes, int n) {
    int done = 0;
    uint8_t sum = 0;
    while (done < n) {
        const int piece = n - done < t.piece ? n - done : t.piece;
        const int64_t start = port->now_ms();
        const int r = raw_receive_block(bytes + done, piece);
        if (r != kLinkDone) return r;
        done += piece;
        t.line_bytes += piece;
        // A piece's own sum leaves out its last byte, which only the block's last may.
        sum = static_cast<uint8_t>(sum + last_block_sum + (done < n ? bytes[done - 1] : 0));
        adapt_piece(t, piece, port->now_ms() - start);
        if (done < n) t.events->block_moving(t, static_cast<uint32_t>(done));
    }
    last_block_sum = sum;
    return kLinkDone;
}

}  // namespace

int send_block_shown(Transfer& t, const uint8_t* bytes, int n, int lead) {
    const int r = send_pieces(t, bytes, n, lead);
    if (listener != nullptr) listener->block_sent(bytes, n, r);
    return r;
}

int receive_block_shown(Transfer& t, uint8_t* bytes, int n) {
    const int r = receive_pieces(t, bytes, n);
    if (listener != nullptr)
        listener->block_received(bytes, n, r, static_cast<uint8_t>(last_block_sum));
    return r;
}

bool remote_calling() {
    return port->calling();
}

namespace {

// A block takes no more than this on the line.
constexpr int kBlockLineMs = 2000;

}  // namespace

uint16_t line_block_limit() {
    if (!serial()) return 0;
    const int bytes_per_second = serial_baud() / 10;
    int wanted = bytes_per_second * kBlockLineMs / 1000 / kMinBlockSize * kMinBlockSize;
    if (wanted < kMinBlockSize) wanted = kMinBlockSize;
    return wanted < kLargestBlockSize ? static_cast<uint16_t>(wanted) : 0;
}

namespace {

// The rate the blocks have moved at counts once they have taken this long.
constexpr int64_t kRateSeenMs = 1000;

// The block of about kBlockLineMs at the rate this transfer's blocks have moved (once seen), or 0.
uint16_t seen_rate_block_limit(const Transfer& t) {
    if (t.timed_ms < kRateSeenMs) return 0;
    int64_t wanted = t.timed_bytes * kBlockLineMs / t.timed_ms / kMinBlockSize * kMinBlockSize;
    if (wanted < kMinBlockSize) wanted = kMinBlockSize;
    return wanted < kLargestBlockSize ? static_cast<uint16_t>(wanted) : 0;
}

// The smaller of the line's block limit and the seen rate's, or 0 for neither.
uint16_t block_limit(const Transfer& t) {
    const uint16_t line = line_block_limit();
    const uint16_t seen = seen_rate_block_limit(t);
    if (line == 0) return seen;
    return seen != 0 && seen < line ? seen : line;
}

}  // namespace

uint16_t line_block_size(const Transfer& t) {
    const uint16_t limit = block_limit(t);
    return limit != 0 && limit < t.block_size ? limit : 0;
}

bool propose_block_size(Transfer& t, uint16_t proposal) {
    if (send_code(ControlCode::Negotiate) != 1) return false;
    if (send_word(proposal) != kLinkDone) return false;
    uint8_t bytes[2];
    if (receive_block(bytes, 2) != kLinkDone) return false;
    const auto w = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    if (w < kMinBlockSize || w > t.max_block_size) return false;
    t.block_size = w;
    t.block_length = w;
    return true;
}

namespace {

// The answers to a header, by the code that gives them.
struct HeaderCode {
    ControlCode code;
    HeaderAnswer answer;
};
constexpr HeaderCode kHeaderCodes[] = {
    {ControlCode::Skipped, HeaderAnswer::Skipped},
    {ControlCode::Ack, HeaderAnswer::Accepted},
    {ControlCode::EmptyFile, HeaderAnswer::EmptyFile},
    {ControlCode::Cancel, HeaderAnswer::Cancelled},
    {ControlCode::DiskFull, HeaderAnswer::DiskFull},
};

}  // namespace

bool header_answer_of(int code, HeaderAnswer& answer) {
    for (const HeaderCode& c : kHeaderCodes) {
        if (code == code_value(c.code)) {
            answer = c.answer;
            return true;
        }
    }
    return false;
}

HeaderAnswer send_file_header(Transfer& t, const FileEntry& entry, const char* real_name) {
    return framing_of(t).send_file_header(t, entry, real_name != nullptr ? real_name : "");
}

int receive_file_header(FileHeader* header) {
    return receive_block(header, kFileHeaderSize);
}

bool send_directory_record(Transfer& t, const char* path, const char* real_names) {
    DirectoryRecord record{};
    std::memcpy(record.path, path, strnlen(path, kDirectoryRecordSize));
    return framing_of(t).send_directory_record(t, record, real_names != nullptr ? real_names : "");
}

int receive_directory_record(DirectoryRecord* record) {
    return receive_block(record->path, kDirectoryRecordSize);
}

bool negotiate_block_size(Transfer& t) {
    // On a slow line the proposal is a block of a moment or two there, so that a stop, which
    // waits for the block under way, takes effect soon: the receiver answers the smaller of the
    // proposal and its own largest block, whoever it is.
    // So is a block on a line whose other side has been seen to take its bytes slower than that.
    const uint16_t limit = block_limit(t);
    return propose_block_size(t, limit != 0 && limit < t.block_size ? limit : t.block_size);
}

int answer_block_size(Transfer& t) {
    uint8_t bytes[2];
    if (const int r = receive_block(bytes, 2); r != kLinkDone) return r;
    auto w = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    if (w > t.max_block_size) w = t.max_block_size;
    // On a slow line the answer is no larger than a block of a moment or two there (a sender
    // takes any answer from 512 to its own proposal).
    if (const uint16_t limit = block_limit(t); limit != 0 && w > limit) w = limit;
    if (w >= kMinBlockSize) t.block_size = w;
    // Whatever came before, never a block larger than this side's buffer.
    if (t.block_size > t.max_block_size) t.block_size = t.max_block_size;
    const int r = send_word(t.block_size);
    t.block_length = t.block_size;
    return r;
}

}  // namespace td
