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
#include "pc/line.h"
#include "transfer/framing.h"
#include "transfer/outcome.h"
#include "transfer/session.h"
#include "transfer/wire.h"

namespace td {

// What a code operation gives instead of a byte.
inline constexpr int kCodeAborted = -1;  // Esc or F2
inline constexpr int kLinkFailed = -2;   // the other side stopped within the byte
inline constexpr int kNoCode = -3;       // nothing began within the time (receive_code_within)

// Works out the transfer's max_block_size from the free memory (k = F / 1,024, one less when the
// remainder is under 256, at most 63) and sets block_size and block_length to it. False when
// there is no memory for a buffer (k below 0). The buffer to allocate is max_block_size + 16
// bytes.
bool work_out_block_sizes(Transfer& t);
// work_out_block_sizes, and the transfer's buffer; false when either fails.
bool allocate_buffer(Transfer& t);

// The length of a short block announced by code 15: the smaller of block_size and what the file
// still lacks (0 when more than its size has arrived).
uint16_t short_block_length(const Transfer& t, uint32_t file_size, uint32_t received);

// Who hears every code and block on the link, and the start and end of every transfer (the
// trace of --trace).
class LinkListener {
  public:
    virtual ~LinkListener() = default;
    virtual void code_sent(int code, int result) = 0;
    virtual void code_received(int result) = 0;
    virtual void block_sent(const uint8_t* bytes, int n, int result) = 0;
    virtual void block_received(const uint8_t* bytes, int n, int result, uint8_t sum) = 0;
    virtual void transfer_begun(bool sending) = 0;
    virtual void transfer_ended(TransferOutcome outcome) = 0;
    // A block whose data streamed (stream_blocks.h): `n` of its `whole` bytes went or came, the
    // lead of a sent one through the handshake. Sent: `result` as send_streamed's; received:
    // kLinkDone (fewer than `whole` when the stream stopped short), kLinkAborted for the
    // operator's Esc, kLinkStalled for a lost link.
    virtual void block_streamed_out(const uint8_t* bytes, int n, int /*whole*/, int result) {
        block_sent(bytes, n, result > kLinkDone ? kLinkDone : result);
    }
    virtual void block_streamed_in(const uint8_t* bytes, int n, int /*whole*/, int result) {
        block_received(bytes, n, result, 0);
    }
};
// null: nobody listens.
void set_link_listener(LinkListener* listener);
LinkListener* link_listener();

// The link as the transfer sees it: the bytes and blocks of the driver in use, whether the other
// side has begun a byte or calls, whether its port is gone, and the clock of the transfer's own
// waits. The cable port of the settings is one; tests put a peer of their own in its place.
class LinkPort {
  public:
    virtual ~LinkPort() = default;
    // Results as the drivers give them (link/serial.h, link/parallel.h); the block operations
    // leave last_block_sum.
    virtual int send_byte(uint8_t byte) = 0;
    virtual int receive_byte() = 0;
    virtual int send_block(const uint8_t* bytes, int n) = 0;
    virtual int receive_block(uint8_t* bytes, int n) = 0;
    // The other side has begun a byte (the first step of its handshake is on the line); it calls.
    virtual bool byte_begun() = 0;
    virtual bool calling() = 0;
    // Its port can no longer carry the link (link/wait.h).
    virtual bool gone() = 0;
    // Milliseconds of the transfer's waits.
    virtual int64_t now_ms() = 0;
    // Between two looks at the line in a wait: `us` microseconds, or none (a look again at once,
    // the host's tick between).
    virtual void pause(int64_t us) = 0;
    // The line's stream (pc/line.h), where it has one: the bytes of a block paced by the line's
    // flow control instead of a handshake each. Deadlines on the clock of now_ms. Without a
    // stream: can_stream false, enter fails, and nothing moves.
    virtual bool can_stream() { return false; }
    virtual bool stream_enter() { return false; }
    virtual size_t stream_write(const uint8_t* /*bytes*/, size_t /*n*/, int64_t /*until_ms*/,
                                StreamEnd* end) {
        *end = StreamEnd::Lost;
        return 0;
    }
    virtual size_t stream_read(uint8_t* /*bytes*/, size_t /*want*/, int64_t /*until_ms*/,
                               StreamEnd* end) {
        *end = StreamEnd::Lost;
        return 0;
    }
    virtual void stream_leave() {}
};
// The link in use; `port` null: the cable port of the settings again.
void set_link_port(LinkPort* port);
LinkPort& link_port();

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
// A data block's operation in pieces small enough that its progress shows at least every second
// on a slow line (the transfer's events hear of the data bytes gone after each piece but the
// last); on the line and to the listener it is the one block operation. `lead` bytes in front of
// the data are codes, not file data. Results as send_block and receive_block; the receive leaves
// in last_block_sum the sum of all bytes but the last.
int send_block_shown(Transfer& t, const uint8_t* bytes, int n, int lead);
int receive_block_shown(Transfer& t, uint8_t* bytes, int n);
// The other side calls.
bool remote_calling();

// With the extension agreed (extension.h) a name record with `real_name` follows the header;
// while it is not yet decided, the header offers it.
HeaderAnswer send_file_header(Transfer& t, const FileEntry& entry, const char* real_name = nullptr);
int receive_file_header(FileHeader* header);
// Sends the first 65 bytes of `path` (bytes after its NUL are sent as 0, or carry the offer of
// the extension); `real_names` as for send_file_header.
bool send_directory_record(Transfer& t, const char* path, const char* real_names = nullptr);
int receive_directory_record(DirectoryRecord* record);

bool negotiate_block_size(Transfer& t);
int answer_block_size(Transfer& t);

}  // namespace td
