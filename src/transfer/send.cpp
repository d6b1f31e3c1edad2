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
#include "menus/menu.h"
#include "pc/bios_ports.h"
#include "pc/block_codec.h"
#include "screen/boxes.h"
#include "screen/error_line.h"
#include "screen/status_box.h"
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
#include "transfer/transfer_texts.h"

namespace td {

bool update_archive = false;
bool send_directory_name = false;
bool directory_mode = false;
int32_t files_left = 0;
int32_t files_sent = 0;
int64_t bytes_sent = 0;
uint32_t file_bytes_sent = 0;
uint8_t* send_buffer = nullptr;

namespace {
// A file of this send that the other side deleted because its whole-file check failed.
bool file_check_failed = false;
}  // namespace

namespace {

// Naks and unrecognised answers that end the send of one file.
constexpr int kMaxFileErrors = 15;

// How the send of one file ended.
enum class FileEnd {
    Done,           // every block acknowledged
    Skipped,        // the other side keeps its copy, or created the empty file
    OpenFailed,     // the file cannot be opened for reading
    Aborted,        // Esc or F2: the other side is told with Cancel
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

uint8_t* block_data() {
    return send_buffer + kDataOffset;
}

// The answer to one block: Ack, Nak (send it again), or an end of the file.
enum class Answer { Ack, Repeat, End };

// Waits for the answer to the block just sent. An Esc here is kept until the answer has come, so
// the other side is not left with an answer nobody takes; a second Esc ends the wait at once, and
// so does an answer that has not begun within kAbortGraceMs (the other side has gone).
Answer wait_for_answer(int& errors, bool& abort_pending, FileEnd& end) {
    for (;;) {
        // With the extension an answer that does not come within the stall time is one lost on
        // the line (the other side may have taken a damaged code for another): the block goes
        // again, counted as an error.
        const bool numbered = extension_on() && !abort_pending;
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
            end = FileEnd::Aborted;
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
        if (++errors >= kMaxFileErrors) {
            end = FileEnd::TooManyErrors;
            return Answer::End;
        }
        // With the extension a block is numbered, so an answer lost on the line is met by sending
        // the block again: the other side, if it took it already, answers without writing it.
        if (is(answer, ControlCode::Nak) || extension_on()) return Answer::Repeat;
        // Anything else: wait for another answer.
    }
}

// One attempt at a framed block: `frame` holds ShortBlock, the block's code, its lead (`lead`
// bytes from the start, the two codes included), its data and its check. It goes without the
// ShortBlock when the block is whole, all in one block send with the keys held back, so that
// neither a code nor the block can be cut by an Esc and leave the other side waiting inside it;
// the Esc is taken right before the attempt or while the answer is awaited.
bool send_frame(const uint8_t* frame, int size, int lead, FileEnd& end) {
    if (operator_abort()) {
        end = FileEnd::Aborted;
        return false;
    }
    const int first = block_length < block_size ? 0 : 1;
    int result;
    {
        HoldKeys hold;
        result = send_block_shown(frame + first, size - first, lead - first);
    }
    if (result != 1) {
        end = result == 0 ? FileEnd::LinkLost : FileEnd::Aborted;
        return false;
    }
    return true;
}

// One attempt at the block in the send buffer as it is: its data and the check (the sum byte, or
// the four bytes of the block's CRC-32).
bool send_attempt(const uint8_t* check, int check_size, FileEnd& end) {
    send_buffer[0] = static_cast<uint8_t>(ControlCode::ShortBlock);
    send_buffer[1] = static_cast<uint8_t>(ControlCode::Block);
    std::memcpy(block_data() + block_length, check, static_cast<size_t>(check_size));
    return send_frame(send_buffer, kDataOffset + block_length + check_size, kDataOffset, end);
}

// The block in the send buffer compressed, framed as a compressed block: ShortBlock, the code,
// the lead, the compressed bytes and room for the check (compressed_block.h). Empty when the block
// does not compress smaller, or compression is not agreed: the block then goes raw.
std::vector<uint8_t> packed;

constexpr int kPackedData = kDataOffset + kCompressedLead;

// Compresses the block in the send buffer into `packed`; false when it goes raw.
bool pack_block() {
    packed.clear();
    if (!compression_on()) return false;
    packed.resize(kPackedData + static_cast<size_t>(block_length) + kCrcSize);
    const size_t n =
        compress_block(block_data(), block_length, packed.data() + kPackedData, block_length);
    if (n == 0) {
        packed.clear();
        return false;
    }
    packed.resize(kPackedData + n + kCrcSize);
    packed[0] = static_cast<uint8_t>(ControlCode::ShortBlock);
    packed[1] = kCompressedBlock;
    put_compressed_lead(packed.data() + kDataOffset, static_cast<uint16_t>(n));
    return true;
}

// One attempt at the compressed block in `packed`, with the check of its data.
bool send_packed_attempt(const uint8_t* check, FileEnd& end) {
    std::memcpy(packed.data() + packed.size() - kCrcSize, check, kCrcSize);
    return send_frame(packed.data(), static_cast<int>(packed.size()), kPackedData, end);
}

// The blocks of an open file whose header the other side has accepted. Each block is read as
// the smaller of block_size and what the header still promises, so the other side gets exactly
// the announced size in the announced blocks; a file that cannot be read that far ends the send.
FileEnd send_blocks(int handle, uint32_t size, uint32_t& file_crc) {
    int errors = 0;
    // A resumed file goes on from the blocks the other side kept.
    uint32_t number = file_bytes_sent / block_size;
    while (file_bytes_sent < size) {
        const uint32_t left = size - file_bytes_sent;
        const auto length = static_cast<uint16_t>(left < block_size ? left : block_size);
        if (dos_read(handle, block_data(), length) != length) return FileEnd::ReadFailed;
        block_length = length;
        uint8_t check[kCrcSize] = {};
        int check_size = 1;
        if (extension_on()) {
            put_word32(check, block_crc(number, block_data(), length));
            file_crc = crc32(block_data(), length, file_crc);
            check_size = kCrcSize;
        } else {
            for (int i = 0; i < length; ++i)
                check[0] = static_cast<uint8_t>(check[0] + block_data()[i]);
        }
        ++number;
        const bool packed_block = pack_block();
        bool abort_pending = false;
        for (;;) {
            FileEnd end = FileEnd::Done;
            if (!(packed_block ? send_packed_attempt(check, end)
                               : send_attempt(check, check_size, end)))
                return end;
            const Answer answer = wait_for_answer(errors, abort_pending, end);
            if (answer == Answer::End) return end;
            if (answer == Answer::Ack) {
                file_bytes_sent += block_length;
                show_file_bytes();
            }
            if (abort_pending) return FileEnd::Aborted;
            if (answer == Answer::Ack) break;
        }
    }
    return FileEnd::Done;
}

// The header of `entry` answered kResumeAsk: the other side keeps a part of a copy of this file
// that was cut. When that part is the start of this file, the blocks go on after it (the whole
// file's CRC-32 seeded with the part's); else the other side starts over. The result is
// send_file_header's, Accepted once the other side has taken the decision.
HeaderAnswer settle_kept_part(int handle, const FileEntry& entry, const char* real_name,
                              uint32_t& file_crc) {
    for (;;) {
        const uint32_t kept = kept_offer.length;
        uint32_t crc = 0;
        const bool ours = kept > 0 && kept <= entry.size && kept % block_size == 0 &&
                          crc_of_start(handle, kept, block_data(), block_size, &crc) &&
                          crc == kept_offer.crc;
        seek_from_start(handle, 0);
        const int sent = send_code_whole(ours ? kResumeFrom : kStartOver);
        if (sent != 1) return HeaderAnswer::Aborted;
        const int answer = receive_code();
        if (answer == code_value(ControlCode::Ack)) {
            if (ours) {
                if (!seek_from_start(handle, kept)) return HeaderAnswer::Aborted;
                file_bytes_sent = kept;
                file_crc = crc;
                note_kept_part(kept);
                show_file_bytes();
            }
            return HeaderAnswer::Accepted;
        }
        if (answer == kCodeAborted) return HeaderAnswer::Aborted;
        if (answer == kLinkFailed) return HeaderAnswer::LinkFailed;
        if (answer == code_value(ControlCode::Cancel)) return HeaderAnswer::Cancelled;
        // Not taken: the header goes again.
        const HeaderAnswer again = send_file_header(entry, real_name);
        if (again != HeaderAnswer::KeptPart) return again;
    }
}

void free_send_buffer() {
    delete[] send_buffer;
    send_buffer = nullptr;
}

// The call. Its result decides nothing, but an Esc that ended it is the operator's: the wait that
// comes next takes it and the send ends.
void call_other_side() {
    if (send_code(ControlCode::Wake) == kCodeAborted) abort_typed = true;
}

// The bytes of the files of the list that the send takes.
int64_t bytes_chosen() {
    int64_t total = 0;
    for (FileEntry* entry = file_list.head; entry != nullptr; entry = entry->next) {
        if (chosen_for_send(*entry)) total += entry->size;
    }
    return total;
}

// The host names of the directories of a DOS path from its root down, separated by '/' (empty
// when one of them cannot be read: the other side then goes by the 8.3 names).
std::string real_directory_names(const char* path) {
    std::string names;
    const size_t length = strnlen(path, kDirectoryRecordSize);
    for (size_t i = 3; i <= length; ++i) {
        if (i < length && path[i] != '\\') continue;
        if (path[i - 1] == '\\') continue;
        const std::string prefix(path, i);
        char host[kMaxRealName + 1];
        if (dos_host_name(prefix.c_str(), host, sizeof host) != 1) return "";
        if (!names.empty()) names += '/';
        names += host;
    }
    return names;
}

// A send cannot begin on a port that is not installed: it ends as soon as it is confirmed.
bool port_available() {
    if (link_port_installed()) return true;
    show_error(PortNotAvailable);
    return false;
}

}  // namespace

bool chosen_for_send(FileEntry& entry) {
    if (is_directory(entry)) return false;
    if (directory_mode) {
        if (settings.send_options_on != 0) {
            apply_send_filters(entry);
        } else {
            entry.mark = is_system_file(entry) ? 0 : 1;
        }
    }
    return entry.mark != 0;
}

bool confirm_launch() {
    read_start_time();
    read_end_time();
    clear_list_area();
    draw_menu_bar(main_menu_def);
    if (confirm(message_text(kConfirmLaunch)) == 0) return false;
    begin_send();
    return true;
}

void begin_send() {
    begin_extension();
    file_check_failed = false;
    update_archive = settings.send_options_on != 0 && settings.reset_archive != 0;
    send_directory_name = settings.send_options_on != 0 && settings.same_name_directory != 0;
    files_sent = 0;
    header_accepted = false;
    bytes_sent = 0;
    watch_link();
    draw_send_screen();
}

bool allocate_send_buffer() {
    if (work_out_block_sizes()) {
        send_buffer =
            new (std::nothrow) uint8_t[static_cast<size_t>(max_block_size) + kBufferSlack];
    }
    if (send_buffer == nullptr) {
        show_error(OutOfMemory);
        return false;
    }
    return true;
}

void close_send() {
    if (tracing) trace_end(transfer_outcome);
    free_send_buffer();
    watch_link();
    if (link_kind == kParallelLink) {
        parallel_idle();
    } else {
        open_link();
    }
}

bool send_one_file(FileEntry& entry) {
    file_bytes_sent = 0;
    set_file_size(entry.size);
    show_file_name(entry.name);
    show_file_bytes();
    FileEnd end = FileEnd::Done;
    const int handle = dos_open(entry.name, kOpenRead);
    // The whole file's CRC-32, sent after its EndOfFile when its data went with the extension.
    bool file_checked = false;
    uint32_t file_crc = 0;
    char real_name[kMaxRealName + 1] = {};
    if (handle >= 0 && dos_host_name(entry.name, real_name, sizeof real_name) != 1)
        real_name[0] = 0;
    if (handle < 0) {
        end = FileEnd::OpenFailed;
    } else {
        HeaderAnswer accepted = send_file_header(entry, real_name);
        if (accepted == HeaderAnswer::KeptPart)
            accepted = settle_kept_part(handle, entry, real_name, file_crc);
        switch (accepted) {
            case HeaderAnswer::Accepted:
                header_accepted = true;
                file_checked = extension_on();
                show_link_mode();
                end = send_blocks(handle, entry.size, file_crc);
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
    read_end_time();
    if (handle >= 0) dos_close(handle);

    note_outcome(outcome_of(end));
    switch (end) {
        case FileEnd::Done:
        case FileEnd::Skipped:
            send_code_whole(ControlCode::EndOfFile);
            if (file_checked && end == FileEnd::Done) {
                // The other side answers the whole file's check: Ack kept, anything else lost.
                uint8_t word[kCrcSize];
                put_word32(word, file_crc);
                HoldKeys hold;
                if (send_block(word, kCrcSize) != kLinkDone ||
                    receive_code_within(link_stall_timeout_ms()) != code_value(ControlCode::Ack))
                    file_check_failed = true;
            }
            if (update_archive && (entry.attribute & kAttrArchive) != 0) {
                entry.attribute = static_cast<uint8_t>(entry.attribute & ~kAttrArchive);
                dos_set_attributes(entry.name, entry.attribute);
            }
            return true;
        case FileEnd::OpenFailed:
            show_error(OpenFailed);
            return false;
        case FileEnd::Aborted: {
            show_error(TransferCancelled);
            // The operator has ended the send: an other side that has stopped answering is
            // given no more than a moment to take the Cancel.
            StallLimit limit(kAbortGraceMs);
            // An answer already on its way arrives first: the Cancel never crosses it on the line
            // and leaves the other side waiting.
            drain_link_until_quiet();
            send_code_whole(ControlCode::Cancel);
            return false;
        }
        case FileEnd::ReadFailed:
            show_error(OpenFailed);
            drain_link();
            send_code_whole(ControlCode::Cancel);
            return false;
        case FileEnd::Cancelled:
            show_error(TransferCancelled);
            return false;
        case FileEnd::TooManyErrors:
        case FileEnd::LinkLost:
            show_error(TransferFailed);
            return false;
        case FileEnd::DiskFull:
            show_error(DiskFull);
            return false;
    }
    return false;
}

ListEnd send_file_list() {
    if (!negotiate_block_size()) {
        if (header_accepted) send_code_whole(ControlCode::Cancel);
        return ListEnd::NoBlockSize;
    }
    clear_message_row();
    if (send_directory_name) {
        char record[kDirectoryRecordSize];
        for (int i = 0; i < kDirectoryRecordSize; ++i)
            record[i] = current_path[i];
        const std::string names = real_directory_names(record);
        if (!send_directory_record(record, names.c_str())) return ListEnd::DirectoryRefused;
    }
    for (FileEntry* entry = file_list.head; entry != nullptr; entry = entry->next) {
        if (is_directory(*entry)) continue;
        if (operator_abort()) return ListEnd::Aborted;
        if (!chosen_for_send(*entry)) continue;
        if (!send_one_file(*entry)) return ListEnd::FileFailed;
        show_send_counters(-1, 1, file_bytes_sent);
        entry->mark = 0;
    }
    return ListEnd::Sent;
}

bool send_marked_files(int32_t marked) {
    if (!confirm_launch() || !port_available()) return false;
    files_left = marked;
    directory_mode = false;
    set_transfer_total(bytes_chosen());
    if (!allocate_send_buffer()) return false;
    show_send_counters(0, 0, 0);
    read_start_time();
    read_end_time();
    call_other_side();
    if (send_file_list() == ListEnd::Sent) {
        send_code_whole(ControlCode::EndOfTransfer);
        note_outcome(file_check_failed ? TransferOutcome::FileError : TransferOutcome::Completed);
        show_error(file_check_failed ? TransferFailed : TransferCompleted);
    }
    show_elapsed_time();
    close_send();
    return 1;
}

bool send_directories() {
    if (!confirm_launch() || !port_available()) return false;
    files_left = 0;
    send_directory_name = true;
    directory_mode = true;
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
        files_left += file_list.file_count;
        total += bytes_chosen();
    }
    set_transfer_total(total);
    show_send_counters(0, 0, 0);
    read_start_time();
    read_end_time();
    call_other_side();

    // The buffer is sized from the memory that the largest file list of the send leaves free.
    uint32_t largest = 0;
    bool ended = false;
    for (FileEntry* node = tree.head; node != nullptr && !ended; node = node->next) {
        if (node->mark == 0 || !node_path_fits(node)) continue;
        node_path(node, current_path);
        show_path(current_path);
        const uint32_t entries = node->size;
        if (entries > largest || send_buffer == nullptr) {
            if (entries > largest) largest = entries;
            free_send_buffer();
            scan_directory();
            if (!allocate_send_buffer()) {
                read_end_time();
                ended = true;
                break;
            }
        } else {
            scan_directory();
        }
        if (send_file_list() == ListEnd::Sent) {
            node->mark = 0;
            --tree.marked_nodes;
        } else {
            read_end_time();
            ended = true;
        }
    }
    if (!ended) {
        send_code_whole(ControlCode::EndOfTransfer);
        note_outcome(left_out || file_check_failed ? TransferOutcome::FileError
                                                   : TransferOutcome::Completed);
        show_error(left_out ? PathTooLong : file_check_failed ? TransferFailed : TransferCompleted);
    }
    close_send();
    show_elapsed_time();
    return 1;
}

void reset_send() {
    free_send_buffer();
    update_archive = false;
    send_directory_name = false;
    directory_mode = false;
    files_left = 0;
    files_sent = 0;
    bytes_sent = 0;
    file_bytes_sent = 0;
}

}  // namespace td
