// Every value that travels on the link as a code: the one-byte control codes every peer knows,
// and the codes two tds add between them (extension.h, compressed_block.h), with the name a trace
// gives each. Nothing else in the transfer spells a wire value.
#pragma once

#include <bit>
#include <cstdint>

#include "files/file_list.h"

namespace td {

enum class ControlCode : uint8_t {
    Wake = 0,
    Block = 1,
    Directory = 3,
    Skipped = 5,
    Ack = 6,
    Negotiate = 14,
    ShortBlock = 15,
    EmptyFile = 16,
    EndOfFile = 17,
    EndOfTransfer = 18,
    Nak = 21,
    Cancel = 24,
    DiskFull = 100,
    Header = 101,
};

// ---- The records ----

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

inline constexpr uint16_t kMinBlockSize = 512;
inline constexpr uint16_t kLargestBlockSize = 64512;  // 63 KiB: the largest multiple of 1,024
                                                      // that the free-memory rule can give
// The transfer buffer is this much longer than max_block_size (one block and its checksum fit).
inline constexpr int kBufferSlack = 16;

// ---- Between two tds only ----

inline constexpr uint8_t kExtensionVersion = 1;
// Byte 23 of a FileHeader that offers the extension.
inline constexpr uint8_t kHeaderOffer = 0xD0 | kExtensionVersion;
// The answer to an offer: | the receiver's capabilities (low four bits).
inline constexpr uint8_t kOfferAnswer = 0xC0;
// The first byte of a name record.
inline constexpr uint8_t kRecordMarker = 0xE1;
// The resume of a cut file (receiver: the ask, with 8 bytes; sender: its decision, alone).
inline constexpr uint8_t kResumeAsk = 0xE2;
inline constexpr uint8_t kResumeFrom = 0xE3;
inline constexpr uint8_t kStartOver = 0xE4;
// The receiver's ask to resume with the part's SHA-256 as well (40 bytes), made only to a sender
// whose name records carry kHashedResume.
inline constexpr uint8_t kResumeHashAsk = 0xE6;
// The receiver's answer to a header that asked for smaller blocks: a Negotiate first.
inline constexpr uint8_t kBlockSizeAsk = 0xE5;
// A compressed block in place of code 1 and its data.
inline constexpr uint8_t kCompressedBlock = 0xE7;
// In a name record's capabilities byte: the sender asks for a block size fit for its line.
inline constexpr uint8_t kAskBlockSize = 0x80;
// In a name record's capabilities byte: the sender takes kResumeHashAsk.
inline constexpr uint8_t kHashedResume = 0x40;
// In a file header's name record: the sender's line can stream the data of a block (extension.h).
inline constexpr uint8_t kStreamOffer = 0x20;
// The receiver's answer to that offer, before the header's own answer; the sender says it back.
inline constexpr uint8_t kStreamAgree = 0xE8;
// In a file header's name record: the sender offers the capabilities added since those of the
// answer to the offer (the later ones, below), until the receiver has answered (extension.h).
inline constexpr uint8_t kLaterOffer = 0x10;
// The receiver's answer to that offer, after kStreamAgree's: this code, then its own later
// capabilities and their complement; the sender says the code back.
inline constexpr uint8_t kLaterAgree = 0xE9;
// The later capabilities: compressed blocks against the file's blocks before (with compression
// agreed), and the block size changed within a file (kBlockResize).
inline constexpr uint8_t kLaterContext = 0x01;
inline constexpr uint8_t kLaterSizes = 0x02;
// From a sender with kLaterSizes agreed, in the wait for a block: the size of the blocks from the
// next one on (16 bits and their complement), answered Ack when taken, Nak when not.
inline constexpr uint8_t kBlockResize = 0xEA;

struct WireCode {
    int code;
    const char* name;
};
inline constexpr WireCode kWireCodes[] = {
    {0, "Wake"},
    {1, "Block"},
    {3, "Directory"},
    {5, "Skipped"},
    {6, "Ack"},
    {14, "Negotiate"},
    {15, "ShortBlock"},
    {16, "EmptyFile"},
    {17, "EndOfFile"},
    {18, "EndOfTransfer"},
    {21, "Nak"},
    {24, "Cancel"},
    {100, "DiskFull"},
    {101, "Header"},
    {kCompressedBlock, "td to td: compressed block"},
    {kResumeAsk, "td to td: a part of the file is kept"},
    {kResumeHashAsk, "td to td: a part of the file is kept (with its SHA-256)"},
    {kResumeFrom, "td to td: resume from the kept part"},
    {kStartOver, "td to td: start over"},
    {kBlockSizeAsk, "td to td: propose the smaller blocks first"},
    {kStreamAgree, "td to td: blocks stream"},
    {kLaterAgree, "td to td: later capabilities"},
    {kBlockResize, "td to td: the blocks change size"},
};

// Whether a code is the answer to an offer (kOfferAnswer | capabilities).
constexpr bool is_offer_answer(int code) {
    return code >= 0 && (code & 0xF0) == kOfferAnswer;
}

// The name of a code received or sent, "unrecognised" for any other byte.
constexpr const char* wire_code_name(int code) {
    for (const WireCode& c : kWireCodes) {
        if (c.code == code) return c.name;
    }
    if (is_offer_answer(code)) return "td to td: offer taken";
    return "unrecognised";
}

constexpr int code_value(ControlCode code) {
    return static_cast<int>(code);
}

}  // namespace td
