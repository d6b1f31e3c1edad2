// What two tds agree on for one transfer, on top of the codes and records every peer knows: the
// real (host) names of files and directories, and CRC-32 checks of every record, every block and
// every whole file.
//
// The offer rides in bytes a peer that knows nothing of it ignores: byte 23 of a FileHeader
// (kHeaderOffer) or, when the path leaves room, the bytes after the NUL of a DirectoryRecord
// ("TDX", version, capabilities at kRecordOfferAt). A td receiver answers the offer with
// kOfferAnswer | its capabilities, a code no peer otherwise sends. The sender then sends its name
// record (below) and waits for the usual answer. A sender that does not know the answer sends the
// same record again (its rule for any unknown answer): the receiver, seeing the record's code
// again, goes on without the extension for the rest of the transfer. A receiver that does not
// know the offer answers as always, and the sender goes on without it.
//
// Once agreed, for the rest of the transfer:
//  - every FileHeader and DirectoryRecord is followed by a name record: kRecordMarker, the agreed
//    capabilities, a 16-bit length and its complement, the names (a file's host name; a directory's
//    host names from the root down, separated by '/'), and the CRC-32 of the 24- or 65-byte record
//    and all of the name record before it. A record that fails its check is answered Nak and sent
//    again;
//  - a data block ends with the CRC-32 of its number in the file (32 bits, from 0) and its data,
//    four bytes in place of the 8-bit sum (a Nak and a repeat as before; a repeated block that was
//    taken already, its Ack lost, is answered Ack and not written twice);
//  - an EndOfFile after data is followed by the CRC-32 of the whole file, answered Ack when the
//    file was kept, Nak when it failed the check (or could not take its place) and was deleted;
//  - with kCapCompress on both sides, a data block that compresses smaller goes as a compressed
//    block (compressed_block.h) in place of code 1 and its data; others go as before.
//  - with kCapResume, a receiver that keeps the part of a cut copy of the file (same name, size,
//    date and time) answers its header kResumeHashAsk, the part's length (32 bits, whole blocks
//    of the agreed size), the CRC-32 of that part and its SHA-256 (32 bytes). The sender
//    compares both with those of as many of its own first bytes and says kResumeFrom (the blocks
//    then go from the first one after the part, numbered on from it) or kStartOver (the receiver
//    empties the part). The receiver answers that with Ack, or Nak when it took something else
//    (the header then goes again). The whole-file CRC-32 still covers all of the file. A
//    receiver asks only a sender whose name record says it takes that ask (kHashedResume in its
//    capabilities byte). The ask of earlier tds, kResumeAsk with the length and CRC-32 alone, is
//    answered kStartOver: a CRC-32 is easily matched by other bytes.
//  - a sender on a slow line wants blocks that take no more than a moment or two on it, so that
//    an Esc (which waits for the block under way) takes effect soon: it sets kAskBlockSize in
//    the capabilities byte of its name records (a receiver that does not know it takes no notice:
//    the agreed capabilities are the low four bits). A receiver that knows it answers the header
//    first with kBlockSizeAsk and takes a Negotiate as between files; the sender proposes its
//    smaller size, and then the header's usual answer follows, the kept part of a cut file
//    counted in whole blocks of the new size. Once agreed, the sender no longer asks.
//  - a sender whose line can stream (a serial line paced by its own flow control, pc/line.h)
//    sets kStreamOffer in the capabilities byte of a file header's name record until the stream
//    is agreed. A receiver whose line can stream too answers the header first with kStreamAgree
//    (after the block size's ask, if any); the sender says kStreamAgree back, and the header's
//    usual answer follows. From then on, for the rest of the transfer, the data and check of
//    every block (after its lead: the codes and a compressed block's lead, which keep the
//    handshake) go as a stream, and both sides are back to the handshake before the answer. A
//    stream cut short (an Esc, a lost byte, a silent moment) fails the block's CRC-32: it is
//    answered Nak (Cancel after the receiver's Esc) and sent again.
//  - the capabilities added later (the answer to the offer has room for no more) are offered by
//    kLaterOffer in the capabilities byte of a file header's name record, until answered. A
//    receiver that knows it answers the header first with kLaterAgree (after kStreamAgree, if
//    any), its own later capabilities and their complement; the sender says kLaterAgree back, and
//    the header's usual answer follows. Both sides then have what both have. The receiver takes
//    what it offered from its answer on, whether or not the sender takes the answer: each is
//    such that a receiver that has it and a sender that does not still understand each other.
//  - with kLaterContext (and compression) agreed, a compressed block (the same code, lead and
//    check) is compressed against the blocks of its file before it (pc/block_codec.h,
//    BlockContext): those the sender has had an Ack for, which are those the receiver found good
//    and answered Ack. Each side starts with nothing at each header, and settles a block, raw or
//    compressed, only then; so a block that was Nak'd goes again as it was, and one sent again
//    because its Ack was lost is compressed against the file's blocks before it, which the
//    receiver still has as they were before it settled that block. A receiver that finds a
//    block's check failing against its context tries that one; a block that passes neither is
//    answered Nak, as any damaged block. (A block compressed alone decompresses the same against
//    any context.)
//  - with kLaterSizes agreed, the sender may change the size of the blocks within a file: between
//    two blocks it sends kBlockResize, the new size (kMinBlockSize up to the size agreed by the
//    last Negotiate) and its complement, and the receiver answers Ack (the blocks are of that
//    size from the next on, a short one the smaller of it and what the file still lacks) or Nak
//    (not taken). The sender sends it again until it has the Ack (the same size taken twice
//    changes nothing), and only then a block of the new size. Block numbers count blocks of
//    whatever size; a kept part is offered in whole blocks of the size in force. A sender
//    halves its blocks after a Nak (to kMinBlockSize) and doubles them back after 16 blocks in a
//    row that went clean.
// All words little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "transfer/wire.h"

namespace td {

// What this run of td does without: `extension` is --plain (it neither offers nor
// answers an offer); the others make it behave as a td without a capability (tests, benchmarks):
// one built without block compression, one that compresses each block alone (without
// kLaterContext), one whose blocks keep their size within a file (without kLaterSizes), one whose
// line cannot stream (its blocks handshaken byte by byte).
struct Lacks {
    bool extension = false;
    bool codec = false;
    bool context = false;
    bool sizes = false;
    bool stream = false;
};
extern Lacks td_lacks;

enum class Extension : uint8_t {
    Off,   // plain for the rest of this transfer
    Open,  // not decided yet: the next record offers (sender) or may carry an offer (receiver)
    On,    // agreed
};
inline constexpr uint8_t kCapNames = 0x01;     // real names in the name records
inline constexpr uint8_t kCapCrc = 0x02;       // CRC-32 of records, blocks and files
inline constexpr uint8_t kCapResume = 0x04;    // the part of a cut file is kept and resumed
inline constexpr uint8_t kCapCompress = 0x08;  // compressed blocks (compressed_block.h)
inline constexpr uint8_t kOwnCaps = kCapNames | kCapCrc | kCapResume;

// The later capabilities this td has, with compression agreed or not.
uint8_t own_later(bool compression);
// Whether this td's line can stream blocks (LinkPort::can_stream), unless it does without.
bool line_streams();
// What this td offers and answers with: kOwnCaps, and kCapCompress where it can compress.
uint8_t own_caps();

inline constexpr int kResumeAskSize = 8;  // the part's length, then its CRC-32
inline constexpr int kResumeHashAskSize = kResumeAskSize + 32;  // and the part's SHA-256
inline constexpr int kRecordOfferAt = 60;  // "TDX", version, capabilities: offsets 60-64
inline constexpr int kRecordOfferSize = 5;
inline constexpr size_t kMaxRealName = 255;
// The longest names of a directory record: more than the 32 levels a 65-byte path holds.
inline constexpr size_t kMaxRealPath = 32 * (kMaxRealName + 1);
// Marker, capabilities, length and its complement before the names; the CRC after them.
inline constexpr int kNameRecordLead = 6;
inline constexpr int kCrcSize = 4;

// Takes --plain; false for any other argument.
bool extension_option(const char* arg);

// Where one transfer stands with the extension. A new transfer begins Open, or Off for a plain
// run.
struct Agreement {
    Extension state = td_lacks.extension ? Extension::Off : Extension::Open;
    uint8_t caps = 0;      // the capabilities both sides have, once On
    bool stream = false;   // blocks stream (kStreamAgree exchanged)
    uint8_t later = 0;     // the later capabilities both sides have (kLaterAgree)
    bool later_answered = false;  // kLaterAgree exchanged

    bool on() const { return state == Extension::On; }
    bool open() const { return state == Extension::Open; }
    // Whether both sides have agreed on compressed blocks, on resuming cut files, on real names.
    bool compression() const { return on() && (caps & kCapCompress) != 0; }
    bool resume() const { return on() && (caps & kCapResume) != 0; }
    bool names() const { return on() && (caps & kCapNames) != 0; }
    bool streams() const { return on() && stream; }
    bool contexts() const { return compression() && (later & kLaterContext) != 0; }
    bool resizes() const { return on() && (later & kLaterSizes) != 0; }
    // After an answer to an offer: On with the capabilities both have.
    void agree(int answer);
    // The other side goes without: Off for the rest of the transfer.
    void refuse() { state = Extension::Off; }
};

// The single-byte answer of this side to an offer.
uint8_t offer_answer();

// The offer in a directory record's bytes after its NUL; false when the path leaves no room.
bool put_record_offer(char* record, size_t size);
bool has_record_offer(const char* record, size_t size);

// The name record that follows `base` (the 24- or 65-byte record, as sent): the bytes to send,
// with kAskBlockSize among the capabilities when `ask_block_size`, kStreamOffer when
// `offer_stream`, kLaterOffer when `offer_later`, and kHashedResume where this td can check a
// kept part.
std::string name_record(const Agreement& agreement, const void* base, size_t base_size,
                        const std::string& names, bool ask_block_size, bool offer_stream = false,
                        bool offer_later = false);
// The length the lead of a name record announces, or -1 when the lead is not one (wrong marker,
// or longer than `limit`).
int name_record_length(const uint8_t* lead, size_t limit);
// Whether the rest of a name record (`names` of the announced length, then the CRC) checks out
// against its base record and lead.
bool name_record_valid(const void* base, size_t base_size, const uint8_t* lead, const uint8_t* rest,
                       size_t names_length);

// The check word of data block `number` of a file.
uint32_t block_crc(uint32_t number, const uint8_t* data, size_t n);

void put_word32(uint8_t* out, uint32_t value);
uint32_t word32(const uint8_t* in);

// Whether a host name received is one to create: 1-255 bytes of valid UTF-8, no '/', no NUL, no
// control character (C0, DEL or C1), no bidirectional override or isolate, not "." or "..", not
// a name td keeps for itself (resume.h, reserved_host_name).
bool valid_real_name(const std::string& name);

}  // namespace td
