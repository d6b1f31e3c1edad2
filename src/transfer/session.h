// One transfer, send or receive: everything it agrees, counts and keeps from its start to its end.
// The front door that begins a transfer makes one and hands it by reference to the loops; the next
// transfer is a new one, so nothing of one (an agreement, a short block's length, a kept part)
// reaches the next.
//
// Whoever shows the transfer (the progress screen, a batch transfer's report) is its
// TransferEvents: the loops tell it what happened, and it reads the transfer without changing it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "pc/block_codec.h"
#include "transfer/extension.h"
#include "transfer/outcome.h"
#include "transfer/receive_rules.h"
#include "transfer/resume.h"
#include "transfer/wire.h"

namespace td {

class Transfer;

// One reading of the transfer clock: the time of day and the date of that moment.
struct ClockReading {
    DosTime time;
    DosDate date;
};
ClockReading read_clock();

// What the loops tell the one who shows the transfer. Every call does nothing unless overridden.
// Why a file or directory was not sent or kept (a refused name, a file error).
enum class FileFault {
    NotDosName,        // the header's name is not an 8.3 name
    NameNotCreated,    // a real name td does not create (unsafe, or one td keeps for itself)
    NotAFile,          // something that is not a file stands under the name
    CannotCreate,      // the file cannot be created
    DirectoryNotMade,  // the directory of a directory record cannot be made or entered
    EndedShort,        // the file ended before the size its header announced
    CheckFailed,       // the file failed the check of its whole data
    NotLanded,         // the file could not take its place (an old copy stays as it was)
    WriteFailed,       // a write to the file failed (not for want of room)
    CannotOpen,        // a file to send cannot be opened for reading
    ReadFailed,        // a read from a file being sent failed
};

class TransferEvents {
  public:
    virtual ~TransferEvents() = default;
    // The transfer's screen is drawn (a send's before its confirmation is asked for).
    virtual void begun(const Transfer&) {}
    // The counters changed; `file_ended`: the current file has ended with `file_bytes` moved.
    virtual void counters(const Transfer&, bool /*file_ended*/, uint64_t /*file_bytes*/) {}
    // A file begins: its name.
    virtual void file_named(const Transfer&, const char* /*name*/) {}
    // The current file's count changed (or a wait for its blocks begins).
    virtual void file_bytes(const Transfer&) {}
    // The agreement holds for the current file (and whether it is resumed).
    virtual void link_mode(const Transfer&) {}
    // The current file's count has just been set to the `kept` bytes of a resumed file.
    virtual void kept_part(const Transfer&, uint32_t /*kept*/) {}
    // A block is on the line with `bytes` of its data gone so far.
    virtual void block_moving(const Transfer&, uint32_t /*bytes*/) {}
    // The transfer's time so far (ended - started).
    virtual void elapsed(const Transfer&) {}
    // A message for the error line (screen/messages.h), or the line cleared.
    virtual void message(int /*id*/) {}
    virtual void message_cleared() {}
    // The directory being sent; the path and the free space of the drive received into, and the
    // drive's figures read again.
    virtual void path(const char* /*path*/) {}
    virtual void path_and_space() {}
    virtual void disk_figures() {}
    // A file (or directory) is not sent or not kept, and why: `name` as the sender gave it (a
    // received name may be anything the other side sent).
    virtual void file_fault(const Transfer&, const std::string& /*name*/, FileFault /*why*/) {}
};

// The front end that shows a transfer begun from a menu (the progress screen), handed to the
// transfer at start-up (shell/wiring.h): the events of a new transfer, and the operator's answer
// to the question before a send.
class ScreenFrontEnd {
  public:
    virtual ~ScreenFrontEnd() = default;
    virtual std::unique_ptr<TransferEvents> events() = 0;
    virtual bool confirm_send() = 0;
};
// null: none (a transfer begun from a menu is then shown by nobody and no send is confirmed).
void set_screen_front_end(ScreenFrontEnd* front_end);
ScreenFrontEnd* screen_front_end();

// How the file being received takes its place once it is complete.
enum class Landing {
    None,
    InPlace,  // made under its own name: an empty file of an 8.3 name where there was none
    New,      // a temporary file, renamed to its name at the end (never over another file)
    Replace,  // a temporary file, renamed over the old file at the end in one step (the old
              // file stays until the new one is complete and in place)
};

inline constexpr int kHeaderNameSize = 13;

// The file a receive is writing: everything of it goes when the next header arrives.
struct ReceivedFile {
    int handle = -1;               // the file being written, or -1
    uint32_t bytes = 0;            // bytes of it written so far
    uint32_t existing_size = 0;    // the size of the file of the same name before, or 0
    uint32_t clusters_needed = 0;  // what it takes, less an existing file's
    // The name the data is written under while the file is not yet complete (the file's name, or
    // a temporary name); empty when nothing of the file is on the disk to be deleted.
    char writing_name[kHeaderNameSize] = {};
    Landing landing = Landing::None;
    // With the extension: the sender's own name of the file (empty: go by the 8.3 name), the
    // number of the next block and the CRC-32 of the data written so far.
    std::string real_name;
    bool by_real_name = false;
    uint32_t block_number = 0;
    uint32_t crc = 0;
    // With resume agreed: the file is written under the name of its kept part (resume.h), of
    // `kept_source`; `kept_bytes` of it (whole blocks, their checks `kept_check`) are there from
    // a transfer that was cut, to be offered to the sender.
    bool into_kept_part = false;
    KeptSource kept_source;
    uint32_t kept_bytes = 0;
    StartCheck kept_check;
};

struct ReceiveSide {
    FileHeader header = {};  // the last header received
    // The name of the file being received, checked and NUL-terminated.
    char name[kHeaderNameSize] = {};
    ReceivedFile file;
    // Where the receive stands in its waits for codes (receive_rules.h).
    ReceiveState state = kReceiveStart;
    int32_t files = 0;
    int64_t bytes = 0;  // all files
    // A code taken while deciding on an offer that belongs to the loop of codes (-1: none).
    int pending_code = -1;
    // Whether the last name record taken asked for a block size fit for the sender's line, and
    // whether its sender takes the ask to resume with the SHA-256 of a kept part.
    bool block_size_asked = false;
    bool sender_hashes = false;
    // Whether it offered to stream blocks (extension.h, kStreamOffer), and the later
    // capabilities (kLaterOffer).
    bool stream_offered = false;
    bool later_offered = false;
};

struct SendSide {
    bool update_archive = false;       // clear the archive bit of every file sent
    bool send_directory_name = false;  // send the current directory's path before its files
    bool directory_mode = false;       // files are chosen by the send options while they are sent
    int32_t files_left = 0;
    int32_t files_sent = 0;
    int64_t bytes_sent = 0;   // all files
    uint32_t file_bytes = 0;  // the current file, acknowledged so far
    uint32_t file_size = 0;   // the size of the file about to go or going
    int64_t total = 0;        // the bytes of all files of the send, 0 when not known
    // A file of this send that the other side deleted because its whole-file check failed.
    bool file_check_failed = false;
    // With block sizes that change (extension.h, kLaterSizes): the size agreed, which they grow
    // back to, and the blocks that went clean since the last Nak.
    uint16_t agreed_block_size = 0;
    int clean_blocks = 0;
};

// The other side keeps a part of the file: its length and CRC-32, and its SHA-256 where the
// answer gave one (an earlier td's ask has the CRC-32 alone), as its answer gave them.
struct KeptOffer {
    uint32_t length;
    uint32_t crc;
    bool hashed;
    uint8_t sha[32];
};

class Transfer {
  public:
    explicit Transfer(bool is_send = true) : sending(is_send) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    const bool sending;
    TransferEvents* events = &quiet_;

    // The block sizes: the largest this side's memory allows, the size agreed, and the length of
    // the next block (short at a file's end).
    uint16_t max_block_size = 0;
    uint16_t block_size = 0;
    uint16_t block_length = 0;
    // The transfer buffer: max_block_size + kBufferSlack bytes once allocated.
    std::unique_ptr<uint8_t[]> buffer;
    // The block on the line compressed, or as it came (compressed_block.h).
    std::vector<uint8_t> packed;
    // The current file's blocks that both sides have settled, once the context is agreed.
    std::unique_ptr<BlockContext> context;

    Agreement agreement;
    // A header of this transfer has been accepted (an Esc afterwards is told to the other side).
    bool header_accepted = false;
    KeptOffer kept_offer = {};

    SendSide send;
    ReceiveSide receive;

    TransferOutcome outcome = TransferOutcome::None;
    ClockReading started = {};
    ClockReading ended = {};
    // The bytes the data blocks of this transfer took on the line, codes and checks included
    // (those answered Nak too), and the piece a block goes in (256 bytes first, then adapted to
    // the line's speed).
    int64_t line_bytes = 0;
    int piece = 256;
    // The bytes of the pieces of blocks sent or received one by one and the time they took on
    // the line: the rate at which the other side really takes them, which may be far below the
    // port's speed (a slow machine at the other end).
    int64_t timed_bytes = 0;
    int64_t timed_ms = 0;

    // The loops note each end state as they reach it; the last one noted is the transfer's.
    void note(TransferOutcome how) {
        if (how != TransferOutcome::None) outcome = how;
    }
    void start_clock() { started = read_clock(); }
    void stop_clock() { ended = read_clock(); }

  private:
    TransferEvents quiet_;
};

}  // namespace td
