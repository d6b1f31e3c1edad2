#include "frontend/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "link/line_state.h"
#include "link/ports.h"
#include "link/serial.h"
#include "pc/bios_ports.h"
#include "pc/block_codec.h"
#include "pc/host.h"
#include "pc/trace_file.h"
#include "state/settings.h"
#include "transfer/compressed_block.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"
#include "transfer/link_control.h"

namespace td {

namespace {

std::string trace_path;

const char* outcome_name(TransferOutcome outcome) {
    switch (outcome) {
        case TransferOutcome::None:
            return "ended before any file or without an end state of its own";
        case TransferOutcome::Completed:
            return "completed";
        case TransferOutcome::CancelledHere:
            return "cancelled here";
        case TransferOutcome::CancelledThere:
            return "cancelled by the other side";
        case TransferOutcome::TooManyErrors:
            return "too many errors";
        case TransferOutcome::DiskFull:
            return "disk full";
        case TransferOutcome::Refused:
            return "name refused";
        case TransferOutcome::LinkLost:
            return "link lost";
        case TransferOutcome::NoConnection:
            return "no connection";
        case TransferOutcome::FileError:
            return "file error";
        case TransferOutcome::CannotStart:
            return "cannot start";
    }
    return "?";
}

// The trace's clock starts with the trace.
int64_t start_ms = 0;

void line(const char* direction, const char* format, ...) __attribute__((format(printf, 2, 3)));
void line(const char* direction, const char* format, ...) {
    char text[512];
    const int64_t ms = host_millis() - start_ms;
    int n = std::snprintf(text, sizeof text, "%7lld.%03lld %s ", static_cast<long long>(ms / 1000),
                          static_cast<long long>(ms % 1000), direction);
    va_list args;
    va_start(args, format);
    n += std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, args);
    va_end(args);
    if (n > static_cast<int>(sizeof text) - 2) n = static_cast<int>(sizeof text) - 2;
    text[n] = '\n';
    text[n + 1] = 0;
    trace_file_write(text);
}

// The link failed: what the lines show now, and how long the other side has been silent (after
// the operator's stop, which gives it a moment only, the stop is what ended the transfer).
void failed(const char* direction, const char* what) {
    char lines[96];
    format_line_state(read_line_state(), lines, sizeof lines);
    if (stall_after_stop()) {
        line(direction,
             "%s: not taken; the operator stopped the transfer and the other side made no line "
             "change for %d ms; %s",
             what, stall_time_in_force_ms(), lines);
        return;
    }
    line(direction, "%s: the link failed (no line change for %d ms, or the port is gone); %s", what,
         stall_time_in_force_ms(), lines);
}

std::string printable(const char* bytes, size_t size) {
    std::string out;
    for (size_t i = 0; i < size && bytes[i] != 0; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return out;
}

void header(const char* direction, const uint8_t* bytes) {
    FileHeader h{};
    std::memcpy(&h, bytes, sizeof h);
    line(direction, "header %s, %u bytes, attributes %02Xh, %04u-%02u-%02u %02u:%02u:%02u",
         printable(h.name, sizeof h.name).c_str(), h.size, h.attribute, 1980u + (h.date >> 9),
         (h.date >> 5) & 15u, h.date & 31u, static_cast<unsigned>(h.time >> 11),
         (h.time >> 5) & 63u, (h.time & 31u) * 2);
}

uint16_t word(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The capabilities byte of a name record, in words.
std::string capabilities(uint8_t caps) {
    std::string out;
    const struct {
        uint8_t bit;
        const char* name;
    } bits[] = {{kCapNames, "names"},          {kCapCrc, "CRC-32"},
                {kCapResume, "resume"},        {kCapCompress, "compression"},
                {kHashedResume, "SHA-256 asks"}, {kAskBlockSize, "asks for smaller blocks"},
                {kStreamOffer, "offers to stream"},
                {kLaterOffer, "offers the later capabilities"}};
    for (const auto& b : bits) {
        if ((caps & b.bit) == 0) continue;
        if (!out.empty()) out += ", ";
        out += b.name;
    }
    return out.empty() ? "none" : out;
}

// The later capabilities and their complement (kLaterAgree), in words.
std::string later_capabilities(const uint8_t* bytes) {
    if (bytes[1] != static_cast<uint8_t>(~bytes[0])) return "not to take (damaged)";
    std::string out;
    if ((bytes[0] & kLaterContext) != 0) out = "compression against the blocks before";
    if ((bytes[0] & kLaterSizes) != 0) out += out.empty() ? "block sizes" : ", block sizes";
    return out.empty() ? "none" : out;
}

// What the next block on one direction of the link is, by the codes before it.
enum class Next {
    Unknown,
    Header,
    Directory,
    Proposal,     // the block-size word of a Negotiate
    Answer,       // the block-size word that answers one
    NameLead,     // a name record's lead, its marker included
    NameLeadRest, // the lead after a marker that came as a code
    NameRest,     // its names and CRC-32
    Data,         // a raw block's data and check
    PackedLead,   // a compressed block's length and complement
    Packed,       // its bytes and CRC-32
    FileCheck,    // the CRC-32 of a whole file, after its EndOfFile
    KeptAsk,      // the length and CRC-32 of a kept part
    KeptHashAsk,  // and its SHA-256
    LaterCaps,    // the later capabilities and their complement, after kLaterAgree
    Resize,       // the new block size and its complement, after kBlockResize
};

// Every code and block of the link, read by what came before them: the plain framing, or the
// framing two tds have agreed on (name records, CRC-32 checks, compressed blocks, the resume of
// a kept part), followed as both sides follow it.
class Trace : public LinkListener {
  public:
    void code_sent(int code, int result) override;
    void code_received(int result) override;
    void block_sent(const uint8_t* bytes, int n, int result) override;
    void block_received(const uint8_t* bytes, int n, int result, uint8_t sum) override;
    void block_streamed_out(const uint8_t* bytes, int n, int whole, int result) override;
    void block_streamed_in(const uint8_t* bytes, int n, int whole, int result) override;
    void transfer_begun(bool sending) override;
    void transfer_ended(TransferOutcome outcome) override;

  private:
    const char* code_name(int code) const;
    void record_sent(const uint8_t* bytes, int n);
    void received(const uint8_t* bytes, int n, uint8_t sum);
    // What the receiver makes of a data block, as the framing judges it.
    enum class Judged { Good, Again, Bad };
    Judged data_block(const uint8_t* data, int length, uint32_t check, const char* what);
    void packed_block(const uint8_t* bytes, uint32_t check);
    void kept_part(const char* direction, const uint8_t* ask, bool hashed);
    // The length of the block under way: the whole block size, or what the file still lacks
    // after a ShortBlock.
    uint32_t block_length() const;
    void new_file(uint32_t size);

    // What the last codes were, so the blocks that follow them can be read.
    int last_sent_ = -1;
    int last_received_ = -1;
    int repeats_ = 0;  // Naks answered to the block in hand
    Next next_in_ = Next::Unknown;

    // The agreement between two tds: an offer answered, then On once a name record came.
    bool offered_ = false;
    bool on_ = false;
    uint16_t block_size_ = 0;  // the size answered in the last Negotiate
    // The record a name record belongs to, as it went on the line.
    uint8_t base_[kDirectoryRecordSize] = {};
    size_t base_size_ = 0;
    uint8_t lead_[kNameRecordLead] = {};
    int names_length_ = 0;
    int packed_length_ = 0;
    // The file being received: its size, the bytes taken, the number of the next block, the
    // CRC-32 of the bytes taken, and the part a kept-part ask offered.
    uint32_t file_size_ = 0;
    uint32_t taken_ = 0;
    uint32_t number_ = 0;
    uint32_t file_crc_ = 0;
    bool short_ = false;
    uint32_t kept_length_ = 0;
    uint32_t kept_crc_ = 0;
    // Compression against the file's blocks before, once the later capabilities that hold it
    // went either way: the receiver's context, settled by the blocks found good as the receiver
    // settles it.
    bool context_ = false;
    std::unique_ptr<BlockContext> blocks_before_;
};

Trace* trace = nullptr;

}  // namespace

bool trace_option(const char* arg) {
    if (std::strncmp(arg, "--trace=", 8) != 0) return false;
    trace_path = arg + 8;
    return true;
}

int trace_start() {
    if (trace_path.empty()) return 0;
    if (!trace_file_open(trace_path.c_str())) {
        std::fprintf(stderr, "td: cannot write the trace file %s\n", trace_path.c_str());
        return 2;
    }
    static Trace the_trace;
    the_trace = Trace{};
    trace = &the_trace;
    set_link_listener(trace);
    start_ms = host_millis();
    DosDate date{};
    DosTime time{};
    dos_get_date(&date);
    dos_get_time(&time);
    char text[160];
    std::snprintf(text, sizeof text, "td trace of %04u-%02u-%02u %02u:%02u:%02u; seconds since\n",
                  date.year, date.month, date.day, time.hour, time.minute, time.second);
    trace_file_write(text);
    return 0;
}

void trace_stop() {
    if (trace == nullptr) return;
    set_link_listener(nullptr);
    trace = nullptr;
    trace_file_close();
}

bool tracing() {
    return trace != nullptr;
}

void Trace::transfer_begun(bool sending) {
    *this = Trace{};
    const bool serial = link_kind == kSerialLink;
    const int n = serial ? settings.port_index - 2 : settings.port_index + 1;
    if (serial) {
        line("=", "%s on COM%d at %d baud, link timeout %d ms", sending ? "send" : "receive", n,
             serial_baud(), link_stall_timeout_ms());
    } else {
        line("=", "%s on LPT%d, %s port type, link timeout %d ms", sending ? "send" : "receive", n,
             settings.parallel_type == 0 ? "Quadram" : "IBM", link_stall_timeout_ms());
    }
}

void Trace::transfer_ended(TransferOutcome outcome) {
    line("=", "end: %s", outcome_name(outcome));
}

void trace_note(const char* text) {
    line("=", "%s", text);
}

const char* Trace::code_name(int code) const {
    if (code == kRecordMarker && (offered_ || on_)) return "td to td: name record";
    return wire_code_name(code);
}

void Trace::new_file(uint32_t size) {
    file_size_ = size;
    taken_ = number_ = file_crc_ = 0;
    short_ = false;
    if (blocks_before_ != nullptr) blocks_before_->reset();
}

uint32_t Trace::block_length() const {
    if (!short_) return block_size_;
    const uint32_t left = file_size_ > taken_ ? file_size_ - taken_ : 0;
    return left < block_size_ ? left : block_size_;
}

void Trace::code_sent(int code, int result) {
    const auto c = static_cast<uint8_t>(code);
    if (result == 1) {
        line(">", "%u %s", c, code_name(c));
    } else if (result == -1) {
        line(">", "%u %s: Esc or F2 before it was taken", c, code_name(c));
    } else {
        failed(">", code_name(c));
    }
    last_sent_ = c;
    if (c == code_value(ControlCode::Negotiate)) next_in_ = Next::Answer;
    if (is_offer_answer(c)) offered_ = true;

}

void Trace::code_received(int result) {
    if (result >= 0) {
        line("<", "%d %s", result, code_name(result));
        if (result == code_value(ControlCode::Nak)) ++repeats_;
        // The Ack of a change of the block size leaves the block in hand as it was: after a Nak,
        // it goes again at the new size.
        if (result == code_value(ControlCode::Ack) && last_sent_ != kBlockResize) repeats_ = 0;
        last_received_ = result;
        switch (result) {
            case code_value(ControlCode::Header):
                // A header again after the offer was answered: the sender goes without.
                if (offered_ && !on_) offered_ = false;
                next_in_ = Next::Header;
                break;
            case code_value(ControlCode::Directory):
                if (offered_ && !on_) offered_ = false;
                next_in_ = Next::Directory;
                break;
            case code_value(ControlCode::Negotiate):
                next_in_ = Next::Proposal;
                break;
            case code_value(ControlCode::ShortBlock):
                short_ = true;
                break;
            case code_value(ControlCode::Block):
                next_in_ = Next::Data;
                break;
            case code_value(ControlCode::EndOfFile):
                if (on_) next_in_ = Next::FileCheck;
                break;
            case kCompressedBlock:
                if (on_) next_in_ = Next::PackedLead;
                break;
            case kRecordMarker:
                if (offered_) {
                    on_ = true;
                    next_in_ = Next::NameLeadRest;
                }
                break;
            case kResumeAsk:
                if (on_) next_in_ = Next::KeptAsk;
                break;
            case kResumeHashAsk:
                if (on_) next_in_ = Next::KeptHashAsk;
                break;
            case kResumeFrom:
                // The blocks go on after the part this side offered.
                if (on_ && block_size_ != 0) {
                    taken_ = kept_length_;
                    number_ = kept_length_ / block_size_;
                    file_crc_ = kept_crc_;
                }
                break;
            case kStartOver:
                taken_ = number_ = file_crc_ = 0;
                break;
            case kLaterAgree:
                if (on_) next_in_ = Next::LaterCaps;
                break;
            case kBlockResize:
                if (on_) next_in_ = Next::Resize;
                break;
            default:
                if (is_offer_answer(result)) offered_ = true;
                break;
        }
    } else if (result == -1) {
        line("<", "Esc or F2 in the wait for a code");
    } else if (result == kNoCode) {
        line("<", "no code began within %lld ms", static_cast<long long>(kAbortGraceMs));
    } else {
        failed("<", "code");
    }
}

void Trace::kept_part(const char* direction, const uint8_t* ask, bool hashed) {
    char sha[48] = "";
    if (hashed) {
        std::snprintf(sha, sizeof sha, ", SHA-256 %02x%02x%02x%02x...", ask[8], ask[9], ask[10],
                      ask[11]);
    }
    line(direction, "kept part: %u bytes, CRC-32 %08Xh%s", word32(ask), word32(ask + 4), sha);
}

// A name record sent (whole), a kept-part ask, or a block of any other kind.
void Trace::record_sent(const uint8_t* bytes, int n) {
    if (n >= kNameRecordLead + kCrcSize && bytes[0] == kRecordMarker && (offered_ || on_) &&
        name_record_length(bytes, kMaxRealPath) == n - kNameRecordLead - kCrcSize) {
        on_ = true;
        const int length = n - kNameRecordLead - kCrcSize;
        line(">", "%u td to td: name record, %s: \"%s\", CRC-32 %08Xh", kRecordMarker,
             capabilities(bytes[1]).c_str(),
             printable(reinterpret_cast<const char*>(bytes + kNameRecordLead),
                       static_cast<size_t>(length))
                 .c_str(),
             word32(bytes + n - kCrcSize));
        return;
    }
    const bool hashed = bytes[0] == kResumeHashAsk && n == 1 + kResumeHashAskSize;
    if (on_ && (hashed || (bytes[0] == kResumeAsk && n == 1 + kResumeAskSize))) {
        line(">", "%u %s", bytes[0], code_name(bytes[0]));
        kept_part(">", bytes + 1, hashed);
        kept_length_ = word32(bytes + 1);
        kept_crc_ = word32(bytes + 5);
        last_sent_ = bytes[0];
        return;
    }
    line(">", "%d bytes", n);
}

void Trace::block_sent(const uint8_t* bytes, int n, int result) {
    if (n == 1) {  // a code sent whole
        code_sent(bytes[0], result == 1 ? 1 : result == 0 ? kLinkFailed : -1);
        return;
    }
    const auto block = static_cast<uint8_t>(ControlCode::Block);
    const auto shortened = static_cast<uint8_t>(ControlCode::ShortBlock);
    const int check = on_ ? kCrcSize : 1;
    if (last_sent_ == code_value(ControlCode::Header) && n == kFileHeaderSize) {
        header(">", bytes);
        std::memcpy(base_, bytes, kFileHeaderSize);
        base_size_ = kFileHeaderSize;
        last_sent_ = -1;
    } else if (last_sent_ == code_value(ControlCode::Directory) && n == kDirectoryRecordSize) {
        line(">", "directory %s",
             printable(reinterpret_cast<const char*>(bytes), kDirectoryRecordSize).c_str());
        std::memcpy(base_, bytes, kDirectoryRecordSize);
        base_size_ = kDirectoryRecordSize;
        last_sent_ = -1;
    } else if (n == 2 && last_sent_ == code_value(ControlCode::Negotiate)) {
        line(">", "block size proposed: %u", word(bytes));
        last_sent_ = -1;
    } else if (n == 2 && last_received_ == code_value(ControlCode::Negotiate)) {
        line(">", "block size answered: %u", word(bytes));
        block_size_ = word(bytes);
        last_received_ = -1;
    } else if (n == 2 && on_ && last_sent_ == kLaterAgree) {
        line(">", "later capabilities: %s", later_capabilities(bytes).c_str());
        if (bytes[1] == static_cast<uint8_t>(~bytes[0])) context_ = (bytes[0] & kLaterContext) != 0;
        last_sent_ = -1;
    } else if (n == 1 + kCompressedLead && on_ && bytes[0] == kBlockResize) {
        const int size = compressed_length(bytes + 1, 0xFFFF);
        line(">", "%u %s: %d", kBlockResize, code_name(kBlockResize), size);
        if (size > 0) block_size_ = static_cast<uint16_t>(size);
        last_sent_ = kBlockResize;
    } else if (n == kCrcSize && on_ && last_sent_ == code_value(ControlCode::EndOfFile)) {
        line(">", "file CRC-32 %08Xh", word32(bytes));
        last_sent_ = -1;
    } else if (n > check && (bytes[0] == block || (bytes[0] == shortened && bytes[1] == block))) {
        const int lead = bytes[0] == shortened ? 2 : 1;
        char again[32] = "";
        if (repeats_ > 0) std::snprintf(again, sizeof again, " (repeat %d)", repeats_);
        char sum[32];
        if (on_) {
            std::snprintf(sum, sizeof sum, "CRC-32 %08Xh", word32(bytes + n - kCrcSize));
        } else {
            std::snprintf(sum, sizeof sum, "checksum %02Xh", bytes[n - 1]);
        }
        line(">", "%s1 Block: %d bytes, %s%s", lead == 2 ? "15 ShortBlock, " : "",
             n - lead - check, sum, again);
        last_sent_ = block;
    } else if (n > 2 + kCompressedLead &&
               (bytes[0] == kCompressedBlock ||
                (bytes[0] == shortened && bytes[1] == kCompressedBlock))) {
        const int lead = bytes[0] == shortened ? 2 : 1;
        char again[32] = "";
        if (repeats_ > 0) std::snprintf(again, sizeof again, " (repeat %d)", repeats_);
        line(">", "%s%u td to td: compressed block: %d bytes, CRC-32 %08Xh%s",
             lead == 2 ? "15 ShortBlock, " : "", kCompressedBlock,
             n - lead - kCompressedLead - kCrcSize, word32(bytes + n - kCrcSize), again);
        last_sent_ = kCompressedBlock;
    } else {
        record_sent(bytes, n);
    }
    if (result == 0) failed(">", "block");
    if (result == -1) line(">", "Esc or F2 within the block");
}

// A data block taken whole (decompressed where it came compressed), checked as the receiver
// checks it: by the CRC-32 of its number and data between two tds, and a repeat of the block
// before (its Ack lost) told apart.
Trace::Judged Trace::data_block(const uint8_t* data, int length, uint32_t check, const char* what) {
    const auto n = static_cast<size_t>(length);
    if (block_crc(number_, data, n) == check) {
        line("<", "%s: %d bytes, block %u, CRC-32 %08Xh: good", what, length, number_, check);
        const uint32_t left = file_size_ > taken_ ? file_size_ - taken_ : 0;
        const uint32_t count = n < left ? static_cast<uint32_t>(n) : left;
        file_crc_ = crc32(data, count, file_crc_);
        taken_ += count;
        ++number_;
        if (context_) {
            if (blocks_before_ == nullptr) blocks_before_ = std::make_unique<BlockContext>();
            blocks_before_->settle(data, n);
        }
        return Judged::Good;
    }
    if (number_ > 0 && block_crc(number_ - 1, data, n) == check) {
        line("<", "%s: %d bytes, block %u, CRC-32 %08Xh: good, the block before again", what,
             length, number_ - 1, check);
        return Judged::Again;
    }
    line("<", "%s: %d bytes, block %u, CRC-32 %08Xh, own %08Xh: bad", what, length, number_, check,
         block_crc(number_, data, n));
    return Judged::Bad;
}

// A compressed block's bytes and check, decompressed as the receiver decompresses them: alone,
// or against the file's blocks before (and, for the block before sent again, against those
// before it).
void Trace::packed_block(const uint8_t* bytes, uint32_t check) {
    std::vector<uint8_t> data(block_length());
    const auto packed = static_cast<size_t>(packed_length_);
    if (!context_) {
        if (decompress_block(bytes, packed, data.data(), data.size())) {
            data_block(data.data(), static_cast<int>(data.size()), check, "compressed block");
        } else {
            line("<", "compressed block: %d bytes that do not decompress to %zu: bad",
                 packed_length_, data.size());
        }
        return;
    }
    if (blocks_before_ == nullptr) blocks_before_ = std::make_unique<BlockContext>();
    const char* what = "compressed block";
    const bool whole = blocks_before_->decompress(bytes, packed, data.data(), data.size());
    if (whole && block_crc(number_, data.data(), data.size()) == check) {
        data_block(data.data(), static_cast<int>(data.size()), check, what);
        return;
    }
    std::vector<uint8_t> before(data.size());
    if (number_ > 0 &&
        blocks_before_->decompress(bytes, packed, before.data(), before.size(), true) &&
        block_crc(number_ - 1, before.data(), before.size()) == check) {
        data_block(before.data(), static_cast<int>(before.size()), check, what);
        return;
    }
    if (whole) {
        data_block(data.data(), static_cast<int>(data.size()), check, what);
    } else {
        line("<", "%s: %d bytes that do not decompress to %zu: bad", what, packed_length_,
             data.size());
    }
}

// The codes at the start of a frame sent (ShortBlock, then the block's code), in words.
std::string frame_codes(const uint8_t* bytes, int n) {
    const auto shortened = static_cast<uint8_t>(ControlCode::ShortBlock);
    const int at = n > 1 && bytes[0] == shortened ? 1 : 0;
    std::string out = at == 1 ? "15 ShortBlock, " : "";
    if (n > at) out += std::to_string(bytes[at]) + " " + wire_code_name(bytes[at]);
    return out;
}

// A streamed block that went whole reads as any block; one that stopped short has no check to
// show, only how much of it went and why it stopped.
void Trace::block_streamed_out(const uint8_t* bytes, int n, int whole, int result) {
    constexpr int kNotBegun = 2;  // stream_blocks.h, kStreamNotBegun
    if (n == whole && result == kLinkDone) {
        block_sent(bytes, n, result);
        return;
    }
    const char* why = result == kNotBegun ? "the other side did not begin the stream"
                      : result == kLinkDone
                          ? "stopped short (the Esc, or the other side stopped taking it)"
                          : nullptr;
    if (why == nullptr) {
        block_sent(bytes, n, result);
        return;
    }
    char again[32] = "";
    if (repeats_ > 0) std::snprintf(again, sizeof again, " (repeat %d)", repeats_);
    line(">", "%s: streamed %d of %d bytes, %s%s", frame_codes(bytes, n).c_str(), n, whole, why,
         again);
    last_sent_ = -1;
}

void Trace::block_streamed_in(const uint8_t* bytes, int n, int whole, int result) {
    if (result == kLinkDone && n < whole) {
        next_in_ = Next::Unknown;
        short_ = false;
        line("<", "block: streamed %d of %d bytes, stopped short: bad", n, whole);
        return;
    }
    if (result == kLinkAborted) {
        next_in_ = Next::Unknown;
        line("<", "Esc within the streamed block, %d of %d bytes taken", n, whole);
        return;
    }
    block_received(bytes, n, result, 0);
}

void Trace::block_received(const uint8_t* bytes, int n, int result, uint8_t sum) {
    if (result == 0) {
        failed("<", "block");
        return;
    }
    if (result != 1) {
        line("<", "Esc or F2 within the block");
        return;
    }
    received(bytes, n, sum);
}

void Trace::received(const uint8_t* bytes, int n, uint8_t sum) {
    const Next next = next_in_;
    next_in_ = Next::Unknown;
    if (next == Next::Header && n == kFileHeaderSize) {
        header("<", bytes);
        std::memcpy(base_, bytes, kFileHeaderSize);
        base_size_ = kFileHeaderSize;
        FileHeader h{};
        std::memcpy(&h, bytes, sizeof h);
        new_file(h.size);
        if (on_) next_in_ = Next::NameLead;
    } else if (next == Next::Directory && n == kDirectoryRecordSize) {
        line("<", "directory %s",
             printable(reinterpret_cast<const char*>(bytes), kDirectoryRecordSize).c_str());
        std::memcpy(base_, bytes, kDirectoryRecordSize);
        base_size_ = kDirectoryRecordSize;
        if (on_) next_in_ = Next::NameLead;
    } else if (next == Next::Proposal && n == 2) {
        line("<", "block size proposed: %u", word(bytes));
    } else if (next == Next::Answer && n == 2) {
        line("<", "block size answered: %u", word(bytes));
        block_size_ = word(bytes);
    } else if ((next == Next::NameLead && n == kNameRecordLead) ||
               (next == Next::NameLeadRest && n == kNameRecordLead - 1)) {
        const int at = next == Next::NameLead ? 0 : 1;
        lead_[0] = kRecordMarker;
        std::memcpy(lead_ + at, bytes, static_cast<size_t>(n));
        names_length_ = name_record_length(lead_, kMaxRealPath);
        if (names_length_ < 0) {
            line("<", "name record lead: not one to take");
        } else {
            line("<", "name record lead: %s, %d bytes of names", capabilities(lead_[1]).c_str(),
                 names_length_);
            next_in_ = Next::NameRest;
        }
    } else if (next == Next::NameRest && n == names_length_ + kCrcSize) {
        const bool good = name_record_valid(base_, base_size_, lead_, bytes,
                                            static_cast<size_t>(names_length_));
        line("<", "names \"%s\", CRC-32 %08Xh: %s",
             printable(reinterpret_cast<const char*>(bytes), static_cast<size_t>(names_length_))
                 .c_str(),
             word32(bytes + names_length_), good ? "good" : "bad");
    } else if (next == Next::Data && on_ && n >= kCrcSize) {
        data_block(bytes, n - kCrcSize, word32(bytes + n - kCrcSize), "block");
        short_ = false;
    } else if (next == Next::Data && n >= 1) {
        line("<", "block: %d bytes, checksum %02Xh, own %02Xh: %s", n - 1, bytes[n - 1], sum,
             bytes[n - 1] == sum ? "good" : "bad");
        short_ = false;
    } else if (next == Next::PackedLead && n == kCompressedLead) {
        const uint32_t length = block_length();
        packed_length_ = compressed_length(bytes, static_cast<uint16_t>(length));
        if (packed_length_ < 0) {
            line("<", "compressed block lead: not one to take for %u bytes: bad", length);
            short_ = false;
        } else {
            line("<", "compressed block lead: %d bytes for %u", packed_length_, length);
            next_in_ = Next::Packed;
        }
    } else if (next == Next::Packed && n == packed_length_ + kCrcSize) {
        packed_block(bytes, word32(bytes + packed_length_));
        short_ = false;
    } else if (next == Next::LaterCaps && n == 2) {
        line("<", "later capabilities: %s", later_capabilities(bytes).c_str());
        if (bytes[1] == static_cast<uint8_t>(~bytes[0])) context_ = (bytes[0] & kLaterContext) != 0;
    } else if (next == Next::Resize && n == kCompressedLead) {
        const int size = compressed_length(bytes, 0xFFFF);
        if (size < kMinBlockSize) {
            line("<", "block size: not one to take: bad");
        } else {
            line("<", "block size from the next block on: %d", size);
            block_size_ = static_cast<uint16_t>(size);
        }
    } else if (next == Next::FileCheck && n == kCrcSize) {
        line("<", "file CRC-32 %08Xh, own %08Xh: %s", word32(bytes), file_crc_,
             word32(bytes) == file_crc_ ? "good" : "bad");
    } else if ((next == Next::KeptAsk && n == kResumeAskSize) ||
               (next == Next::KeptHashAsk && n == kResumeHashAskSize)) {
        kept_part("<", bytes, next == Next::KeptHashAsk);
    } else {
        line("<", "%d bytes", n);
    }
}

}  // namespace td
