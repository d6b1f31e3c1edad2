// The link control layer: the one-byte control codes and the records that travel on the link,
// the choice of driver (serial, or parallel IBM / Quadram), opening and draining the link, the
// operator's abort keys between operations, and the small exchanges of one record and its
// answer, with the rule by which both sides settle the size of a data block.
//
// Results (every operation the send and receive loops call):
//   send_code                1 sent; kCodeAborted Esc or F2; kLinkFailed (the other side
//                            stopped in the middle of the byte and stayed silent for the stall
//                            time)
//   receive_code             the byte 0-255; kCodeAborted; kLinkFailed (as above)
//   receive_code_within      as receive_code, or kNoCode when no byte began within the time
//   send_block, receive_block,
//   receive_file_header,
//   receive_directory_record a LinkResult (link/wait.h): kLinkDone; kLinkStalled (silent other
//                            side within the block); kLinkAborted (Esc or F2, seen by the block
//                            waits every few milliseconds)
//   send_file_header         a HeaderAnswer (below)
//   send_directory_record    true made (6); false refused, aborted or link failed
//   negotiate_block_size     true agreed; false not (refused size, abort or link failure)
//   answer_block_size        a LinkResult
// Every failure of the link (kLinkFailed from a code, kLinkStalled from a block) also sets
// link_failed (link/wait.h), which open_link clears; a port that is gone (not installed, or its
// connection closed) fails at once. The waits for a call and for the first byte of a code keep no
// time limit: only Esc or F2 end them.
#pragma once

#include <bit>
#include <cstdint>

#include "files/file_list.h"
#include "link/wait.h"
#include "transfer/wire.h"

namespace td {

static_assert(std::endian::native == std::endian::little, "link records are little-endian");

// The first 24 bytes of the sender's FileEntry.
struct FileHeader {
    uint8_t attribute;
    uint16_t time;
    uint16_t date;
    uint32_t size;
    char name[13];  // NUL-terminated as sent; a receiver must check that before using it
    uint8_t mark;
    uint8_t reserved;
} __attribute__((packed));
static_assert(sizeof(FileHeader) == kFileHeaderSize);

inline constexpr int kDirectoryRecordSize = 65;
// A NUL-terminated DOS path ("C:\DIR\SUB", "C:\" for a root); bytes after the NUL mean nothing.
struct DirectoryRecord {
    char path[kDirectoryRecordSize];
};

// What a code operation gives instead of a byte.
inline constexpr int kCodeAborted = -1;  // Esc or F2
inline constexpr int kLinkFailed = -2;   // the other side stopped within the byte
inline constexpr int kNoCode = -3;       // nothing began within the time (receive_code_within)
inline constexpr uint16_t kMinBlockSize = 512;
inline constexpr uint16_t kLargestBlockSize = 64512;  // 63 KiB: the largest multiple of 1,024
                                                      // that the free-memory rule can give
// The transfer buffer is this much longer than max_block_size (one block and its checksum fit).
inline constexpr int kBufferSlack = 16;

extern uint16_t max_block_size;
extern uint16_t block_size;
extern uint16_t block_length;
extern bool header_accepted;

// Works out max_block_size from the free memory (k = F / 1,024, one less when the remainder is
// under 256, at most 63) and sets block_size and block_length to it. False when there is no
// memory for a buffer (k below 0). The buffer to allocate is max_block_size + 16 bytes.
bool work_out_block_sizes();

// The length of a short block announced by code 15: the smaller of block_size and what the file
// still lacks (0 when more than its size has arrived).
uint16_t short_block_length(uint32_t file_size, uint32_t received);

void open_link();
// Takes and throws away the bytes the other side has begun to send, while it calls; returns at
// once when nothing is on the line.
void drain_link();
// Takes and throws away whatever the other side sends until the line has been quiet for a
// moment, also when nothing is on the line yet: the other side spoke a moment ago, and an answer or
// the rest of a record may be on its way. Used where a transfer ends while the other side may still
// be speaking, so the Cancel that may follow does not cross its bytes, and what it still sends is
// not taken for a new call. Esc or F2 ends the wait.
void drain_link_until_quiet();
// Esc or F2 typed (macro playback ended).
bool operator_abort();

int send_code(ControlCode c);
int send_code(int c);
int receive_code();
// A code that has to begin within `ms`: the answer a transfer still waits for after the operator's
// Esc, from an other side that may have gone.
int receive_code_within(int64_t ms);
int send_block(const void* buffer, int n);
int receive_block(void* buffer, int n);
// The other side calls.
bool remote_calling();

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
                 // (kResumeAsk, extension.h): kept_offer
};

// The part a KeptPart answer offers: its length and CRC-32, as the answer gave them.
struct KeptOffer {
    uint32_t length;
    uint32_t crc;
};
extern KeptOffer kept_offer;

// With the extension agreed (extension.h) a name record with `real_name` follows the header;
// while it is not yet decided, the header offers it.
HeaderAnswer send_file_header(const FileEntry& entry, const char* real_name = nullptr);
int receive_file_header(FileHeader* header);
// Sends the first 65 bytes of `path` (bytes after its NUL are sent as 0, or carry the offer of
// the extension); `real_names` as for send_file_header.
bool send_directory_record(const char* path, const char* real_names = nullptr);
int receive_directory_record(DirectoryRecord* record);

bool negotiate_block_size();
int answer_block_size();

// Puts the block sizes, header_accepted and any agreement with another td back to their start
// (tests).
void reset_link_control();

}  // namespace td
