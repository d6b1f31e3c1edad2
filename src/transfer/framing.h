// How a transfer frames its records and blocks on the line: as every peer frames them (the plain
// framing), or as two tds do once they have agreed on the extension (extension.h): name records
// after the records, CRC-32 checks of blocks and whole files, compressed blocks and the resume of
// cut files. The td framing also makes the offer and answers one, while the agreement is open;
// once the other side goes without, the transfer frames plainly. The send and receive loops call
// the framing their transfer has (Transfer::framing) without asking which one it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/file_list.h"
#include "transfer/receive_rules.h"
#include "transfer/session.h"
#include "transfer/wire.h"

namespace td {

// The answer to a file header.
enum class HeaderAnswer {
    Accepted,    // 6: the blocks follow
    Skipped,     // 5: the other side keeps its copy
    EmptyFile,   // 16: the other side created the empty file
    DiskFull,    // 100
    Cancelled,   // 24, or Esc / F2 in sending the header before any header of the transfer
                 // was accepted
    Aborted,     // Esc / F2 in the wait for the answer, or in sending the header after one was
                 // accepted (the other side waits to be told)
    LinkFailed,  // the other side stopped answering
    KeptPart,    // the other side keeps a part of the file from a transfer that was cut
                 // (kResumeHashAsk or kResumeAsk, extension.h): the transfer's kept_offer
};

// How the names of a record came.
enum class Names {
    Taken,     // a name record that checks out (or none was due)
    Damaged,   // a name record that does not: answered Nak
    Repeated,  // the sender sent its record again: no extension in this transfer
    Dropped,   // something else came: the loop takes it
    Failed,    // the link failed or Esc within the record
};

// What the receiver makes of a block it has taken.
enum class BlockCheck {
    Good,   // written and answered Ack
    Bad,    // answered Nak
    Again,  // the block taken last, sent again because its Ack was lost: Ack, not written again
};

class Framing {
  public:
    virtual ~Framing() = default;

    // ---- The sender ----

    // A header and the answer that decides on it (sent again on any other answer).
    virtual HeaderAnswer send_file_header(Transfer& t, const FileEntry& entry,
                                          const std::string& real_name) const = 0;
    // A directory record (65 bytes, `record`) until it is made; false when refused, aborted or
    // the link failed.
    virtual bool send_directory_record(Transfer& t, DirectoryRecord& record,
                                       const std::string& real_names) const = 0;
    // The header was answered KeptPart: the part the other side keeps is compared with the
    // start of the open file, and the blocks go on after it or from the start (the file's
    // check seeded in `file_crc`). `scratch` holds a block. The result is send_file_header's,
    // Accepted once the other side has taken the decision.
    virtual HeaderAnswer settle_kept_part(Transfer& t, int handle, const FileEntry& entry,
                                          const std::string& real_name, uint8_t* scratch,
                                          uint32_t& file_crc) const = 0;
    // Writes the check of block `number` (`length` bytes of `data`) into `check` and returns its
    // size; the whole file's check goes on in `file_crc`.
    virtual int put_block_check(uint32_t number, const uint8_t* data, uint16_t length,
                                uint8_t* check, uint32_t& file_crc) const = 0;
    // Frames the block in `data` compressed into t.packed (ShortBlock, the code, the lead, the
    // bytes, room for the check; compressed_block.h); false, and t.packed empty, when it goes
    // raw.
    virtual bool pack_block(Transfer& t, const uint8_t* data) const = 0;
    // The block in `data` (t.block_length bytes) was answered Ack.
    virtual void block_acked(Transfer& t, const uint8_t* data) const = 0;
    // After a block's answer (`nak`: one that sends it again): the size the blocks change to from
    // here on, or 0 to keep theirs.
    virtual uint16_t next_block_size(Transfer& t, bool nak) const = 0;
    // Tells the other side that the blocks are of `size` from the next on (its answer follows, as
    // a block's); a result as send_block's.
    virtual int send_resize(uint16_t size) const = 0;
    // Whether blocks are numbered: an answer lost on the line (none within the stall time, or one
    // that makes no sense) is met by sending the block again.
    virtual bool numbered_blocks() const = 0;
    // After a file's EndOfFile: whether the other side has kept the file (the whole file's check).
    virtual bool file_kept(uint32_t file_crc) const = 0;

    // ---- The receiver ----

    // The names that follow a record just received (`base`, a FileHeader or a DirectoryRecord
    // by `code`): the sender's own names when names are agreed, else empty.
    virtual Names names_of_record(Transfer& t, void* base, size_t base_size, ControlCode code,
                                  size_t limit, std::string* names) const = 0;
    // What follows a header that is refused after the operator's Esc, taken whatever it holds.
    virtual Names names_of_refused_header(Transfer& t) const = 0;
    // After a header's names: the smaller blocks its sender asked for, agreed before anything
    // counts in blocks, and the streamed blocks it offered: Done (also when nothing was asked),
    // Lost (Esc, F2 or a failed link), or Dropped (the sender sent something else, which the
    // loop takes next).
    enum class Asked { Done, Lost, Dropped };
    virtual Asked take_asked_block_size(Transfer& t) const = 0;
    // The part kept of a cut copy of the file `source` names (its size, time and date): whether
    // the file is written into such a part, and the length of it that can be offered in `kept`.
    virtual bool keeps_part(Transfer& t, const KeptSource& source, uint32_t& kept) const = 0;
    // The header of a file that has `kept` bytes of a part: settled with the sender.
    virtual ReceiveEnd settle_kept_part(Transfer& t) const = 0;
    // Whether a header whose name is not to be created is answered Skipped, so that the sender
    // passes over the file and sends the next (a plain peer knows only Cancel for a file that
    // cannot be created).
    virtual bool passes_over_names_not_to_create() const = 0;
    // The size of the check after a block's data.
    virtual int block_check_size() const = 0;
    // The block in t.buffer (t.block_length bytes, its check after it); `intact` false: bad
    // whatever its check says.
    virtual BlockCheck check_block(const Transfer& t, bool intact) const = 0;
    // `count` bytes of the block were written.
    virtual void block_written(Transfer& t, uint32_t count) const = 0;
    // After a file's EndOfFile: what follows it (the whole file's check), whether the file is good.
    virtual bool file_checked(Transfer& t) const = 0;
    // The file was kept or not (when the sender waits to know).
    virtual void file_decided(bool kept) const = 0;
    // Whether compressed blocks are agreed.
    virtual bool compressed_blocks(const Transfer& t) const = 0;
    // A compressed block in t.packed (`length` bytes, then its check): its data decompressed into
    // t.buffer (t.block_length bytes); false when it does not decompress to that.
    virtual bool unpack_block(Transfer& t, size_t length) const = 0;
    // Whether `code`, in the wait for a block, is the framing's own: the sender's change of the
    // block size, or an EndOfFile before the file is whole, which a td sender never sends (a
    // block's code damaged on the line).
    virtual bool takes_code(const Transfer& t, int code) const = 0;
    // Takes such a code (and what follows it) and answers it.
    virtual ReceiveEnd take_code(Transfer& t, ReceiveState& state, int code) const = 0;
};

// The answer a code gives to a header; false for a code that decides nothing.
bool header_answer_of(int code, HeaderAnswer& answer);

// The framing a transfer has now: plain once the other side goes without (or for a plain run),
// the td framing while the extension is offered and once it is agreed.
const Framing& framing_of(const Transfer& t);

// On a serial line: the largest block that takes no more than a moment or two there (0: none
// smaller than the largest block), proposed and answered in every negotiation.
uint16_t line_block_limit();
// Between two tds: the smaller block size the sender asks for, so that a block takes no more
// than a moment or two on the line (on a serial line by its speed; on any, by the rate the
// transfer's blocks have been seen to move at) and an Esc within it takes effect soon; 0 when the
// block size agreed is that small already (also once the ask was answered).
uint16_t line_block_size(const Transfer& t);
// Code 14 and a proposed block size; the other side's answer settles it.
bool propose_block_size(Transfer& t, uint16_t proposal);

}  // namespace td
