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
#include "link/wait.h"
#include "pc/host.h"
#include "pc/keyboard.h"
#include "screen/error_line.h"
#include "state/current_path.h"
#include "state/settings.h"
#include "transfer/compressed_block.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"
#include "transfer/framing.h"
#include "transfer/hold_keys.h"
#include "transfer/link_control.h"
#include "transfer/outcome.h"
#include "transfer/receive_parts.h"
#include "transfer/resume.h"
#include "transfer/stream_blocks.h"

namespace td {

namespace {

constexpr int kDirectoryRecordBytes = kDirectoryRecordSize;
// The attribute bits a received file may take: read-only, hidden, system, archive.
constexpr uint8_t kFileAttributeBits = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

}  // namespace

int reply(ControlCode code) {
    return send_code_whole(code);
}

int reply(uint8_t td_code) {
    return send_code_whole(td_code);
}

namespace {

uint32_t header_size(const Transfer& t) {
    return t.receive.header.size;
}

// The counters change; a file has ended, `bytes_change` of it received.
void count_received(Transfer& t, int32_t files_change, int64_t bytes_change) {
    t.receive.files += files_change;
    t.receive.bytes += bytes_change;
    t.events->counters(t, files_change > 0, static_cast<uint64_t>(bytes_change));
}

// An 8.3 name of `length` bytes: 1-8 characters, then optionally a dot and 1-3 characters, of
// those DOS takes in a name (lower-case letters too).
bool valid_short_name(const char* text, size_t length) {
    return is_valid_short_name(std::string_view(text, length));
}

// The receive decides with the drive's free-space figures (read as the panel reads them) whether
// a file fits, and lowers them as files arrive; this shows them as they stand.
void show_free_space(Transfer& t) {
    recompute_free_bytes();
    t.events->path_and_space();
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

// The name of the file being received as the sender gave it: its own name, else its 8.3 name.
std::string incoming_name(const Transfer& t) {
    if (t.receive.file.by_real_name && !t.receive.file.real_name.empty())
        return t.receive.file.real_name;
    return std::string(t.receive.header.name, strnlen(t.receive.header.name, kHeaderNameSize));
}

void fault(Transfer& t, const std::string& name, FileFault why) {
    t.events->file_fault(t, name, why);
}

int receive_header(Transfer& t) {
    HoldKeys hold;
    return receive_file_header(&t.receive.header);
}

// Closes and deletes what there is of a file that did not arrive whole: its temporary copy, or
// the file written in place. An old file being replaced by a temporary copy stays as it was.
void delete_partial_file(Transfer& t) {
    if (t.receive.file.handle >= 0) dos_close(t.receive.file.handle);
    t.receive.file.handle = -1;
    if (t.receive.file.writing_name[0] != 0) dos_delete(t.receive.file.writing_name);
    if (t.receive.file.writing_name[0] != 0 && t.receive.file.into_kept_part)
        drop_kept_part(kHere, t.receive.file.kept_source.name, false);
    t.receive.file.writing_name[0] = 0;
}

}  // namespace

void cut_partial_file(Transfer& t) {
    if (!t.receive.file.into_kept_part || t.receive.file.writing_name[0] == 0) {
        delete_partial_file(t);
        return;
    }
    if (t.receive.file.handle >= 0) {
        // Whatever a write left beyond the blocks answered is not kept.
        if (seek_from_start(t.receive.file.handle, t.receive.file.bytes))
            dos_write(t.receive.file.handle, nullptr, 0);
        dos_close(t.receive.file.handle);
    }
    t.receive.file.handle = -1;
    t.receive.file.writing_name[0] = 0;
}

void forget_file(Transfer& t) {
    if (t.receive.file.handle >= 0) dos_close(t.receive.file.handle);
    t.receive.file = ReceivedFile{};
    t.block_length = t.block_size;
}

namespace {

// Opens the kept part of `source` (`kept` bytes of it there already) for the file being received,
// with the CRC-32 of what it keeps; a handle, or < 0 (the file then goes by a temporary file).
int open_kept_part_of(Transfer& t, const KeptSource& source, uint32_t kept, char* name) {
    int handle = open_kept_part(kHere, source, kept, name);
    if (handle < 0) return handle;
    if (kept > 0 &&
        (!check_of_start(handle, kept, t.buffer.get(), t.block_size, &t.receive.file.kept_check) ||
         !seek_from_start(handle, kept))) {
        // What cannot be read back is not offered: the part starts again.
        dos_close(handle);
        kept = 0;
        handle = open_kept_part(kHere, source, 0, name);
        if (handle < 0) return handle;
    }
    t.receive.file.into_kept_part = true;
    t.receive.file.kept_source = source;
    t.receive.file.kept_bytes = kept;
    return handle;
}

// Deletes what killed receives left in the directory now received into.
void clear_leftovers() {
    dos_remove_stale_temps(kHere);
}

// Closes the file being written and puts it in its place; false when that failed (what there is
// of it is then still under writing_name).
bool land_file(Transfer& t) {
    const int closed = dos_close(t.receive.file.handle);
    t.receive.file.handle = -1;
    if (closed < 0) return false;
    if (t.receive.file.landing == Landing::New && t.receive.file.by_real_name) {
        if (dos_rename_to_host_name(t.receive.file.writing_name, t.receive.file.real_name.c_str()) <
            0)
            return false;
        // Its attributes are set by the name the directory now shows it under.
        return dos_name_of_host(kHere, t.receive.file.real_name.c_str(), t.receive.name) == 1;
    }
    if (t.receive.file.landing == Landing::New)
        return dos_rename(t.receive.file.writing_name, t.receive.name) >= 0;
    if (t.receive.file.landing == Landing::Replace)
        return dos_replace(t.receive.file.writing_name, t.receive.name) >= 0;
    return true;
}

// The data of the file are complete: the sender's date and time, the file in its place, the
// sender's attributes and the space it took. False when the file could not take its place.
bool complete_file(Transfer& t) {
    dos_set_file_date_time(t.receive.file.handle, t.receive.header.time, t.receive.header.date);
    if (!land_file(t)) return false;
    t.receive.file.writing_name[0] = 0;
    if (t.receive.file.into_kept_part)
        drop_kept_part(kHere, t.receive.file.kept_source.name, false);
    dos_set_attributes(t.receive.name, t.receive.header.attribute & kFileAttributeBits);
    disk_figures.free_clusters -= t.receive.file.clusters_needed < disk_figures.free_clusters
                                      ? t.receive.file.clusters_needed
                                      : disk_figures.free_clusters;
    show_free_space(t);
    count_received(t, 1, t.receive.file.bytes);
    return true;
}

// Code 3: the DirectoryRecord that follows, made into directories and answered.
ReceiveEnd take_directory(Transfer& t, const ReceiveState& state) {
    DirectoryRecord record{};
    int result;
    {
        HoldKeys hold;
        result = receive_directory_record(&record);
    }
    if (result != 1) return result == 0 ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
    std::string names;
    switch (framing_of(t).names_of_record(t, record.path, kDirectoryRecordSize,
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
    // A NUL within the names would cut them short: refused, never read as fewer names.
    if ((!names.empty() && names.find('\0') != std::string::npos) ||
        make_directory_path(record.path, !names.empty() ? names.c_str() : nullptr) == 0) {
        fault(t,
              !names.empty() ? names
                             : std::string(record.path, strnlen(record.path, kDirectoryRecordSize)),
              FileFault::DirectoryNotMade);
        reply(ControlCode::Cancel);
        return ReceiveEnd::BadDirectory;
    }
    dos_change_directory(current_path);
    clear_leftovers();
    reply(ControlCode::Ack);
    read_disk_space();
    show_free_space(t);
    return ReceiveEnd::Running;
}

}  // namespace

ReceiveEnd answer_negotiation(Transfer& t) {
    int result;
    {
        HoldKeys hold;
        result = answer_block_size(t);
    }
    if (result != 1) return result == 0 ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
    return ReceiveEnd::Running;
}

namespace {

// A header after the operator's Esc: taken whole and answered Cancel (one cut short by the Esc, the
// sender having stopped within it, is an abort). Between two tds its name record comes first, and
// is taken whatever it holds: a Cancel sent while the sender sends it meets it on the line.
ReceiveEnd refuse_header(Transfer& t) {
    if (receive_header(t) != 1) return link_failed ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
    if (framing_of(t).names_of_refused_header(t) == Names::Failed)
        return link_failed ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
    reply(ControlCode::Cancel);
    return ReceiveEnd::AnsweredCancel;
}

// Code 101: the header that follows, the decision on its file and the answer. A file open for
// writing moves the state to its block wait; a skipped or an empty file to a new header wait.
ReceiveEnd take_header(Transfer& t, ReceiveState& state) {
    switch (open_incoming_file(t)) {
        case IncomingFile::Dropped:
            return ReceiveEnd::Running;
        case IncomingFile::Lost:
            return link_failed ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
        case IncomingFile::Damaged:
            forget_file(t);
            reply(ControlCode::Nak);
            return ReceiveEnd::Running;
        case IncomingFile::Open:
            if (t.receive.file.kept_bytes > 0) {
                const ReceiveEnd settled = framing_of(t).settle_kept_part(t);
                if (settled != ReceiveEnd::Running || t.receive.file.handle < 0) return settled;
            } else {
                reply(ControlCode::Ack);
            }
            t.events->link_mode(t);
            t.events->file_named(t, t.receive.name);
            t.events->file_bytes(t);
            state.wait = ReceiveWait::Block;
            t.events->file_bytes(t);  // the block wait begins
            return ReceiveEnd::Running;
        case IncomingFile::Duplicate:
            forget_file(t);
            reply(ControlCode::Skipped);
            state = header_wait(state);
            return ReceiveEnd::Running;
        case IncomingFile::NameRefused:
            // Passed over as a skipped file is: the others still come, and the end says that one
            // did not.
            forget_file(t);
            reply(ControlCode::Skipped);
            state = header_wait(state);
            state.lost_file = true;
            return ReceiveEnd::Running;
        case IncomingFile::Empty: {
            reply(ControlCode::EmptyFile);
            const bool landed = land_file(t);
            t.events->file_named(t, t.receive.name);
            t.events->file_bytes(t);
            if (landed) {
                t.receive.file.writing_name[0] = 0;
                count_received(t, 1, 0);
            } else {
                fault(t, incoming_name(t), FileFault::NotLanded);
                delete_partial_file(t);
                state.lost_file = true;
            }
            forget_file(t);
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
void complete_received_file(Transfer& t, ReceiveState& state) {
    t.stop_clock();
    const Framing& framing = framing_of(t);
    const bool checked = framing.file_checked(t);
    const bool whole = t.receive.file.bytes >= header_size(t);
    const bool kept = checked && whole && complete_file(t);
    if (!kept) {
        fault(t, incoming_name(t),
              !checked ? FileFault::CheckFailed
              : !whole ? FileFault::EndedShort
                       : FileFault::NotLanded);
        delete_partial_file(t);
        state.lost_file = true;
    }
    framing.file_decided(kept);
    forget_file(t);
}

// Code 17 in the block wait after the operator's Esc: what follows EndOfFile is taken, and the
// file is not kept but cut as a stopped file is (a kept part stays for a resume).
void drop_received_file(Transfer& t) {
    t.stop_clock();
    const Framing& framing = framing_of(t);
    framing.file_checked(t);
    cut_partial_file(t);
    framing.file_decided(false);
    forget_file(t);
}

ReceiveEnd settle_block(Transfer& t, ReceiveState& state, bool intact);

// A streamed block's `n` bytes into `bytes` (stream_blocks.h). A stream cut short is a bad block,
// an Esc within it is answered Cancel. Running with `intact` whether it came whole, or the end.
ReceiveEnd take_streamed(Transfer& t, ReceiveState& state, uint8_t* bytes, int n, bool& intact) {
    const StreamTaken taken = receive_streamed(t, bytes, n);
    if (taken == StreamTaken::Lost) return ReceiveEnd::LinkLost;
    if (taken == StreamTaken::Esc) state.cancel_pending = true;
    intact = taken == StreamTaken::Whole;
    return ReceiveEnd::Running;
}

ReceiveEnd settle_streamed(Transfer& t, ReceiveState& state, uint8_t* bytes, int n) {
    bool intact = false;
    const ReceiveEnd end = take_streamed(t, state, bytes, n, intact);
    return end != ReceiveEnd::Running ? end : settle_block(t, state, intact);
}

// Code 1: the block that follows, checked against its checksum, written and answered. After the
// operator's Esc it is answered Cancel instead.
ReceiveEnd take_block(Transfer& t, ReceiveState& state) {
    const int check_size = framing_of(t).block_check_size();
    if (t.agreement.streams())
        return settle_streamed(t, state, t.buffer.get(), t.block_length + check_size);
    int result;
    {
        HoldKeys hold;
        // Another td sends a new block as the smaller of the block size and what the header
        // still promises. Where that is less than the length awaited (its ShortBlock damaged on
        // the line into another code), the block is looked at once that much has come: if its
        // check holds, it is that block, and nothing more is waited for (which would hold both
        // sides until the link timeout). Else the rest comes: the last block again, its Ack lost.
        const uint16_t next = short_block_length(t, header_size(t), t.receive.file.bytes);
        const uint16_t awaited = t.block_length;
        if (t.agreement.on() && next > 0 && next < awaited) {
            result = receive_block_shown(t, t.buffer.get(), next + check_size);
            if (result == kLinkDone) {
                t.block_length = next;
                if (framing_of(t).check_block(t, true) == BlockCheck::Good)
                    return settle_block(t, state, true);
                t.block_length = awaited;
                result = receive_block_shown(t, t.buffer.get() + next + check_size, awaited - next);
            }
        } else {
            result = receive_block_shown(t, t.buffer.get(), t.block_length + check_size);
        }
    }
    if (result == 0) return ReceiveEnd::LinkLost;
    // Keys are held: only an Esc and a line quiet since for kAbortGraceMs end the block.
    if (result < 0) return ReceiveEnd::SenderSilent;
    return settle_block(t, state, true);
}

// The block in the receive buffer with its check after it: answered, and written when good.
// `intact` false: refused whatever its check says (a compressed block that did not decompress).
ReceiveEnd settle_block(Transfer& t, ReceiveState& state, bool intact) {
    const Framing& framing = framing_of(t);
    // An Esc typed while the block was on the line (held back meanwhile) answers this block, so
    // the sender stops now rather than after one more block.
    if (abort_typed && !keys_held) {
        abort_typed = false;
        state.cancel_pending = true;
    }
    if (state.cancel_pending) {
        reply(ControlCode::Cancel);
        return ReceiveEnd::AnsweredCancel;
    }
    const BlockCheck check = framing.check_block(t, intact);
    if (check == BlockCheck::Again) {
        // The block taken last, sent again because its Ack was lost: it is not written again.
        reply(ControlCode::Ack);
        t.events->file_bytes(t);
        return ReceiveEnd::Running;
    }
    if (check == BlockCheck::Bad) {
        reply(ControlCode::Nak);
        ++state.unrecognised;
        t.events->file_bytes(t);
        return ReceiveEnd::Running;
    }
    // A block longer than what the header still promises is cut to it.
    const uint32_t size = header_size(t);
    const uint32_t left = t.receive.file.bytes < size ? size - t.receive.file.bytes : 0;
    const uint32_t count = t.block_length < left ? t.block_length : left;
    if (count > 0) {
        const int32_t written = dos_write(t.receive.file.handle, t.buffer.get(), count);
        if (written != static_cast<int32_t>(count)) {
            const bool full = disk_is_full(count);
            // Another td is told why first (a td of an earlier build takes the code for a
            // garbled answer and the Cancel after it).
            if (full && t.agreement.on()) reply(ControlCode::DiskFull);
            if (!full) fault(t, incoming_name(t), FileFault::WriteFailed);
            reply(ControlCode::Cancel);
            return full ? ReceiveEnd::WriteFull : ReceiveEnd::WriteFailed;
        }
    }
    reply(ControlCode::Ack);
    t.receive.file.bytes += count;
    framing.block_written(t, count);
    state.unrecognised = 0;
    t.events->file_bytes(t);
    return ReceiveEnd::Running;
}

// A compressed block (compressed_block.h): its lead, its bytes and its CRC-32, the data
// decompressed into the receive buffer and then settled as a raw block is. A lead that is not to
// be taken is answered Nak once the sender has stopped sending.
ReceiveEnd take_compressed_block(Transfer& t, ReceiveState& state) {
    uint8_t lead[kCompressedLead];
    int result;
    {
        HoldKeys hold;
        result = receive_block(lead, kCompressedLead);
    }
    if (result == 0) return ReceiveEnd::LinkLost;
    if (result < 0) return ReceiveEnd::SenderSilent;  // keys held, as for a raw block
    const int length = compressed_length(lead, t.block_length);
    const bool streams = t.agreement.streams();
    if (length < 0) {
        if (streams) {
            // What the sender streams after the lead is taken until it stops, and let go.
            bool ignored = false;
            t.packed.resize(static_cast<size_t>(t.block_length) + kCrcSize);
            const ReceiveEnd end = take_streamed(t, state, t.packed.data(),
                                                 static_cast<int>(t.packed.size()), ignored);
            if (end != ReceiveEnd::Running) return end;
        } else {
            HoldKeys hold;
            drain_link_until_quiet();
        }
        if (state.cancel_pending) {
            reply(ControlCode::Cancel);
            return ReceiveEnd::AnsweredCancel;
        }
        reply(ControlCode::Nak);
        ++state.unrecognised;
        t.events->file_bytes(t);
        return ReceiveEnd::Running;
    }
    t.packed.resize(static_cast<size_t>(length) + kCrcSize);
    bool whole = true;
    if (streams) {
        const ReceiveEnd end =
            take_streamed(t, state, t.packed.data(), static_cast<int>(t.packed.size()), whole);
        if (end != ReceiveEnd::Running) return end;
    } else {
        HoldKeys hold;
        result = receive_block_shown(t, t.packed.data(), static_cast<int>(t.packed.size()));
    }
    if (result == 0) return ReceiveEnd::LinkLost;
    if (result < 0) return ReceiveEnd::SenderSilent;  // keys held, as for a raw block
    const bool intact = whole && framing_of(t).unpack_block(t, static_cast<size_t>(length));
    std::memcpy(t.buffer.get() + t.block_length, t.packed.data() + length, kCrcSize);
    return settle_block(t, state, intact);
}

// Serves every code of the sender, by the rules of receive_rules.h, until the receive ends.
ReceiveEnd serve_sender(Transfer& t) {
    ReceiveState& state = t.receive.state;
    state = kReceiveStart;
    t.receive.pending_code = -1;
    for (;;) {
        int code = t.receive.pending_code;
        t.receive.pending_code = -1;
        if (code < 0)
            code = state.cancel_pending ? receive_code_within(kAbortGraceMs) : receive_code();
        if (state.wait == ReceiveWait::Block && framing_of(t).takes_code(t, code)) {
            // Between two tds: the blocks change size from the next on, or a damaged code.
            const ReceiveEnd taken = framing_of(t).take_code(t, state, code);
            if (taken != ReceiveEnd::Running) return taken;
            continue;
        }
        const ReceiveStep step =
            receive_step(state, classify_received(code, framing_of(t).compressed_blocks(t)));
        state = step.next;
        ReceiveEnd end = ReceiveEnd::Running;
        switch (step.action) {
            case ReceiveAction::Wait:
                break;
            case ReceiveAction::TakeDirectory:
                end = take_directory(t, state);
                break;
            case ReceiveAction::AnswerBlockSize:
                end = answer_negotiation(t);
                break;
            case ReceiveAction::TakeHeader:
                end = take_header(t, state);
                break;
            case ReceiveAction::RefuseHeader:
                end = refuse_header(t);
                break;
            case ReceiveAction::SetShortBlock:
                t.block_length = short_block_length(t, header_size(t), t.receive.file.bytes);
                break;
            case ReceiveAction::TakeBlock:
                end = take_block(t, state);
                break;
            case ReceiveAction::TakeCompressed:
                end = take_compressed_block(t, state);
                break;
            case ReceiveAction::CompleteFile:
                complete_received_file(t, state);
                break;
            case ReceiveAction::DropFile:
                drop_received_file(t);
                break;
            case ReceiveAction::End:
                end = step.end;
                break;
        }
        if (end != ReceiveEnd::Running) return end;
    }
}

TransferOutcome outcome_of(Transfer& t, ReceiveEnd end) {
    switch (end) {
        case ReceiveEnd::Running:
            return TransferOutcome::None;
        case ReceiveEnd::Completed:
            return TransferOutcome::Completed;
        case ReceiveEnd::NotConnected:
        case ReceiveEnd::AnsweredCancel:
        case ReceiveEnd::SenderSilent:
            return TransferOutcome::CancelledHere;
        case ReceiveEnd::Aborted:
            // Also the end of a header wait that saw nothing but stray codes.
            return t.receive.state.unrecognised >= kMaxHeaderWaitCodes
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

void end_receive(Transfer& t, ReceiveEnd end) {
    t.note(outcome_of(t, end));
    if (LinkListener* listener = link_listener()) listener->transfer_ended(t.outcome);
    if (end != ReceiveEnd::Completed) t.stop_clock();
    int message = TransferCancelled;
    switch (end) {
        case ReceiveEnd::Running:
        case ReceiveEnd::NotConnected:
        case ReceiveEnd::CancelledBeforeFile:
        case ReceiveEnd::CancelledInFile:
        case ReceiveEnd::AnsweredCancel:
        case ReceiveEnd::SenderSilent:
            break;
        case ReceiveEnd::NoMemory:
            message = OutOfMemory;
            break;
        case ReceiveEnd::Completed:
            message = TransferCompleted;
            break;
        case ReceiveEnd::Aborted: {
            // Codes that were all unrecognised are errors, not the operator's stop.
            if (t.receive.state.unrecognised >= kMaxHeaderWaitCodes) message = TransferFailed;
            // Whatever the sender still says is taken away; a sender that has stopped answering
            // is not waited for.
            StallLimit limit(kAbortGraceMs, kAfterStop);
            drain_link_until_quiet();
            break;
        }
        case ReceiveEnd::TooManyErrors:
            drain_link();
            cut_partial_file(t);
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
    cut_partial_file(t);
    forget_file(t);
    t.events->message(message);

    t.buffer.reset();
    count_received(t, 0, 0);
    t.events->elapsed(t);
    scan_directory();
    t.events->disk_figures();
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

IncomingFile open_incoming_file(Transfer& t) {
    forget_file(t);
    if (receive_header(t) != 1) return IncomingFile::Lost;
    std::string names;
    const Framing& framing = framing_of(t);
    switch (framing.names_of_record(t, &t.receive.header, kFileHeaderSize, ControlCode::Header,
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
    // The sender's smaller blocks are agreed before anything here counts in blocks.
    switch (framing_of(t).take_asked_block_size(t)) {
        case Framing::Asked::Done:
            break;
        case Framing::Asked::Lost:
            return IncomingFile::Lost;
        case Framing::Asked::Dropped:
            return IncomingFile::Dropped;
    }
    // A name not to create cannot be created, for a peer that knows only that answer; another td
    // is told to pass it over, and the next file comes.
    const IncomingFile not_to_create = framing_of(t).passes_over_names_not_to_create()
                                           ? IncomingFile::NameRefused
                                           : IncomingFile::Refused;
    if (!valid_incoming_name(t.receive.header.name, kHeaderNameSize)) {
        fault(t, incoming_name(t), FileFault::NotDosName);
        return not_to_create;
    }
    std::memcpy(t.receive.name, t.receive.header.name, kHeaderNameSize);
    t.receive.file.by_real_name = !names.empty();
    if (t.receive.file.by_real_name) {
        if (!valid_real_name(names)) {
            fault(t, names, FileFault::NameNotCreated);
            return not_to_create;
        }
        t.receive.file.real_name = names;
    }

    const uint32_t size = header_size(t);
    bool exists = false;
    // Something of that name that is not a file to replace (a directory, a device, a link out of
    // the drive): the file cannot be created.
    bool blocked = false;
    // By its real name, the file is there only when an entry has exactly that host name; that
    // entry is then met by the name the directory shows it under.
    char shown[kHeaderNameSize] = {};
    const bool real_absent = t.receive.file.by_real_name &&
                             dos_name_of_host(kHere, t.receive.file.real_name.c_str(), shown) != 1;
    if (t.receive.file.by_real_name && !real_absent)
        std::memcpy(t.receive.name, shown, kHeaderNameSize);
    const int existing = real_absent ? -1 : dos_open(t.receive.name, kOpenRead);
    if (existing > 0) {
        exists = true;
        // A host file whose own name is not a DOS name answers to its alias only by chance of the
        // names around it (and of a hash): it is passed over as a duplicate is, never replaced.
        if (settings.skip_duplicates != 0 ||
            (!t.receive.file.by_real_name && dos_alias_only(t.receive.name) == 1)) {
            t.receive.file.handle = existing;
            return IncomingFile::Duplicate;
        }
        t.receive.file.existing_size = dos_seek(existing, 0, kSeekEnd);
        dos_close(existing);
    } else if (!real_absent) {
        blocked = dos_get_attributes(t.receive.name) >= 0;
    }
    const uint32_t cluster = cluster_size();
    // What is kept of the file from a transfer that was cut is not the file: only the rest needs
    // room.
    const KeptSource source = {
        t.receive.file.by_real_name ? t.receive.file.real_name : std::string(t.receive.name), size,
        t.receive.header.time, t.receive.header.date};
    uint32_t kept = 0;
    const bool keep = framing.keeps_part(t, source, kept);
    t.receive.file.clusters_needed = clusters_for(size, cluster) - clusters_for(kept, cluster);
    // The old copy of a file stays until the new one is whole, so both must fit: its room is not
    // counted as free.
    if (t.receive.file.clusters_needed > disk_figures.free_clusters) return IncomingFile::DiskFull;
    if (blocked) {
        fault(t, incoming_name(t), FileFault::NotAFile);
        return IncomingFile::Refused;
    }
    char name[kHeaderNameSize] = {};
    std::memcpy(name, t.receive.name, kHeaderNameSize);
    int handle = -1;
    if (size == 0 && !exists && !t.receive.file.by_real_name) {
        // Nothing to lose and nothing to wait for: made under its name at once.
        t.receive.file.landing = Landing::InPlace;
        handle = dos_create_new(t.receive.name, 0);
    } else {
        // Written under a temporary name and put in its place whole (an empty file too, so that
        // it takes its real name or replaces the old copy in one step).
        t.receive.file.landing = exists ? Landing::Replace : Landing::New;
        if (keep) handle = open_kept_part_of(t, source, kept, name);
        if (!t.receive.file.into_kept_part) handle = dos_create_temp(kHere, name);
    }
    if (handle < 0) {
        fault(t, incoming_name(t), FileFault::CannotCreate);
        t.receive.file.landing = Landing::None;
        return IncomingFile::Refused;
    }
    std::memcpy(t.receive.file.writing_name, name, kHeaderNameSize);
    t.receive.file.handle = handle;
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

namespace {

// The receive under way, for the program's end in the middle of it.
Transfer* under_way = nullptr;

class UnderWay {
  public:
    explicit UnderWay(Transfer& t) : saved_(under_way) { under_way = &t; }
    ~UnderWay() { under_way = saved_; }
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;

  private:
    Transfer* saved_;
};

}  // namespace

void receive_files(Transfer& t, bool already_connected) {
    if (!link_port_installed()) {
        t.events->message(PortNotAvailable);
        return;
    }
    UnderWay noted(t);
    watch_link();
    t.start_clock();
    t.stop_clock();
    if (LinkListener* listener = link_listener()) listener->transfer_begun(false);
    t.events->begun(t);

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
        if (!allocate_buffer(t)) end = ReceiveEnd::NoMemory;
    }
    if (end == ReceiveEnd::Running) {
        t.events->message_cleared();
        count_received(t, 0, 0);
        clear_leftovers();
        read_disk_space();
        show_free_space(t);
        t.start_clock();
        t.stop_clock();
        end = serve_sender(t);
    }
    end_receive(t, end);
}

void receive_files(bool already_connected) {
    Transfer t(false);
    ScreenFrontEnd* front_end = screen_front_end();
    const std::unique_ptr<TransferEvents> shown =
        front_end != nullptr ? front_end->events() : nullptr;
    if (shown != nullptr) t.events = shown.get();
    receive_files(t, already_connected);
}

void discard_partial_receive() {
    if (under_way == nullptr) return;
    cut_partial_file(*under_way);
    forget_file(*under_way);
}

}  // namespace td
