#include "transfer/send.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "files/file_list.h"
#include "files/filters.h"
#include "files/tree.h"
#include "link/ports.h"
#include "pc/bios_ports.h"
#include "pc/block_codec.h"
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
#include "transfer/resume.h"
#include "transfer/session.h"
#include "transfer/stream_blocks.h"

namespace td {

namespace {

// Naks and unrecognised answers that end the send of one file.
constexpr int kMaxFileErrors = 15;
// How long a Cancel may take to go after a stop with nothing of the other side's on its way.
constexpr int kStoppedCancelMs = 200;

// How the send of one file ended.
enum class FileEnd {
    Done,           // every block acknowledged
    Skipped,        // the other side keeps its copy, or created the empty file
    OpenFailed,     // the file cannot be opened for reading
    Aborted,        // Esc or F2: the other side is told with Cancel
    Stopped,        // Esc or F2 with nothing of the other side's on its way (its answer taken, or
                    // none begun within kAbortGraceMs): told with Cancel at once
    Cancelled,      // the other side cancelled, or Esc before it had accepted any header
    TooManyErrors,  // the 15th Nak or unrecognised answer
    DiskFull,       // the other side has no room
    ReadFailed,     // the file could not be read to the size announced in its header
    LinkLost,       // the other side stopped answering in the middle of an exchange
};

TransferOutcome outcome_of(FileEnd end) {
    switch (end) {
        case FileEnd::Done:
        case FileEnd::Skipped:
            return TransferOutcome::None;
        case FileEnd::OpenFailed:
        case FileEnd::ReadFailed:
            return TransferOutcome::FileError;
        case FileEnd::Aborted:
        case FileEnd::Stopped:
            return TransferOutcome::CancelledHere;
        case FileEnd::Cancelled:
            return TransferOutcome::CancelledThere;
        case FileEnd::TooManyErrors:
            return TransferOutcome::TooManyErrors;
        case FileEnd::DiskFull:
            return TransferOutcome::DiskFull;
        case FileEnd::LinkLost:
            return TransferOutcome::LinkLost;
    }
    return TransferOutcome::None;
}

bool is(int value, ControlCode code) {
    return value == static_cast<int>(code);
}

// Where a block's data start in the send buffer: room for the ShortBlock and Block codes before
// them, so that codes, data and checksum go out as one block (the buffer has 16 bytes to spare).
constexpr int kDataOffset = 2;

uint8_t* block_data(Transfer& t) {
    return t.buffer.get() + kDataOffset;
}

// The counters change; a file sent or skipped has ended.
void count_sent(Transfer& t, int32_t files_left_change, int32_t files_sent_change,
                int64_t bytes_change) {
    t.send.files_left += files_left_change;
    t.send.files_sent += files_sent_change;
    t.send.bytes_sent += bytes_change;
    t.events->counters(t, files_sent_change > 0, t.send.file_bytes);
}

// The answer to one block: Ack, Nak (send it again: the other side has not taken it), another
// answer that sends it again (one lost or damaged on the line, which may have been an Ack), or an
// end of the file.
enum class Answer { Ack, Nak, Repeat, End };

// Waits for the answer to the block just sent. An Esc here is kept until the answer has come, so
// the other side is not left with an answer nobody takes; a second Esc ends the wait at once, and
// so does an answer that has not begun within kAbortGraceMs (the other side has gone).
Answer wait_for_answer(const Transfer& t, int& errors, bool& abort_pending, FileEnd& end) {
    for (;;) {
        // With the extension an answer that does not come within the stall time is one lost on
        // the line (the other side may have taken a damaged code for another): the block goes
        // again, counted as an error.
        const bool numbered = framing_of(t).numbered_blocks() && !abort_pending;
        const int answer = abort_pending ? receive_code_within(kAbortGraceMs)
                           : numbered    ? receive_code_within(link_stall_timeout_ms())
                                         : receive_code();
        if (is(answer, ControlCode::Ack)) return Answer::Ack;
        if (answer == kNoCode && numbered) {
            if (++errors >= kMaxFileErrors) {
                end = FileEnd::TooManyErrors;
                return Answer::End;
            }
            return Answer::Repeat;
        }
        if (answer == kNoCode) {
            end = FileEnd::Stopped;
            return Answer::End;
        }
        if (answer == kCodeAborted) {
            if (!abort_pending) {
                abort_pending = true;
                continue;
            }
            end = FileEnd::Aborted;
            return Answer::End;
        }
        if (answer < 0) {
            end = FileEnd::LinkLost;
            return Answer::End;
        }
        if (is(answer, ControlCode::Cancel)) {
            end = FileEnd::Cancelled;
            return Answer::End;
        }
        // Another td whose disk has filled says so (a Cancel follows it).
        if (is(answer, ControlCode::DiskFull) && t.agreement.on()) {
            end = FileEnd::DiskFull;
            return Answer::End;
        }
        if (++errors >= kMaxFileErrors) {
            end = FileEnd::TooManyErrors;
            return Answer::End;
        }
        // With the extension a block is numbered, so an answer lost on the line is met by sending
        // the block again: the other side, if it took it already, answers without writing it.
        if (is(answer, ControlCode::Nak)) return Answer::Nak;
        if (framing_of(t).numbered_blocks()) return Answer::Repeat;
        // Anything else: wait for another answer.
    }
}

// One attempt at a framed block: `frame` holds ShortBlock, the block's code, its lead (`lead`
// bytes from the start, the two codes included), its data and its check. It goes without the
// ShortBlock when the block is whole, all in one block send with the keys held back, so that
// neither a code nor the block can be cut by an Esc and leave the other side waiting inside it;
// the Esc is taken right before the attempt or while the answer is awaited. Returns kLinkDone
// when it went, kStreamNotBegun when a streamed block's lead was taken but its stream never
// begun, else 0 with `end`.
int send_frame(Transfer& t, const uint8_t* frame, int size, int lead, FileEnd& end) {
    if (operator_abort()) {
        end = FileEnd::Stopped;  // the answer to the last attempt has been taken
        return 0;
    }
    const int first = t.block_length < t.block_size ? 0 : 1;
    int result;
    if (t.agreement.streams()) {
        // The lead with the keys held, the rest streamed with the Esc looked at between slices.
        result = send_streamed(t, frame + first, size - first, lead - first);
    } else {
        HoldKeys hold;
        result = send_block_shown(t, frame + first, size - first, lead - first);
    }
    if (result == kStreamNotBegun) return result;
    if (result != kLinkDone) {
        end = result == 0 ? FileEnd::LinkLost : FileEnd::Aborted;
        return 0;
    }
    return kLinkDone;
}

// One attempt at the block in the send buffer as it is: its data and the check (the sum byte, or
// the four bytes of the block's CRC-32).
int send_attempt(Transfer& t, const uint8_t* check, int check_size, FileEnd& end) {
    t.buffer[0] = static_cast<uint8_t>(ControlCode::ShortBlock);
    t.buffer[1] = static_cast<uint8_t>(ControlCode::Block);
    std::memcpy(block_data(t) + t.block_length, check, static_cast<size_t>(check_size));
    return send_frame(t, t.buffer.get(), kDataOffset + t.block_length + check_size, kDataOffset,
                      end);
}

constexpr int kPackedData = kDataOffset + kCompressedLead;

// One attempt at the compressed block in `packed`, with the check of its data.
int send_packed_attempt(Transfer& t, const uint8_t* check, FileEnd& end) {
    std::vector<uint8_t>& packed = t.packed;
    std::memcpy(packed.data() + packed.size() - kCrcSize, check, kCrcSize);
    return send_frame(t, packed.data(), static_cast<int>(packed.size()), kPackedData, end);
}

// Between two tds: the blocks are of `size` from the next on, once the other side has answered
// Ack (sent again as a block is).
FileEnd resize_blocks(Transfer& t, uint16_t size, int& errors) {
    bool abort_pending = false;
    for (;;) {
        FileEnd end = FileEnd::Done;
        if (operator_abort()) return FileEnd::Stopped;
        const int sent = framing_of(t).send_resize(size);
        if (sent != kLinkDone) return sent == 0 ? FileEnd::LinkLost : FileEnd::Aborted;
        const Answer answer = wait_for_answer(t, errors, abort_pending, end);
        if (answer == Answer::End) return end;
        if (answer == Answer::Ack) {
            t.block_size = size;
            t.block_length = size;
        }
        if (abort_pending) return FileEnd::Stopped;
        if (answer == Answer::Ack) return FileEnd::Done;
    }
}

// The blocks of an open file whose header the other side has accepted. Each block is read as
// the smaller of block_size and what the header still promises, so the other side gets exactly
// the announced size in the announced blocks; a file that cannot be read that far ends the send.
// Between two tds the block size may change within the file (extension.h, kLaterSizes): smaller
// after a Nak, the block sent again at the new size, and back after blocks that went clean.
FileEnd send_blocks(Transfer& t, int handle, uint32_t size, uint32_t& file_crc) {
    int errors = 0;
    uint32_t& file_bytes_sent = t.send.file_bytes;
    // A resumed file goes on from the blocks the other side kept.
    uint32_t number = file_bytes_sent / t.block_size;
    while (file_bytes_sent < size) {
        const uint16_t block_size = t.block_size;
        const uint32_t left = size - file_bytes_sent;
        const auto length = static_cast<uint16_t>(left < block_size ? left : block_size);
        if (dos_read(handle, block_data(t), length) != length) return FileEnd::ReadFailed;
        t.block_length = length;
        const Framing& framing = framing_of(t);
        uint8_t check[kCrcSize] = {};
        const uint32_t crc_before = file_crc;
        const int check_size =
            framing.put_block_check(number, block_data(t), length, check, file_crc);
        ++number;
        const bool packed_block = framing.pack_block(t, block_data(t));
        bool abort_pending = false;
        for (;;) {
            FileEnd end = FileEnd::Done;
            const int sent = packed_block ? send_packed_attempt(t, check, end)
                                          : send_attempt(t, check, check_size, end);
            if (sent == kStreamNotBegun) {
                // The other side took the lead for another code (a byte damaged on the line) and
                // waits for one: the block goes again, as after a Nak.
                if (++errors >= kMaxFileErrors) return FileEnd::TooManyErrors;
                continue;
            }
            if (sent != kLinkDone) return end;
            const Answer answer = wait_for_answer(t, errors, abort_pending, end);
            if (answer == Answer::End) return end;
            if (answer == Answer::Ack) {
                framing.block_acked(t, block_data(t));
                // With blocks that shrink on a noisy line, what ends a file is errors since the
                // last block that went, not all of its errors: its length would otherwise cut it.
                if (t.agreement.resizes()) errors = 0;
                file_bytes_sent += t.block_length;
                t.events->file_bytes(t);
            }
            if (abort_pending) return FileEnd::Stopped;
            if (answer == Answer::Ack) {
                const uint16_t next = framing.next_block_size(t, false);
                if (next != 0 && file_bytes_sent < size) {
                    end = resize_blocks(t, next, errors);
                    if (end != FileEnd::Done) return end;
                }
                break;
            }
            // Only after a Nak: an answer lost on the line may have been the Ack of a block the
            // other side has written whole, which must go again as it was.
            const uint16_t next = answer == Answer::Nak ? framing.next_block_size(t, true) : 0;
            if (next != 0) {
                // The block goes again at the new size: read again from its start.
                end = resize_blocks(t, next, errors);
                if (end != FileEnd::Done) return end;
                file_crc = crc_before;
                --number;
                if (!seek_from_start(handle, file_bytes_sent)) return FileEnd::ReadFailed;
                break;
            }
        }
    }
    return FileEnd::Done;
}

// The call. Its result decides nothing, but an Esc that ended it is the operator's: the wait that
// comes next takes it and the send ends.
void call_other_side() {
    if (send_code(ControlCode::Wake) == kCodeAborted) abort_typed = true;
}

// The bytes of the files of the list that the send takes.
int64_t bytes_chosen(const Transfer& t) {
    int64_t total = 0;
    for (FileEntry* entry = file_list.head; entry != nullptr; entry = entry->next) {
        if (chosen_for_send(t, *entry)) total += entry->size;
    }
    return total;
}

// The host names of the directories of a DOS path from its root down, separated by '/' (empty
// when one of them cannot be read, or is a name another td does not create: the other side then
// goes by the 8.3 names, as it would refuse the directory).
std::string real_directory_names(const char* path) {
    std::string names;
    const size_t length = strnlen(path, kDirectoryRecordSize);
    for (size_t i = 3; i <= length; ++i) {
        if (i < length && path[i] != '\\') continue;
        if (path[i - 1] == '\\') continue;
        const std::string prefix(path, i);
        char host[kMaxRealName + 1];
        if (dos_host_name(prefix.c_str(), host, sizeof host) != 1) return "";
        if (!valid_real_name(host)) return "";
        if (!names.empty()) names += '/';
        names += host;
    }
    return names;
}

// A send cannot begin on a port that is not installed: it ends as soon as it is confirmed.
bool port_available(Transfer& t) {
    if (link_port_installed()) return true;
    t.events->message(PortNotAvailable);
    return false;
}

}  // namespace

bool chosen_for_send(const Transfer& t, FileEntry& entry) {
    if (is_directory(entry)) return false;
    if (t.send.directory_mode) {
        if (settings.send_options_on != 0) {
            apply_send_filters(entry);
        } else {
            entry.mark = is_system_file(entry) ? 0 : 1;
        }
    }
    return entry.mark != 0;
}

bool confirm_launch(Transfer& t) {
    t.start_clock();
    t.stop_clock();
    ScreenFrontEnd* front_end = screen_front_end();
    if (front_end == nullptr || !front_end->confirm_send()) return false;
    begin_send(t);
    return true;
}

void begin_send(Transfer& t) {
    t.send.update_archive = settings.send_options_on != 0 && settings.reset_archive != 0;
    t.send.send_directory_name = settings.send_options_on != 0 && settings.same_name_directory != 0;
    watch_link();
    if (LinkListener* listener = link_listener()) listener->transfer_begun(true);
    t.events->begun(t);
}

bool allocate_send_buffer(Transfer& t) {
    if (!allocate_buffer(t)) {
        t.events->message(OutOfMemory);
        return false;
    }
    return true;
}

void close_send(Transfer& t) {
    if (LinkListener* listener = link_listener()) listener->transfer_ended(t.outcome);
    t.buffer.reset();
    watch_link();
    if (link_kind == kParallelLink) {
        parallel_idle();
    } else {
        open_link();
    }
}

bool send_one_file(Transfer& t, FileEntry& entry) {
    t.send.file_bytes = 0;
    t.send.file_size = entry.size;
    t.events->file_named(t, entry.name);
    t.events->file_bytes(t);
    FileEnd end = FileEnd::Done;
    const int handle = dos_open(entry.name, kOpenRead);
    // The whole file's CRC-32, for a framing that checks whole files.
    uint32_t file_crc = 0;
    char real_name[kMaxRealName + 1] = {};
    // A host name another td does not create (not UTF-8, a control character, a name td keeps
    // for itself) is not sent: the file goes by its 8.3 name, as it would be refused by the other.
    if (handle >= 0 && (dos_host_name(entry.name, real_name, sizeof real_name) != 1 ||
                        !valid_real_name(real_name)))
        real_name[0] = 0;
    if (handle < 0) {
        end = FileEnd::OpenFailed;
    } else {
        HeaderAnswer accepted = send_file_header(t, entry, real_name);
        if (accepted == HeaderAnswer::KeptPart)
            accepted = framing_of(t).settle_kept_part(t, handle, entry, real_name, block_data(t),
                                                      file_crc);
        switch (accepted) {
            case HeaderAnswer::Accepted:
                t.header_accepted = true;
                t.events->link_mode(t);
                end = send_blocks(t, handle, entry.size, file_crc);
                break;
            case HeaderAnswer::Skipped:
            case HeaderAnswer::EmptyFile:
                end = FileEnd::Skipped;
                break;
            case HeaderAnswer::DiskFull:
                end = FileEnd::DiskFull;
                break;
            case HeaderAnswer::Aborted:
                end = FileEnd::Aborted;
                break;
            case HeaderAnswer::LinkFailed:
                end = FileEnd::LinkLost;
                break;
            case HeaderAnswer::Cancelled:
            case HeaderAnswer::KeptPart:
                end = FileEnd::Cancelled;
                break;
        }
    }
    t.stop_clock();
    if (handle >= 0) dos_close(handle);

    t.note(outcome_of(end));
    switch (end) {
        case FileEnd::Done:
        case FileEnd::Skipped:
            send_code_whole(ControlCode::EndOfFile);
            if (end == FileEnd::Done && !framing_of(t).file_kept(file_crc))
                t.send.file_check_failed = true;
            if (t.send.update_archive && (entry.attribute & kAttrArchive) != 0) {
                entry.attribute = static_cast<uint8_t>(entry.attribute & ~kAttrArchive);
                dos_set_attributes(entry.name, entry.attribute);
            }
            return true;
        case FileEnd::OpenFailed:
            t.events->file_fault(t, entry.name, FileFault::CannotOpen);
            t.events->message(OpenFailed);
            return false;
        case FileEnd::Aborted: {
            t.events->message(TransferCancelled);
            // The operator has ended the send: an other side that has stopped answering is
            // given no more than a moment to take the Cancel.
            StallLimit limit(kAbortGraceMs, kAfterStop);
            // An answer already on its way arrives first: the Cancel never crosses it on the line
            // and leaves the other side waiting.
            drain_link_until_quiet();
            send_code_whole(ControlCode::Cancel);
            return false;
        }
        case FileEnd::Stopped: {
            t.events->message(TransferCancelled);
            // Nothing is on its way: the Cancel goes now, and an other side that has stopped
            // answering is given a short moment to take it.
            StallLimit limit(kStoppedCancelMs, kAfterStop);
            drain_link();
            send_code_whole(ControlCode::Cancel);
            return false;
        }
        case FileEnd::ReadFailed:
            t.events->file_fault(t, entry.name, FileFault::ReadFailed);
            t.events->message(OpenFailed);
            drain_link();
            send_code_whole(ControlCode::Cancel);
            return false;
        case FileEnd::Cancelled:
            t.events->message(TransferCancelled);
            return false;
        case FileEnd::TooManyErrors:
            t.events->message(TransferFailed);
            // Another td is told, so that it does not wait out the stall time for the next block
            // (a peer without the extension is left in its wait, as it expects).
            if (t.agreement.on()) {
                StallLimit limit(kAbortGraceMs);
                drain_link_until_quiet();
                send_code_whole(ControlCode::Cancel);
            }
            return false;
        case FileEnd::LinkLost:
            t.events->message(TransferFailed);
            return false;
        case FileEnd::DiskFull:
            t.events->message(DiskFull);
            return false;
    }
    return false;
}

ListEnd send_file_list(Transfer& t) {
    if (!negotiate_block_size(t)) {
        if (t.header_accepted) send_code_whole(ControlCode::Cancel);
        return ListEnd::NoBlockSize;
    }
    t.events->message_cleared();
    if (t.send.send_directory_name) {
        char record[kDirectoryRecordSize];
        for (int i = 0; i < kDirectoryRecordSize; ++i)
            record[i] = current_path[i];
        const std::string names = real_directory_names(record);
        if (!send_directory_record(t, record, names.c_str())) return ListEnd::DirectoryRefused;
    }
    for (FileEntry* entry = file_list.head; entry != nullptr; entry = entry->next) {
        if (is_directory(*entry)) continue;
        if (operator_abort()) return ListEnd::Aborted;
        if (!chosen_for_send(t, *entry)) continue;
        if (!send_one_file(t, *entry)) return ListEnd::FileFailed;
        count_sent(t, -1, 1, t.send.file_bytes);
        entry->mark = 0;
    }
    return ListEnd::Sent;
}

bool send_marked_files(Transfer& t, int32_t marked) {
    if (!confirm_launch(t) || !port_available(t)) return false;
    t.send.files_left = marked;
    t.send.directory_mode = false;
    t.send.total = bytes_chosen(t);
    if (!allocate_send_buffer(t)) return false;
    count_sent(t, 0, 0, 0);
    t.start_clock();
    t.stop_clock();
    call_other_side();
    if (send_file_list(t) == ListEnd::Sent) {
        send_code_whole(ControlCode::EndOfTransfer);
        const bool failed = t.send.file_check_failed;
        t.note(failed ? TransferOutcome::FileError : TransferOutcome::Completed);
        t.events->message(failed ? TransferFailed : TransferCompleted);
    }
    t.events->elapsed(t);
    close_send(t);
    return true;
}

bool send_directories(Transfer& t) {
    if (!confirm_launch(t) || !port_available(t)) return false;
    t.send.files_left = 0;
    t.send.send_directory_name = true;
    t.send.directory_mode = true;
    // A marked directory too deep to become the current directory cannot be sent: it is passed
    // over and stays marked, and the send ends by saying so instead of "Transfer Completed".
    bool left_out = false;
    int64_t total = 0;
    for (FileEntry* node = tree.head; node != nullptr; node = node->next) {
        if (node->mark == 0) continue;
        if (!node_path_fits(node)) {
            left_out = true;
            continue;
        }
        node_path(node, current_path);
        scan_directory();
        node->size = static_cast<uint32_t>(file_list.entry_count);
        t.send.files_left += file_list.file_count;
        total += bytes_chosen(t);
    }
    t.send.total = total;
    count_sent(t, 0, 0, 0);
    t.start_clock();
    t.stop_clock();
    call_other_side();

    // The buffer is sized from the memory that the largest file list of the send leaves free.
    uint32_t largest = 0;
    bool ended = false;
    for (FileEntry* node = tree.head; node != nullptr && !ended; node = node->next) {
        if (node->mark == 0 || !node_path_fits(node)) continue;
        node_path(node, current_path);
        t.events->path(current_path);
        const uint32_t entries = node->size;
        if (entries > largest || t.buffer == nullptr) {
            if (entries > largest) largest = entries;
            t.buffer.reset();
            scan_directory();
            if (!allocate_send_buffer(t)) {
                t.stop_clock();
                ended = true;
                break;
            }
        } else {
            scan_directory();
        }
        if (send_file_list(t) == ListEnd::Sent) {
            node->mark = 0;
            --tree.marked_nodes;
        } else {
            t.stop_clock();
            ended = true;
        }
    }
    if (!ended) {
        send_code_whole(ControlCode::EndOfTransfer);
        const bool failed = t.send.file_check_failed;
        t.note(left_out || failed ? TransferOutcome::FileError : TransferOutcome::Completed);
        t.events->message(left_out ? PathTooLong : failed ? TransferFailed : TransferCompleted);
    }
    close_send(t);
    t.events->elapsed(t);
    return true;
}

namespace {

// The events of a transfer begun from a menu, from the screen's front end.
std::unique_ptr<TransferEvents> screen_events(Transfer& t) {
    ScreenFrontEnd* front_end = screen_front_end();
    std::unique_ptr<TransferEvents> events = front_end != nullptr ? front_end->events() : nullptr;
    if (events != nullptr) t.events = events.get();
    return events;
}

}  // namespace

bool send_marked_files(int32_t marked) {
    Transfer t(true);
    const std::unique_ptr<TransferEvents> shown = screen_events(t);
    return send_marked_files(t, marked);
}

bool send_directories() {
    Transfer t(true);
    const std::unique_ptr<TransferEvents> shown = screen_events(t);
    return send_directories(t);
}

}  // namespace td
