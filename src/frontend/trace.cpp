#include "frontend/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "link/line_state.h"
#include "link/ports.h"
#include "link/serial.h"
#include "pc/bios_ports.h"
#include "pc/host.h"
#include "pc/trace_file.h"
#include "state/settings.h"
#include "transfer/compressed_block.h"
#include "transfer/extension.h"
#include "transfer/link_control.h"

namespace td {

namespace {

std::string trace_path;

const char* code_name(int code) {
    return wire_code_name(code);
}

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

// Every code and block of the link, read by what came before them.
class Trace : public LinkListener {
  public:
    void code_sent(int code, int result) override;
    void code_received(int result) override;
    void block_sent(const uint8_t* bytes, int n, int result) override;
    void block_received(const uint8_t* bytes, int n, int result, uint8_t sum) override;
    void transfer_begun(bool sending) override;
    void transfer_ended(TransferOutcome outcome) override;

  private:
    // What the last codes were, so the blocks that follow them can be read.
    int last_sent_ = -1;
    int last_received_ = -1;
    int repeats_ = 0;  // Naks answered to the block in hand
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
    last_sent_ = last_received_ = -1;
    repeats_ = 0;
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
}

void Trace::code_received(int result) {
    if (result >= 0) {
        line("<", "%d %s", result, code_name(result));
        if (result == code_value(ControlCode::Nak)) ++repeats_;
        if (result == code_value(ControlCode::Ack)) repeats_ = 0;
        last_received_ = result;
    } else if (result == -1) {
        line("<", "Esc or F2 in the wait for a code");
    } else if (result == kNoCode) {
        line("<", "no code began within %lld ms", static_cast<long long>(kAbortGraceMs));
    } else {
        failed("<", "code");
    }
}

void Trace::block_sent(const uint8_t* bytes, int n, int result) {
    if (n == 1) {  // a code sent whole
        code_sent(bytes[0], result == 1 ? 1 : result == 0 ? kLinkFailed : -1);
        return;
    }
    const auto block = static_cast<uint8_t>(ControlCode::Block);
    const auto shortened = static_cast<uint8_t>(ControlCode::ShortBlock);
    if (last_sent_ == code_value(ControlCode::Header) && n == kFileHeaderSize) {
        header(">", bytes);
    } else if (last_sent_ == code_value(ControlCode::Directory) && n == kDirectoryRecordSize) {
        line(">", "directory %s",
             printable(reinterpret_cast<const char*>(bytes), kDirectoryRecordSize).c_str());
    } else if (n == 2 && last_sent_ == code_value(ControlCode::Negotiate)) {
        line(">", "block size proposed: %u", word(bytes));
    } else if (n == 2 && last_received_ == code_value(ControlCode::Negotiate)) {
        line(">", "block size answered: %u", word(bytes));
    } else if (n >= 2 && (bytes[0] == block || (bytes[0] == shortened && bytes[1] == block))) {
        const int lead = bytes[0] == shortened ? 2 : 1;
        char again[32] = "";
        if (repeats_ > 0) std::snprintf(again, sizeof again, " (repeat %d)", repeats_);
        line(">", "%s1 Block: %d bytes, checksum %02Xh%s", lead == 2 ? "15 ShortBlock, " : "",
             n - lead - 1, bytes[n - 1], again);
        last_sent_ = block;
    } else if (n > 2 + kCompressedLead &&
               (bytes[0] == kCompressedBlock ||
                (bytes[0] == shortened && bytes[1] == kCompressedBlock))) {
        const int lead = bytes[0] == shortened ? 2 : 1;
        char again[32] = "";
        if (repeats_ > 0) std::snprintf(again, sizeof again, " (repeat %d)", repeats_);
        line(">", "%s%u td to td: compressed block: %d bytes%s", lead == 2 ? "15 ShortBlock, " : "",
             kCompressedBlock, n - lead - kCompressedLead - kCrcSize, again);
        last_sent_ = kCompressedBlock;
    } else {
        line(">", "%d bytes", n);
    }
    if (result == 0) failed(">", "block");
    if (result == -1) line(">", "Esc or F2 within the block");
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
    if (last_received_ == code_value(ControlCode::Header) && n == kFileHeaderSize) {
        header("<", bytes);
    } else if (last_received_ == code_value(ControlCode::Directory) && n == kDirectoryRecordSize) {
        line("<", "directory %s",
             printable(reinterpret_cast<const char*>(bytes), kDirectoryRecordSize).c_str());
    } else if (n == 2 && last_received_ == code_value(ControlCode::Negotiate)) {
        line("<", "block size proposed: %u", word(bytes));
    } else if (n == 2 && last_sent_ == code_value(ControlCode::Negotiate)) {
        line("<", "block size answered: %u", word(bytes));
    } else if (last_received_ == code_value(ControlCode::Block)) {
        line("<", "block: %d bytes, checksum %02Xh, own %02Xh: %s", n - 1, bytes[n - 1], sum,
             bytes[n - 1] == sum ? "good" : "bad");
    } else {
        line("<", "%d bytes", n);
    }
}

}  // namespace td
