#include "transfer/receive.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "dos/dos.h"
#include "files/file_list.h"
#include "files/file_ops.h"
#include "files/tree.h"
#include "link/ports.h"
#include "link/serial.h"
#include "pc/host.h"
#include "pc/keyboard.h"
#include "screen/boxes.h"
#include "screen/error_line.h"
#include "shell/settings.h"
#include "transfer/hold_keys.h"
#include "transfer/link_control.h"
#include "transfer/progress.h"

namespace td {

FileHeader incoming_header = {};
int file_handle = -1;
uint32_t file_bytes_received = 0;
uint32_t existing_size = 0;
uint32_t clusters_needed = 0;
int unrecognised_count = 0;
int32_t files_received = 0;
int64_t bytes_received = 0;
uint8_t* receive_buffer = nullptr;

namespace {

// Unrecognised codes that end the wait for a header, and the wait for a block.
constexpr int kMaxHeaderWaitCodes = 15;
constexpr int kMaxBlockWaitCodes = 9;

constexpr int kHeaderNameSize = 13;
constexpr int kDirectoryRecordBytes = kDirectoryRecordSize;
// The attribute bits a received file may take: read-only, hidden, system, archive.
constexpr uint8_t kFileAttributeBits = 0x27;

// The name of the file being received, checked and NUL-terminated.
char incoming_name[kHeaderNameSize] = {};
// The name the data is written under: incoming_name, or a temporary name while a file of that
// name is being replaced, so a receive that ends early leaves the old file as it was.
char writing_name[kHeaderNameSize] = {};

// How a receive ends.
enum class ReceiveEnd {
    Running,
    NotConnected,         // Esc or F2 while waiting for the call
    NoMemory,             // no receive buffer
    CancelledBeforeFile,  // Cancel while waiting for a header
    Completed,            // EndOfTransfer
    Aborted,              // Esc or F2 in a wait for a code, or 15 unrecognised codes for a header
    CancelledInFile,      // Cancel while waiting for a block
    AnsweredCancel,       // the operator's Esc, answered to the sender's next block or header
    TooManyErrors,        // 9 unrecognised codes while waiting for a block
    IncompleteFile,       // a file ended short of its announced size (it was not kept)
    CannotCreate,         // the file cannot be created, or its name is not a plain DOS name
    BadDirectory,         // a directory record that is unsafe or cannot be made
    DiskFull,             // too few free clusters for the file
    WriteFull,            // a write failed on a full disk
    WriteFailed,          // a write failed otherwise
    LinkLost,             // the other side stopped in the middle of an exchange
};

// Every answer goes whole: an Esc cannot cut it (hold_keys.h).
int send(ControlCode code) {
    return send_code_whole(code);
}

bool is(int value, ControlCode code) {
    return value == static_cast<int>(code);
}

uint32_t header_size() {
    return incoming_header.size;
}

bool allowed_name_byte(uint8_t c) {
    if (c <= 0x20 || c == 0x7F) return false;
    return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

// An 8.3 name of `length` bytes: 1-8 characters, then optionally a dot and 1-3 characters.
bool valid_short_name(const char* text, size_t length) {
    size_t base = 0;
    size_t extension = 0;
    bool dot = false;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c == '.') {
            if (dot || base == 0) return false;
            dot = true;
        } else if (!allowed_name_byte(c)) {
            return false;
        } else if (dot) {
            if (++extension > 3) return false;
        } else if (++base > 8) {
            return false;
        }
    }
    return base > 0 && (!dot || extension > 0);
}

// The free-space figures of the receiving drive, read straight from DOS at the drive's true
// cluster size (the 16-bit figures only where those are not to be had): the receive decides with
// them whether a file fits, and lowers them as files arrive.
void read_free_space() {
    const int drive = (current_path[0] & ~0x20) - 'A' + 1;
    uint32_t cluster_size = 512;
    uint32_t free_clusters = 0;
    ExtendedDiskFree extended{};
    DiskFree free{};
    if (dos_extended_disk_free(drive, &extended) == 1 && extended.bytes_per_cluster != 0) {
        cluster_size = extended.bytes_per_cluster;
        free_clusters = extended.free_clusters;
    } else if (dos_disk_free(drive, &free) == 1) {
        cluster_size = static_cast<uint32_t>(free.bytes_per_sector) * free.sectors_per_cluster;
        free_clusters = free.free_clusters;
    }
    disk_figures.cluster_size = cluster_size;
    disk_figures.free_clusters = free_clusters;
}

// free_bytes from the clusters, held at the largest 32-bit figure on a large disk.
void update_free_bytes() {
    const uint64_t bytes =
        static_cast<uint64_t>(disk_figures.free_clusters) * disk_figures.cluster_size;
    disk_figures.free_bytes = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

void show_free_space() {
    update_free_bytes();
    show_path_and_space();
}

uint32_t cluster_size() {
    return disk_figures.cluster_size != 0 ? disk_figures.cluster_size : 512;
}

// After a write that failed: whether the disk has no room for what was to be written (a full
// disk), rather than some other fault.
bool disk_is_full(uint32_t bytes) {
    read_free_space();
    return static_cast<uint64_t>(disk_figures.free_clusters) * disk_figures.cluster_size < bytes;
}

int receive_header() {
    HoldKeys hold;
    return receive_file_header(&incoming_header);
}

void delete_partial_file() {
    if (file_handle < 0) return;
    dos_close(file_handle);
    file_handle = -1;
    dos_delete(writing_name);
}

// Creates a temporary file beside the one it will replace; -1 when none can be made.
int create_replacement() {
    for (char digit = '0'; digit <= '9'; ++digit) {
        std::snprintf(writing_name, sizeof writing_name, "~TDRECV%c.$$$", digit);
        const int handle = dos_create_new(writing_name, 0);
        if (handle >= 0) return handle;
    }
    return -1;
}

// The file is complete: the sender's date, time and attributes, and the space it took.
void complete_file() {
    dos_set_file_date_time(file_handle, incoming_header.time, incoming_header.date);
    dos_close(file_handle);
    file_handle = -1;
    if (std::strcmp(writing_name, incoming_name) != 0) {
        // Only now does the complete copy take the place of the old file.
        dos_set_attributes(incoming_name, 0);
        dos_delete(incoming_name);
        if (dos_rename(writing_name, incoming_name) < 0) dos_delete(writing_name);
    }
    dos_set_attributes(incoming_name, incoming_header.attribute & kFileAttributeBits);
    disk_figures.free_clusters -=
        clusters_needed < disk_figures.free_clusters ? clusters_needed : disk_figures.free_clusters;
    show_free_space();
    show_receive_counters(1, file_bytes_received);
    block_length = block_size;
}

// The blocks of the file just opened, up to its EndOfFile. `cancel_pending` is the operator's
// Esc: the loop goes on to the sender's next block and answers it with Cancel, so both sides end
// at once; a second Esc ends the receive without waiting for the sender.
ReceiveEnd receive_blocks(bool& cancel_pending, bool& short_file) {
    const uint32_t size = header_size();
    for (;;) {
        show_file_bytes();
        for (;;) {
            const int code = cancel_pending ? receive_code_within(kAbortGraceMs) : receive_code();
            if (is(code, ControlCode::Block)) break;
            if (is(code, ControlCode::ShortBlock)) {
                block_length = short_block_length(size, file_bytes_received);
            } else if (is(code, ControlCode::EndOfFile)) {
                read_end_time();
                if (file_bytes_received < size) {
                    // A file that ended short of its announced size is not kept.
                    delete_partial_file();
                    short_file = true;
                } else {
                    complete_file();
                }
                return ReceiveEnd::Running;
            } else if (is(code, ControlCode::Cancel)) {
                return ReceiveEnd::CancelledInFile;
            } else if (code == kNoCode) {
                return ReceiveEnd::Aborted;  // nothing came after the Esc: the sender has gone
            } else if (code == -1) {
                if (cancel_pending) return ReceiveEnd::Aborted;
                cancel_pending = true;
            } else if (code < 0) {
                return ReceiveEnd::LinkLost;
            } else if (++unrecognised_count >= kMaxBlockWaitCodes) {
                return ReceiveEnd::TooManyErrors;
            }
        }
        int result;
        {
            HoldKeys hold;
            result = receive_block(receive_buffer, block_length + 1);
        }
        if (result == 0) return ReceiveEnd::LinkLost;
        if (result < 0) return ReceiveEnd::Aborted;
        if (cancel_pending) {
            send(ControlCode::Cancel);
            return ReceiveEnd::AnsweredCancel;
        }
        if (receive_buffer[block_length] != static_cast<uint8_t>(last_block_sum)) {
            send(ControlCode::Nak);
            ++unrecognised_count;
            continue;
        }
        // A block longer than what the header still promises is cut to it.
        const uint32_t left = file_bytes_received < size ? size - file_bytes_received : 0;
        const uint32_t count = block_length < left ? block_length : left;
        if (count > 0) {
            const int32_t written = dos_write(file_handle, receive_buffer, count);
            if (written != static_cast<int32_t>(count)) {
                send(ControlCode::Cancel);
                return disk_is_full(count) ? ReceiveEnd::WriteFull : ReceiveEnd::WriteFailed;
            }
        }
        send(ControlCode::Ack);
        file_bytes_received += count;
        unrecognised_count = 0;
    }
}

// Waits for headers and serves every code of the sender until the receive ends.
ReceiveEnd serve_sender() {
    bool cancel_pending = false;
    bool short_file = false;
    for (;;) {
        unrecognised_count = 0;
        ReceiveEnd end = ReceiveEnd::Running;
        bool header = false;
        while (!header && end == ReceiveEnd::Running) {
            const int code = cancel_pending ? receive_code_within(kAbortGraceMs) : receive_code();
            if (is(code, ControlCode::Wake) || is(code, ControlCode::EndOfFile)) continue;
            if (is(code, ControlCode::Directory)) {
                DirectoryRecord record{};
                int result;
                {
                    HoldKeys hold;
                    result = receive_directory_record(&record);
                }
                if (result != 1) {
                    end = result == 0 ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
                } else if (cancel_pending) {
                    send(ControlCode::Cancel);
                    end = ReceiveEnd::AnsweredCancel;
                } else if (make_directory_path(record.path) == 0) {
                    send(ControlCode::Cancel);
                    end = ReceiveEnd::BadDirectory;
                } else {
                    dos_change_directory(current_path);
                    send(ControlCode::Ack);
                    read_free_space();
                    show_free_space();
                }
            } else if (is(code, ControlCode::Negotiate)) {
                int result;
                {
                    HoldKeys hold;
                    result = answer_block_size();
                }
                if (result != 1) end = result == 0 ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
            } else if (is(code, ControlCode::EndOfTransfer)) {
                return short_file ? ReceiveEnd::IncompleteFile : ReceiveEnd::Completed;
            } else if (is(code, ControlCode::Cancel)) {
                end = ReceiveEnd::CancelledBeforeFile;
            } else if (code == -1 || code == kNoCode) {
                end = ReceiveEnd::Aborted;
            } else if (code < 0) {
                end = ReceiveEnd::LinkLost;
            } else if (++unrecognised_count >= kMaxHeaderWaitCodes) {
                end = ReceiveEnd::Aborted;
            } else if (is(code, ControlCode::Header)) {
                header = true;
            }
        }
        if (end != ReceiveEnd::Running) return end;

        // A header cut short by the operator's Esc (the sender stopped within it) is an abort.
        if (cancel_pending) {
            if (receive_header() != 1)
                return link_failed ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
            send(ControlCode::Cancel);
            return ReceiveEnd::AnsweredCancel;
        }
        const int opened = open_incoming_file();
        if (opened < 0) return link_failed ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
        switch (opened) {
            case 0:
                send(ControlCode::Ack);
                show_file_name(incoming_name);
                show_file_bytes();
                end = receive_blocks(cancel_pending, short_file);
                if (end != ReceiveEnd::Running) return end;
                break;
            case 5:
                dos_close(file_handle);
                file_handle = -1;
                send(ControlCode::Skipped);
                break;
            case 16:
                send(ControlCode::EmptyFile);
                dos_close(file_handle);
                file_handle = -1;
                show_file_name(incoming_name);
                show_file_bytes();
                show_receive_counters(1, 0);
                break;
            case 100:
                return ReceiveEnd::DiskFull;
            default:
                return ReceiveEnd::CannotCreate;
        }
    }
}

void end_receive(ReceiveEnd end) {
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
            delete_partial_file();
            send(ControlCode::Cancel);
            message = TransferFailed;
            break;
        case ReceiveEnd::CannotCreate:
        case ReceiveEnd::BadDirectory:
            if (end == ReceiveEnd::CannotCreate) send(ControlCode::Cancel);
            message = RootFullOrPortDefective;
            break;
        case ReceiveEnd::DiskFull:
            send(ControlCode::DiskFull);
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
    delete_partial_file();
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

int allocate_receive_buffer() {
    if (work_out_block_sizes() == 0) return 0;
    receive_buffer = new (std::nothrow) uint8_t[static_cast<size_t>(max_block_size) + kBufferSlack];
    return receive_buffer != nullptr ? 1 : 0;
}

int open_incoming_file() {
    file_bytes_received = 0;
    existing_size = 0;
    if (receive_header() != 1) return -1;
    if (!valid_incoming_name(incoming_header.name, kHeaderNameSize)) return 11;
    std::memcpy(incoming_name, incoming_header.name, kHeaderNameSize);

    const uint32_t size = header_size();
    bool exists = false;
    const int existing = dos_open(incoming_name, kOpenRead);
    if (existing > 0) {
        exists = true;
        if (settings.skip_duplicates != 0) {
            file_handle = existing;
            return 5;
        }
        existing_size = dos_seek(existing, 0, kSeekEnd);
        dos_close(existing);
    }
    const uint32_t cluster = cluster_size();
    clusters_needed = clusters_for(size, cluster);
    bool credit_taken = false;
    if (clusters_needed > disk_figures.free_clusters) {
        // The space of the file being replaced counts only when the new one needs it.
        if (exists) {
            credit_taken = true;
            const uint32_t old_clusters = clusters_for(existing_size, cluster);
            clusters_needed = old_clusters <= clusters_needed ? clusters_needed - old_clusters : 0;
        }
        if (clusters_needed > disk_figures.free_clusters) return 100;
    }
    std::memcpy(writing_name, incoming_name, kHeaderNameSize);
    int handle = -1;
    if (!exists) {
        handle = dos_create_new(incoming_name, 0);
    } else if (size == 0 || credit_taken) {
        // Replaced in place: an empty file, or one that fits only in the old file's space.
        dos_set_attributes(incoming_name, 0);
        handle = dos_create(incoming_name, 0);
    } else {
        handle = create_replacement();
    }
    if (handle < 0) return 11;
    file_handle = handle;
    return size == 0 ? 16 : 0;
}

int make_directory_path(const char* record) {
    if (!valid_directory_record(record, kDirectoryRecordBytes)) return 0;
    char path[81] = {current_path[0], ':', '\\', 0};
    size_t path_length = 3;
    const size_t length = strnlen(record, kDirectoryRecordBytes);
    size_t start = 3;
    for (size_t i = 3; i <= length; ++i) {
        if (i < length && record[i] != '\\') continue;
        const size_t name_length = i - start;
        if (name_length > 0) {
            if (path[path_length - 1] != '\\') path[path_length++] = '\\';
            std::memcpy(path + path_length, record + start, name_length);
            path_length += name_length;
            path[path_length] = 0;
            if (dos_change_directory(path) == 0) {
                dos_make_directory(path);
                if (dos_change_directory(path) == 0) {
                    dos_change_directory(current_path);
                    return 0;
                }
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
    watch_link();
    read_start_time();
    read_end_time();
    files_received = 0;
    bytes_received = 0;
    file_bytes_received = 0;
    draw_receive_screen();

    ReceiveEnd end = ReceiveEnd::Running;
    if (!already_connected) {
        while (remote_calling() == 0) {
            if (operator_abort() != 0) {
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
        if (allocate_receive_buffer() == 0) end = ReceiveEnd::NoMemory;
    }
    if (end == ReceiveEnd::Running) {
        clear_message_row();
        show_receive_counters(0, 0);
        read_free_space();
        show_free_space();
        read_start_time();
        read_end_time();
        end = serve_sender();
    }
    end_receive(end);
}

void discard_partial_receive() {
    delete_partial_file();
}

void reset_receive() {
    if (file_handle >= 0) dos_close(file_handle);
    file_handle = -1;
    delete[] receive_buffer;
    receive_buffer = nullptr;
    incoming_header = {};
    std::memset(incoming_name, 0, sizeof incoming_name);
    std::memset(writing_name, 0, sizeof writing_name);
    file_bytes_received = 0;
    existing_size = 0;
    clusters_needed = 0;
    unrecognised_count = 0;
    files_received = 0;
    bytes_received = 0;
}

}  // namespace td
