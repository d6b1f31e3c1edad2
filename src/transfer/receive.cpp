#include "transfer/receive.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/names.h"
#include "files/file_list.h"
#include "files/file_ops.h"
#include "files/tree.h"
#include "keys/keys.h"
#include "link/ports.h"
#include "link/serial.h"
#include "pc/block_codec.h"
#include "pc/host.h"
#include "pc/keyboard.h"
#include "screen/boxes.h"
#include "screen/error_line.h"
#include "state/current_path.h"
#include "state/settings.h"
#include "transfer/compressed_block.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"
#include "transfer/hold_keys.h"
#include "transfer/link_control.h"
#include "transfer/outcome.h"
#include "transfer/progress.h"
#include "transfer/resume.h"
#include "transfer/trace.h"

namespace td {

FileHeader incoming_header = {};
int file_handle = -1;
uint32_t file_bytes_received = 0;
uint32_t existing_size = 0;
uint32_t clusters_needed = 0;
ReceiveState receive_state = kReceiveStart;
int32_t files_received = 0;
int64_t bytes_received = 0;
uint8_t* receive_buffer = nullptr;

namespace {

constexpr int kHeaderNameSize = 13;
constexpr int kDirectoryRecordBytes = kDirectoryRecordSize;
// The attribute bits a received file may take: read-only, hidden, system, archive.
constexpr uint8_t kFileAttributeBits = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

// The directory a receive writes into: the DOS current directory, which is current_path.
constexpr const char* kHere = ".";

// The name of the file being received, checked and NUL-terminated.
char incoming_name[kHeaderNameSize] = {};
// The name the data is written under while the file is not yet complete (incoming_name, or a
// temporary name); empty when nothing of the file is on the disk to be deleted.
char writing_name[kHeaderNameSize] = {};

// How the file being received takes its place once it is complete.
enum class Landing {
    None,
    InPlace,  // written under its own name: an empty file, or one that fits only in the room of
              // the file it replaces
    New,      // a temporary file, renamed to its name at the end (never over another file)
    Replace,  // a temporary file, renamed over the old file at the end in one step (the old
              // file stays until the new one is complete and in place)
};
Landing landing = Landing::None;

// With the extension: the sender's own name of the file being received (empty: go by the 8.3
// name), the number of the next block and the CRC-32 of the data written so far.
std::string real_name;
bool by_real_name = false;
uint32_t block_number = 0;
uint32_t file_crc = 0;

// With resume agreed: the file is written under the name of its kept part (resume.h), of the
// source `kept_source`; `kept_bytes` of it (whole blocks, CRC-32 `kept_crc`) are there from a
// transfer that was cut, to be offered to the sender.
bool into_kept_part = false;
KeptSource kept_source;
uint32_t kept_bytes = 0;
uint32_t kept_crc = 0;

// A code taken while deciding on an offer that belongs to the loop of codes (-1: none).
int pending_code = -1;


// How the names of a record came.
enum class Names {
    Taken,     // a name record that checks out (or none was due)
    Damaged,   // a name record that does not: answered Nak
    Repeated,  // the sender sent its record again: no extension in this transfer
    Dropped,   // something else came: the loop takes it
    Failed,    // the link failed or Esc within the record
};

// Every answer goes whole: an Esc cannot cut it (hold_keys.h).
int reply(ControlCode code) {
    return send_code_whole(code);
}
int reply(uint8_t td_code) {
    return send_code_whole(td_code);
}

uint32_t header_size() {
    return incoming_header.size;
}

// An 8.3 name of `length` bytes: 1-8 characters, then optionally a dot and 1-3 characters, of
// those DOS takes in a name (lower-case letters too).
bool valid_short_name(const char* text, size_t length) {
    return is_valid_short_name(std::string_view(text, length));
}

// The receive decides with the drive's free-space figures (read as the panel reads them) whether
// a file fits, and lowers them as files arrive; this shows them as they stand.
void show_free_space() {
    recompute_free_bytes();
    show_path_and_space();
}

uint32_t cluster_size() {
    return disk_figures.cluster_size != 0 ? disk_figures.cluster_size : 512;
}

// After a write that failed: whether the disk has no room for what was to be written (a full
// disk), rather than some other fault.
bool disk_is_full(uint32_t bytes) {
    read_disk_space();
    return disk_figures.free_bytes < bytes;
}

int receive_header() {
    HoldKeys hold;
    return receive_file_header(&incoming_header);
}

// Closes and deletes what there is of a file that did not arrive whole: its temporary copy, or
// the file written in place. An old file being replaced by a temporary copy stays as it was.
void delete_partial_file() {
    if (file_handle >= 0) dos_close(file_handle);
    file_handle = -1;
    if (writing_name[0] != 0) dos_delete(writing_name);
    if (writing_name[0] != 0 && into_kept_part) drop_kept_part(kHere, kept_source.name, false);
    writing_name[0] = 0;
}

// A file cut off before its end: written into its kept part, the whole blocks received stay
// there for the next transfer of the file; otherwise it is deleted.
void cut_partial_file() {
    if (!into_kept_part || writing_name[0] == 0) {
        delete_partial_file();
        return;
    }
    if (file_handle >= 0) {
        // Whatever a write left beyond the blocks answered is not kept.
        if (seek_from_start(file_handle, file_bytes_received)) dos_write(file_handle, nullptr, 0);
        dos_close(file_handle);
    }
    file_handle = -1;
    writing_name[0] = 0;
}

// Puts the per-file state back to its start: called when a header arrives and on every way a
// file ends, so nothing of one file (a short block's length above all) reaches the next.
void reset_file_state() {
    real_name.clear();
    by_real_name = false;
    block_number = 0;
    file_crc = 0;
    if (file_handle >= 0) dos_close(file_handle);
    file_handle = -1;
    writing_name[0] = 0;
    landing = Landing::None;
    into_kept_part = false;
    kept_source = {};
    kept_bytes = 0;
    kept_crc = 0;
    file_bytes_received = 0;
    existing_size = 0;
    clusters_needed = 0;
    block_length = block_size;
}

// Opens the kept part of `source` (`kept` bytes of it there already) for the file being received,
// with the CRC-32 of what it keeps; a handle, or < 0 (the file then goes by a temporary file).
int open_kept_part_of(const KeptSource& source, uint32_t kept, char* name) {
    int handle = open_kept_part(kHere, source, kept, name);
    if (handle < 0) return handle;
    if (kept > 0 && (!crc_of_start(handle, kept, receive_buffer, block_size, &kept_crc) ||
                     !seek_from_start(handle, kept))) {
        // What cannot be read back is not offered: the part starts again.
        dos_close(handle);
        kept = 0;
        handle = open_kept_part(kHere, source, 0, name);
        if (handle < 0) return handle;
    }
    into_kept_part = true;
    kept_source = source;
    kept_bytes = kept;
    return handle;
}

// Deletes what killed receives left in the directory now received into.
void clear_leftovers() {
    dos_remove_stale_temps(kHere);
}

// Closes the file being written and puts it in its place; false when that failed (what there is
// of it is then still under writing_name).
bool land_file() {
    const int closed = dos_close(file_handle);
    file_handle = -1;
    if (closed < 0) return false;
    if (landing == Landing::New && by_real_name) {
        if (dos_rename_to_host_name(writing_name, real_name.c_str()) < 0) return false;
        // Its attributes are set by the name the directory now shows it under.
        return dos_name_of_host(kHere, real_name.c_str(), incoming_name) == 1;
    }
    if (landing == Landing::New) return dos_rename(writing_name, incoming_name) >= 0;
    if (landing == Landing::Replace) return dos_replace(writing_name, incoming_name) >= 0;
    return true;
}

// The data of the file are complete: the sender's date and time, the file in its place, the
// sender's attributes and the space it took. False when the file could not take its place.
bool complete_file() {
    dos_set_file_date_time(file_handle, incoming_header.time, incoming_header.date);
    if (!land_file()) return false;
    writing_name[0] = 0;
    if (into_kept_part) drop_kept_part(kHere, kept_source.name, false);
    dos_set_attributes(incoming_name, incoming_header.attribute & kFileAttributeBits);
    disk_figures.free_clusters -=
        clusters_needed < disk_figures.free_clusters ? clusters_needed : disk_figures.free_clusters;
    show_free_space();
    show_receive_counters(1, file_bytes_received);
    return true;
}

// Whether the last name record taken asked for a block size fit for the sender's line.
bool block_size_asked = false;

// The rest of a name record whose lead is in `lead`, checked against its base record.
Names take_name_rest(const void* base, size_t base_size, uint8_t* lead, size_t limit,
                     std::string* names) {
    HoldKeys hold;
    const int length = name_record_length(lead, limit);
    if (length < 0) {
        // Its length is not to be trusted: whatever the sender still sends of it is let go.
        drain_link_until_quiet();
        return Names::Damaged;
    }
    std::vector<uint8_t> rest(static_cast<size_t>(length) + kCrcSize);
    if (receive_block(rest.data(), static_cast<int>(rest.size())) != 1) return Names::Failed;
    if (!name_record_valid(base, base_size, lead, rest.data(), static_cast<size_t>(length)))
        return Names::Damaged;
    names->assign(reinterpret_cast<const char*>(rest.data()), static_cast<size_t>(length));
    block_size_asked = (lead[1] & kAskBlockSize) != 0;
    return Names::Taken;
}

// The name record that follows a record once the extension is on.
Names take_name_record(const void* base, size_t base_size, size_t limit, std::string* names) {
    uint8_t lead[kNameRecordLead];
    {
        HoldKeys hold;
        if (receive_block(lead, kNameRecordLead) != 1) return Names::Failed;
    }
    return take_name_rest(base, base_size, lead, limit, names);
}

// A record that offers the extension: answered with this side's answer. A td sender follows with
// its name record; a sender that does not know the answer sends its record (`code`, then
// `base_size` bytes, into `base`) again, and the transfer goes on without the extension.
Names answer_offer(void* base, size_t base_size, ControlCode code, size_t limit,
                   std::string* names) {
    reply(offer_answer());
    const int next = receive_code();
    if (next == static_cast<int>(code)) {
        extension = Extension::Off;
        HoldKeys hold;
        return receive_block(base, static_cast<int>(base_size)) == 1 ? Names::Repeated
                                                                     : Names::Failed;
    }
    if (next != kRecordMarker) {
        extension = Extension::Off;
        pending_code = next;
        return Names::Dropped;
    }
    uint8_t lead[kNameRecordLead] = {kRecordMarker};
    {
        HoldKeys hold;
        if (receive_block(lead + 1, kNameRecordLead - 1) != 1) return Names::Failed;
    }
    // The sender has taken the answer: the extension holds from here on, whether or not this
    // record arrived whole.
    agree_extension(kOfferAnswer | lead[1]);
    return take_name_rest(base, base_size, lead, limit, names);
}

// The names that follow a record just received, by where the agreement stands.
Names names_of_record(void* base, size_t base_size, bool offered, ControlCode code, size_t limit,
                      std::string* names) {
    names->clear();
    block_size_asked = false;
    if (extension == Extension::Open && offered)
        return answer_offer(base, base_size, code, limit, names);
    if (extension_on()) return take_name_record(base, base_size, limit, names);
    return Names::Taken;
}

// Code 3: the DirectoryRecord that follows, made into directories and answered.
ReceiveEnd take_directory(const ReceiveState& state) {
    DirectoryRecord record{};
    int result;
    {
        HoldKeys hold;
        result = receive_directory_record(&record);
    }
    if (result != 1) return result == 0 ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
    std::string names;
    switch (names_of_record(record.path, kDirectoryRecordSize,
                            has_record_offer(record.path, kDirectoryRecordSize),
                            ControlCode::Directory, kMaxRealPath, &names)) {
        case Names::Taken:
        case Names::Repeated:
            break;
        case Names::Damaged:
            reply(ControlCode::Nak);
            return ReceiveEnd::Running;
        case Names::Dropped:
            return ReceiveEnd::Running;
        case Names::Failed:
            return link_failed ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
    }
    if (state.cancel_pending) {
        reply(ControlCode::Cancel);
        return ReceiveEnd::AnsweredCancel;
    }
    const bool real = extension_on() && (extension_caps & kCapNames) != 0 && !names.empty();
    if (make_directory_path(record.path, real ? names.c_str() : nullptr) == 0) {
        reply(ControlCode::Cancel);
        return ReceiveEnd::BadDirectory;
    }
    dos_change_directory(current_path);
    clear_leftovers();
    reply(ControlCode::Ack);
    read_disk_space();
    show_free_space();
    return ReceiveEnd::Running;
}

// Code 14: the proposal that follows, answered.
ReceiveEnd answer_negotiation() {
    int result;
    {
        HoldKeys hold;
        result = answer_block_size();
    }
    if (result != 1) return result == 0 ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
    return ReceiveEnd::Running;
}

// A header after the operator's Esc: taken whole and answered Cancel (one cut short by the Esc, the
// sender having stopped within it, is an abort). Between two tds its name record comes first, and
// is taken whatever it holds: a Cancel sent while the sender sends it meets it on the line.
ReceiveEnd refuse_header() {
    if (receive_header() != 1) return link_failed ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
    if (extension_on()) {
        std::string names;
        if (take_name_record(&incoming_header, kFileHeaderSize, kMaxRealPath, &names) ==
            Names::Failed)
            return link_failed ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
    }
    reply(ControlCode::Cancel);
    return ReceiveEnd::AnsweredCancel;
}

// A header whose file has a part kept from a transfer that was cut: the sender is asked whether
// the part is the start of its file, and the blocks then go on after it or from the start. The
// header is answered Ack once decided; Nak when the answer was not one (the sender sends the
// header again). Running with the file open for its blocks, or with no file when the header
// is to come again.
ReceiveEnd settle_kept_part() {
    // Until the sender says otherwise the part is kept whole, whatever ends the receive.
    file_bytes_received = kept_bytes;
    uint8_t ask[1 + kResumeAskSize] = {kResumeAsk};
    put_word32(ask + 1, kept_bytes);
    put_word32(ask + 5, kept_crc);
    int result;
    {
        HoldKeys hold;
        result = send_block(ask, sizeof ask);
    }
    if (result != kLinkDone)
        return result == kLinkStalled ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
    const int answer = receive_code();
    if (answer == kResumeFrom) {
        file_crc = kept_crc;
        block_number = kept_bytes / block_size;
        note_kept_part(kept_bytes);
        reply(ControlCode::Ack);
        return ReceiveEnd::Running;
    }
    if (answer == kStartOver) {
        file_bytes_received = 0;
        if (!seek_from_start(file_handle, 0) || dos_write(file_handle, nullptr, 0) < 0) {
            reply(ControlCode::Cancel);
            return ReceiveEnd::WriteFailed;
        }
        reply(ControlCode::Ack);
        return ReceiveEnd::Running;
    }
    if (answer == kCodeAborted) {
        // The operator's Esc: the sender's answer, when it comes within a moment, is answered
        // Cancel, so both sides end at once.
        if (receive_code_within(kAbortGraceMs) < 0) return ReceiveEnd::Aborted;
        reply(ControlCode::Cancel);
        return ReceiveEnd::AnsweredCancel;
    }
    if (answer < 0) return ReceiveEnd::LinkLost;
    if (answer == code_value(ControlCode::Cancel)) return ReceiveEnd::CancelledBeforeFile;
    // The part stays as it is for the header that comes again.
    cut_partial_file();
    reset_file_state();
    if (answer == code_value(ControlCode::Header)) {
        pending_code = answer;  // the sender did not take the ask: its header again
    } else {
        reply(ControlCode::Nak);
    }
    return ReceiveEnd::Running;
}

// Code 101: the header that follows, the decision on its file and the answer. A file open for
// writing moves the state to its block wait; a skipped or an empty file to a new header wait.
ReceiveEnd take_header(ReceiveState& state) {
    switch (open_incoming_file()) {
        case IncomingFile::Dropped:
            return ReceiveEnd::Running;
        case IncomingFile::Lost:
            return link_failed ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
        case IncomingFile::Damaged:
            reset_file_state();
            reply(ControlCode::Nak);
            return ReceiveEnd::Running;
        case IncomingFile::Open:
            if (kept_bytes > 0) {
                const ReceiveEnd settled = settle_kept_part();
                if (settled != ReceiveEnd::Running || file_handle < 0) return settled;
            } else {
                reply(ControlCode::Ack);
            }
            show_link_mode();
            show_file_name(incoming_name);
            show_file_bytes();
            state.wait = ReceiveWait::Block;
            show_file_bytes();  // the block wait begins
            return ReceiveEnd::Running;
        case IncomingFile::Duplicate:
            reset_file_state();
            reply(ControlCode::Skipped);
            state = header_wait(state);
            return ReceiveEnd::Running;
        case IncomingFile::Empty: {
            reply(ControlCode::EmptyFile);
            const bool landed = land_file();
            show_file_name(incoming_name);
            show_file_bytes();
            if (landed) {
                writing_name[0] = 0;
                show_receive_counters(1, 0);
            } else {
                delete_partial_file();
                state.lost_file = true;
            }
            reset_file_state();
            state = header_wait(state);
            return ReceiveEnd::Running;
        }
        case IncomingFile::DiskFull:
            return ReceiveEnd::DiskFull;
        case IncomingFile::Refused:
            return ReceiveEnd::CannotCreate;
    }
    return ReceiveEnd::CannotCreate;
}

// Code 17 in the block wait: the file takes its place, unless it ended short of its announced size
// or could not take it (it is not kept then).
void complete_received_file(ReceiveState& state) {
    read_end_time();
    bool checked = true;
    if (extension_on()) {
        // The CRC-32 of the whole file follows its EndOfFile.
        uint8_t word[kCrcSize];
        HoldKeys hold;
        checked = receive_block(word, kCrcSize) == 1 && word32(word) == file_crc;
    }
    const bool kept = checked && file_bytes_received >= header_size() && complete_file();
    if (!kept) {
        delete_partial_file();
        state.lost_file = true;
    }
    // With the extension the sender learns whether the file was kept.
    if (extension_on()) reply(kept ? ControlCode::Ack : ControlCode::Nak);
    reset_file_state();
}

ReceiveEnd settle_block(ReceiveState& state, bool intact);

// Code 1: the block that follows, checked against its checksum, written and answered. After the
// operator's Esc it is answered Cancel instead.
ReceiveEnd take_block(ReceiveState& state) {
    const bool crc = extension_on();
    int result;
    {
        HoldKeys hold;
        result = receive_block_shown(receive_buffer, block_length + (crc ? kCrcSize : 1));
    }
    if (result == 0) return ReceiveEnd::LinkLost;
    if (result < 0) return ReceiveEnd::Aborted;
    return settle_block(state, true);
}

// The block in the receive buffer with its check after it: answered, and written when good.
// `intact` false: refused whatever its check says (a compressed block that did not decompress).
ReceiveEnd settle_block(ReceiveState& state, bool intact) {
    const bool crc = extension_on();
    if (state.cancel_pending) {
        reply(ControlCode::Cancel);
        return ReceiveEnd::AnsweredCancel;
    }
    bool good = receive_buffer[block_length] == static_cast<uint8_t>(last_block_sum);
    if (crc) {
        const uint32_t check = word32(receive_buffer + block_length);
        good = intact && block_crc(block_number, receive_buffer, block_length) == check;
        if (!good && intact && block_number > 0 &&
            block_crc(block_number - 1, receive_buffer, block_length) == check) {
            // The block taken last, sent again because its Ack was lost: it is not written again.
            reply(ControlCode::Ack);
            show_file_bytes();
            return ReceiveEnd::Running;
        }
    }
    if (!good) {
        reply(ControlCode::Nak);
        ++state.unrecognised;
        show_file_bytes();
        return ReceiveEnd::Running;
    }
    // A block longer than what the header still promises is cut to it.
    const uint32_t size = header_size();
    const uint32_t left = file_bytes_received < size ? size - file_bytes_received : 0;
    const uint32_t count = block_length < left ? block_length : left;
    if (count > 0) {
        const int32_t written = dos_write(file_handle, receive_buffer, count);
        if (written != static_cast<int32_t>(count)) {
            reply(ControlCode::Cancel);
            return disk_is_full(count) ? ReceiveEnd::WriteFull : ReceiveEnd::WriteFailed;
        }
    }
    reply(ControlCode::Ack);
    file_bytes_received += count;
    if (crc) {
        file_crc = crc32(receive_buffer, count, file_crc);
        ++block_number;
    }
    state.unrecognised = 0;
    show_file_bytes();
    return ReceiveEnd::Running;
}

// The compressed bytes of a block, as they came.
std::vector<uint8_t> packed;

// A compressed block (compressed_block.h): its lead, its bytes and its CRC-32, the data
// decompressed into the receive buffer and then settled as a raw block is. A lead that is not to
// be taken is answered Nak once the sender has stopped sending.
ReceiveEnd take_compressed_block(ReceiveState& state) {
    uint8_t lead[kCompressedLead];
    int result;
    {
        HoldKeys hold;
        result = receive_block(lead, kCompressedLead);
    }
    if (result == 0) return ReceiveEnd::LinkLost;
    if (result < 0) return ReceiveEnd::Aborted;
    const int length = compressed_length(lead, block_length);
    if (length < 0) {
        {
            HoldKeys hold;
            drain_link_until_quiet();
        }
        if (state.cancel_pending) {
            reply(ControlCode::Cancel);
            return ReceiveEnd::AnsweredCancel;
        }
        reply(ControlCode::Nak);
        ++state.unrecognised;
        show_file_bytes();
        return ReceiveEnd::Running;
    }
    packed.resize(static_cast<size_t>(length) + kCrcSize);
    {
        HoldKeys hold;
        result = receive_block_shown(packed.data(), static_cast<int>(packed.size()));
    }
    if (result == 0) return ReceiveEnd::LinkLost;
    if (result < 0) return ReceiveEnd::Aborted;
    const bool intact =
        decompress_block(packed.data(), static_cast<size_t>(length), receive_buffer, block_length);
    std::memcpy(receive_buffer + block_length, packed.data() + length, kCrcSize);
    return settle_block(state, intact);
}

// Serves every code of the sender, by the rules of receive_rules.h, until the receive ends.
ReceiveEnd serve_sender() {
    ReceiveState& state = receive_state;
    state = kReceiveStart;
    pending_code = -1;
    for (;;) {
        int code = pending_code;
        pending_code = -1;
        if (code < 0)
            code = state.cancel_pending ? receive_code_within(kAbortGraceMs) : receive_code();
        const ReceiveStep step = receive_step(state, classify_received(code));
        state = step.next;
        ReceiveEnd end = ReceiveEnd::Running;
        switch (step.action) {
            case ReceiveAction::Wait:
                break;
            case ReceiveAction::TakeDirectory:
                end = take_directory(state);
                break;
            case ReceiveAction::AnswerBlockSize:
                end = answer_negotiation();
                break;
            case ReceiveAction::TakeHeader:
                end = take_header(state);
                break;
            case ReceiveAction::RefuseHeader:
                end = refuse_header();
                break;
            case ReceiveAction::SetShortBlock:
                block_length = short_block_length(header_size(), file_bytes_received);
                break;
            case ReceiveAction::TakeBlock:
                end = take_block(state);
                break;
            case ReceiveAction::TakeCompressed:
                end = take_compressed_block(state);
                break;
            case ReceiveAction::CompleteFile:
                complete_received_file(state);
                break;
            case ReceiveAction::End:
                end = step.end;
                break;
        }
        if (end != ReceiveEnd::Running) return end;
    }
}

TransferOutcome outcome_of(ReceiveEnd end) {
    switch (end) {
        case ReceiveEnd::Running:
            return TransferOutcome::None;
        case ReceiveEnd::Completed:
            return TransferOutcome::Completed;
        case ReceiveEnd::NotConnected:
        case ReceiveEnd::AnsweredCancel:
            return TransferOutcome::CancelledHere;
        case ReceiveEnd::Aborted:
            // Also the end of a header wait that saw nothing but stray codes.
            return receive_state.unrecognised >= kMaxHeaderWaitCodes
                       ? TransferOutcome::TooManyErrors
                       : TransferOutcome::CancelledHere;
        case ReceiveEnd::CancelledBeforeFile:
        case ReceiveEnd::CancelledInFile:
            return TransferOutcome::CancelledThere;
        case ReceiveEnd::TooManyErrors:
            return TransferOutcome::TooManyErrors;
        case ReceiveEnd::NoMemory:
            return TransferOutcome::CannotStart;
        case ReceiveEnd::CannotCreate:
        case ReceiveEnd::BadDirectory:
            return TransferOutcome::Refused;
        case ReceiveEnd::DiskFull:
        case ReceiveEnd::WriteFull:
            return TransferOutcome::DiskFull;
        case ReceiveEnd::IncompleteFile:
        case ReceiveEnd::WriteFailed:
            return TransferOutcome::FileError;
        case ReceiveEnd::LinkLost:
            return TransferOutcome::LinkLost;
    }
    return TransferOutcome::None;
}

void end_receive(ReceiveEnd end) {
    note_outcome(outcome_of(end));
    if (tracing) trace_end(transfer_outcome);
    if (end != ReceiveEnd::Completed) read_end_time();
    int message = TransferCancelled;
    switch (end) {
        case ReceiveEnd::Running:
        case ReceiveEnd::NotConnected:
        case ReceiveEnd::CancelledBeforeFile:
        case ReceiveEnd::CancelledInFile:
        case ReceiveEnd::AnsweredCancel:
            break;
        case ReceiveEnd::NoMemory:
            message = OutOfMemory;
            break;
        case ReceiveEnd::Completed:
            message = TransferCompleted;
            break;
        case ReceiveEnd::Aborted: {
            // Whatever the sender still says is taken away; a sender that has stopped answering
            // is not waited for.
            StallLimit limit(kAbortGraceMs);
            drain_link_until_quiet();
            break;
        }
        case ReceiveEnd::TooManyErrors:
            drain_link();
            cut_partial_file();
            reply(ControlCode::Cancel);
            message = TransferFailed;
            break;
        case ReceiveEnd::CannotCreate:
        case ReceiveEnd::BadDirectory:
            if (end == ReceiveEnd::CannotCreate) reply(ControlCode::Cancel);
            message = RootFullOrPortDefective;
            break;
        case ReceiveEnd::DiskFull:
            reply(ControlCode::DiskFull);
            message = DiskFull;
            break;
        case ReceiveEnd::WriteFull:
            message = DiskFull;
            break;
        case ReceiveEnd::WriteFailed:
        case ReceiveEnd::IncompleteFile:
        case ReceiveEnd::LinkLost:
            message = TransferFailed;
            break;
    }
    cut_partial_file();
    reset_file_state();
    show_error(message);

    delete[] receive_buffer;
    receive_buffer = nullptr;
    show_receive_counters(0, 0);
    show_elapsed_time();
    scan_directory();
    refresh_disk_figures();
    watch_link();
    if (link_kind == kParallelLink) {
        parallel_idle();
    } else {
        open_link();
    }
}

}  // namespace

bool valid_incoming_name(const char* field, size_t field_size) {
    const size_t length = strnlen(field, field_size);
    if (length == field_size) return false;
    return valid_short_name(field, length);
}

bool valid_directory_record(const char* record, size_t record_size) {
    const size_t length = strnlen(record, record_size);
    if (length == record_size) return false;
    if (length < 3) return true;
    const char drive = static_cast<char>(record[0] & ~0x20);
    if (drive < 'A' || drive > 'Z' || record[1] != ':' || record[2] != '\\') return false;
    size_t start = 3;
    for (size_t i = 3; i <= length; ++i) {
        if (i < length && record[i] != '\\') continue;
        if (i > start && !valid_short_name(record + start, i - start)) return false;
        start = i + 1;
    }
    return true;
}

uint32_t clusters_for(uint32_t bytes, uint32_t cluster_size) {
    return bytes / cluster_size + (bytes % cluster_size != 0 ? 1 : 0);
}

namespace {

// A sender that asked for smaller blocks is asked for its proposal, which is answered as between
// files. Open agreed; Lost Esc, F2 or a failed link; Dropped when the sender sent something
// else (its header again: it did not take the ask), which is then taken as the next code.
IncomingFile take_line_block_size() {
    reply(kBlockSizeAsk);
    const int next = receive_code();
    if (next != code_value(ControlCode::Negotiate)) {
        if (next < 0) return IncomingFile::Lost;
        pending_code = next;
        return IncomingFile::Dropped;
    }
    return answer_negotiation() == ReceiveEnd::Running ? IncomingFile::Open : IncomingFile::Lost;
}

}  // namespace

bool allocate_receive_buffer() {
    if (!work_out_block_sizes()) return false;
    receive_buffer = new (std::nothrow) uint8_t[static_cast<size_t>(max_block_size) + kBufferSlack];
    return receive_buffer != nullptr;
}

IncomingFile open_incoming_file() {
    reset_file_state();
    if (receive_header() != 1) return IncomingFile::Lost;
    std::string names;
    switch (names_of_record(&incoming_header, kFileHeaderSize,
                            incoming_header.reserved == kHeaderOffer, ControlCode::Header,
                            kMaxRealPath, &names)) {
        case Names::Taken:
        case Names::Repeated:
            break;
        case Names::Damaged:
            return IncomingFile::Damaged;
        case Names::Dropped:
            return IncomingFile::Dropped;
        case Names::Failed:
            return IncomingFile::Lost;
    }
    // The first header without an offer: a sender without the extension.
    if (extension == Extension::Open) extension = Extension::Off;
    if (block_size_asked) {
        // The sender's smaller blocks are agreed before anything here counts in blocks.
        if (const IncomingFile r = take_line_block_size(); r != IncomingFile::Open) return r;
    }
    if (!valid_incoming_name(incoming_header.name, kHeaderNameSize)) return IncomingFile::Refused;
    std::memcpy(incoming_name, incoming_header.name, kHeaderNameSize);
    by_real_name = extension_on() && (extension_caps & kCapNames) != 0 && !names.empty();
    if (by_real_name) {
        if (!valid_real_name(names)) return IncomingFile::Refused;
        real_name = names;
    }

    const uint32_t size = header_size();
    bool exists = false;
    // Something of that name that is not a file to replace (a directory, a device, a link out of
    // the drive): the file cannot be created.
    bool blocked = false;
    // By its real name, the file is there only when an entry has exactly that host name; that
    // entry is then met by the name the directory shows it under.
    char shown[kHeaderNameSize] = {};
    const bool real_absent = by_real_name && dos_name_of_host(kHere, real_name.c_str(), shown) != 1;
    if (by_real_name && !real_absent) std::memcpy(incoming_name, shown, kHeaderNameSize);
    const int existing = real_absent ? -1 : dos_open(incoming_name, kOpenRead);
    if (existing > 0) {
        exists = true;
        // A host file whose own name is not a DOS name answers to its alias only by chance of the
        // names around it (and of a hash): it is passed over as a duplicate is, never replaced.
        if (settings.skip_duplicates != 0 ||
            (!by_real_name && dos_alias_only(incoming_name) == 1)) {
            file_handle = existing;
            return IncomingFile::Duplicate;
        }
        existing_size = dos_seek(existing, 0, kSeekEnd);
        dos_close(existing);
    } else if (!real_absent) {
        blocked = dos_get_attributes(incoming_name) >= 0;
    }
    const uint32_t cluster = cluster_size();
    // With resume the file is written into a part of its own that a cut leaves for the next
    // transfer; what is kept of it from one that was cut is not the file, and only the rest
    // needs room. A file of one block has no part worth keeping (a cut keeps whole blocks
    // answered, and its one block is the whole file): it is written as without resume, which
    // spares the file system a record made and removed for every file (receiving 10,000 small
    // files took four times as long), and a part an earlier cut left of it goes.
    const bool keep = resume_on() && size > block_size && receive_buffer != nullptr;
    const std::string source_name = by_real_name ? real_name : std::string(incoming_name);
    KeptSource source;
    uint32_t kept = 0;
    if (keep) {
        source = {source_name, size, incoming_header.time, incoming_header.date};
        kept = kept_length(kHere, source, block_size);
    } else if (resume_on() && size > 0) {
        drop_kept_part(kHere, source_name, true);
    }
    clusters_needed = clusters_for(size, cluster) - clusters_for(kept, cluster);
    bool credit_taken = false;
    if (clusters_needed > disk_figures.free_clusters) {
        // The space of the file being replaced counts only when the new one needs it.
        if (exists) {
            credit_taken = true;
            const uint32_t old_clusters = clusters_for(existing_size, cluster);
            clusters_needed = old_clusters <= clusters_needed ? clusters_needed - old_clusters : 0;
        }
        if (clusters_needed > disk_figures.free_clusters) return IncomingFile::DiskFull;
    }
    if (blocked) return IncomingFile::Refused;
    char name[kHeaderNameSize] = {};
    std::memcpy(name, incoming_name, kHeaderNameSize);
    int handle = -1;
    if (size == 0 && !exists && !by_real_name) {
        landing = Landing::InPlace;
        handle = dos_create_new(incoming_name, 0);
    } else if (size == 0 || credit_taken) {
        // Replaced in place: an empty file, or one that fits only in the old file's space.
        landing = Landing::InPlace;
        dos_set_attributes(incoming_name, 0);
        handle = dos_create(incoming_name, 0);
    } else {
        landing = exists ? Landing::Replace : Landing::New;
        if (keep) handle = open_kept_part_of(source, kept, name);
        if (!into_kept_part) handle = dos_create_temp(kHere, name);
    }
    if (handle < 0) {
        landing = Landing::None;
        return IncomingFile::Refused;
    }
    std::memcpy(writing_name, name, kHeaderNameSize);
    file_handle = handle;
    return size == 0 ? IncomingFile::Empty : IncomingFile::Open;
}

int make_directory_path(const char* record) {
    return make_directory_path(record, nullptr);
}

int make_directory_path(const char* record, const char* real_names) {
    // A record holds a path of the longest current_path and its NUL, so every directory it
    // names can become the current directory.
    static_assert(kDirectoryRecordBytes == kMaxPathLength + 1);
    if (!valid_directory_record(record, kDirectoryRecordBytes)) return 0;
    char path[kMaxPathLength + 1] = {current_path[0], ':', '\\', 0};
    size_t path_length = 3;
    const size_t length = strnlen(record, kDirectoryRecordBytes);
    // The sender's own names of the directories, one for each name of the record.
    std::vector<std::string> reals;
    if (real_names != nullptr) {
        std::string rest = real_names;
        for (size_t at = 0;;) {
            const size_t slash = rest.find('/', at);
            reals.push_back(rest.substr(at, slash == std::string::npos ? slash : slash - at));
            if (slash == std::string::npos) break;
            at = slash + 1;
        }
        for (const std::string& name : reals)
            if (!valid_real_name(name)) return 0;
        size_t names = 0;
        for (size_t i = 3; i <= length; ++i)
            if ((i == length || record[i] == '\\') && record[i - 1] != '\\') ++names;
        if (names != reals.size()) return 0;
    }
    const auto refuse = [] {
        dos_change_directory(current_path);
        return 0;
    };
    size_t level = 0;
    size_t start = 3;
    for (size_t i = 3; i <= length; ++i) {
        if (i < length && record[i] != '\\') continue;
        size_t name_length = i - start;
        const char* name = record + start;
        char shown[kHeaderNameSize] = {};
        if (name_length > 0 && real_names != nullptr) {
            // By its real name: found, or made, under it, and met by the name it shows.
            if (level >= reals.size()) return refuse();
            const char* real = reals[level++].c_str();
            if (dos_name_of_host(path, real, shown) != 1) {
                dos_make_host_directory(path, real);
                if (dos_name_of_host(path, real, shown) != 1) return refuse();
            }
            name = shown;
            name_length = std::strlen(shown);
        }
        if (name_length > 0) {
            const bool separator = path[path_length - 1] != '\\';
            if (path_length + (separator ? 1 : 0) + name_length >
                static_cast<size_t>(kMaxPathLength)) {
                return refuse();
            }
            if (separator) path[path_length++] = '\\';
            std::memcpy(path + path_length, name, name_length);
            path_length += name_length;
            path[path_length] = 0;
            if (dos_change_directory(path) == 0) {
                if (real_names == nullptr) dos_make_directory(path);
                if (dos_change_directory(path) == 0) return refuse();
            }
        }
        start = i + 1;
    }
    std::memcpy(current_path, path, path_length + 1);
    return 1;
}

void receive_files(bool already_connected) {
    if (!link_port_installed()) {
        show_error(PortNotAvailable);
        return;
    }
    begin_extension();
    watch_link();
    read_start_time();
    read_end_time();
    files_received = 0;
    bytes_received = 0;
    file_bytes_received = 0;
    draw_receive_screen();

    ReceiveEnd end = ReceiveEnd::Running;
    if (!already_connected) {
        while (!remote_calling()) {
            if (operator_abort()) {
                end = ReceiveEnd::NotConnected;
                break;
            }
            // A wait for a key or the call, as a menu's: a used-up key file ends the program.
            kbd_idle(kCallPollMs);
        }
    }
    if (end == ReceiveEnd::Running) {
        free_file_list();
        free_tree();
        if (!allocate_receive_buffer()) end = ReceiveEnd::NoMemory;
    }
    if (end == ReceiveEnd::Running) {
        clear_message_row();
        show_receive_counters(0, 0);
        clear_leftovers();
        read_disk_space();
        show_free_space();
        read_start_time();
        read_end_time();
        end = serve_sender();
    }
    end_receive(end);
}

void discard_partial_receive() {
    cut_partial_file();
    reset_file_state();
}

void reset_receive() {
    reset_file_state();
    delete[] receive_buffer;
    receive_buffer = nullptr;
    incoming_header = {};
    std::memset(incoming_name, 0, sizeof incoming_name);
    receive_state = kReceiveStart;
    files_received = 0;
    bytes_received = 0;
}

}  // namespace td
