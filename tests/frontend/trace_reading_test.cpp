// The trace reads a td-to-td conversation by the framing the two sides agreed: name records,
// blocks with their CRC-32 (a good block good, a damaged one bad, one sent again after its Ack
// was lost told apart), compressed blocks, the whole file's check, the kept part of a cut file and
// the ask for smaller blocks. The listener is fed the link's calls as the loops make them.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/trace.h"
#include "pc/block_codec.h"
#include "support/td_process.h"
#include "transfer/compressed_block.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"
#include "transfer/link_control.h"

namespace td {
namespace {

using Bytes = std::vector<uint8_t>;

// The block size the conversations settle on at first. A file of 1324 bytes is thus one full block
// and a short one of 300.
constexpr uint16_t kSize = 1024;

// One side of a conversation, told to the listener as the link layer tells it.
struct Side {
    // Bound when the Side is built, so a trace must already be running: traced() builds it after
    // trace_start().
    LinkListener& l = *link_listener();
    void in_code(int c) { l.code_received(c); }
    // A code sent has no call of its own here: it is told as a block of one byte.
    void out_code(int c) {
        const auto b = static_cast<uint8_t>(c);
        l.block_sent(&b, 1, 1);
    }
    // The listener also gets the 8-bit sum of all bytes but the last: 3 for {1, 2, 3}. The
    // condition i + 1 < size keeps an empty block out of the loop, where size - 1 would wrap
    // round.
    void in(const Bytes& b) {
        uint8_t sum = 0;
        for (size_t i = 0; i + 1 < b.size(); ++i)
            sum = static_cast<uint8_t>(sum + b[i]);
        l.block_received(b.data(), static_cast<int>(b.size()), 1, sum);
    }
    void out(const Bytes& b) { l.block_sent(b.data(), static_cast<int>(b.size()), 1); }
};

// Low byte first: 1024 becomes 00 04.
Bytes word16(uint16_t w) {
    return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
}

Bytes word32_of(uint32_t w) {
    Bytes out(4);
    put_word32(out.data(), w);
    return out;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Repeatable bytes that differ by seed. Modulo 256, i * 7 alone repeats every 256 bytes; the i >>
// 5 term breaks that: with seed 1, byte 0 is 1 and byte 256 is 1 + 0 + 8 = 9.
Bytes data_of(size_t n, uint8_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 5));
    return out;
}

// Fields not set here are zero. A name too long for its field is cut and still ends in a NUL; the
// offer travels in the reserved field.
FileHeader header_of(const char* name, uint32_t size, bool offer) {
    FileHeader h{};
    h.attribute = 0x20;
    h.size = size;
    std::snprintf(h.name, sizeof h.name, "%s", name);
    if (offer) h.reserved = kHeaderOffer;
    return h;
}

// Copies the header as it lies in memory, so the struct's layout must be the layout on the line
// for the first kFileHeaderSize bytes.
Bytes bytes_of(const FileHeader& h) {
    const auto* p = reinterpret_cast<const uint8_t*>(&h);
    return Bytes(p, p + kFileHeaderSize);
}

Bytes name_record_of(const FileHeader& h, const std::string& names) {
    Agreement a;
    a.state = Extension::On;
    a.caps = kCapNames | kCapCrc | kCapResume | kCapCompress;
    const std::string r = name_record(a, &h, kFileHeaderSize, names, false);
    return Bytes(r.begin(), r.end());
}

// A raw data block with the check of block `number`.
Bytes checked(const Bytes& data, uint32_t number) {
    // The number goes into the CRC with the data, so the same bytes checked as another block would
    // not pass. Callers must give the block's place in the file, counted from 0.
    return cat(data, word32_of(block_crc(number, data.data(), data.size())));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

::testing::AssertionResult in_order(const std::string& trace,
                                    const std::vector<std::string>& expected) {
    // Index of the first pattern still to be met. A line can meet one pattern at most, and lines
    // that do not match it are passed over, so the patterns must appear in order but not next to
    // each other.
    size_t next = 0;
    for (const std::string& l : lines_of(trace)) {
        if (next < expected.size() && std::regex_search(l, std::regex(expected[next]))) ++next;
    }
    if (next == expected.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no line for " << expected[next] << " in\n" << trace;
}

int count_of(const std::string& trace, const std::string& pattern) {
    int n = 0;
    for (const std::string& l : lines_of(trace))
        n += std::regex_search(l, std::regex(pattern)) ? 1 : 0;
    return n;
}

// Runs `conversation` with a trace written, and returns the trace.
template <typename F>
std::string traced(F conversation) {
    const std::string dir = test::make_temp_directory("trace-reading");
    const std::string path = dir + "/trace";
    EXPECT_TRUE(trace_option(("--trace=" + path).c_str()));
    EXPECT_EQ(0, trace_start());
    {
        // The scope ends the Side before trace_stop(), as it holds a reference to the trace's
        // listener.
        Side side;
        // An ASSERT that fails inside the conversation returns from that lambda only, so the trace
        // is still stopped and its directory removed.
        conversation(side);
    }
    trace_stop();
    trace_option("--trace=");
    const std::string text = test::read_file(path);
    std::remove(path.c_str());
    test::remove_tree(dir);
    return text;
}

TEST(TraceReading, TdReceiverReadsTheAgreedFraming) {
    const Bytes a0 = data_of(kSize, 1);
    const Bytes a1(300, 'a');  // the short last block, compressible
    const bool compress = block_codec_available();
    const Bytes b0 = data_of(kSize, 2);
    const Bytes b1 = data_of(kSize, 3);
    const Bytes c = data_of(3 * kSize, 4);
    const std::string trace = traced([&](Side& s) {
        s.l.transfer_begun(false);
        s.in_code(0);
        s.in_code(14);
        s.in(word16(kSize));
        s.out(word16(kSize));
        // A file that offers, its name record after the answer (its marker comes as a code).
        const FileHeader a = header_of("A.BIN", kSize + 300, true);
        const Bytes record_a = name_record_of(a, "Long Name.bin");
        s.in_code(101);
        s.in(bytes_of(a));
        s.out_code(kOfferAnswer | kOwnCaps | kCapCompress);
        // The record's first byte is its marker. While the extension is only offered it arrives as
        // a code, so the lead follows without it, and then the names with their CRC.
        s.in_code(kRecordMarker);
        s.in(Bytes(record_a.begin() + 1, record_a.begin() + kNameRecordLead));
        s.in(Bytes(record_a.begin() + kNameRecordLead, record_a.end()));
        s.out_code(6);
        s.in_code(1);
        s.in(checked(a0, 0));
        s.out_code(6);
        s.in_code(15);
        if (compress) {
            Bytes packed(a1.size());
            const size_t n = compress_block(a1.data(), a1.size(), packed.data(), packed.size());
            ASSERT_GT(n, 0u);
            packed.resize(n);
            Bytes lead(kCompressedLead);
            put_compressed_lead(lead.data(), static_cast<uint16_t>(n));
            s.in_code(kCompressedBlock);
            s.in(lead);
            // The check covers the 300 raw bytes as block 1, not the packed ones, so the trace has
            // to decompress before it can call the block good.
            s.in(cat(packed, word32_of(block_crc(1, a1.data(), a1.size()))));
        } else {
            s.in_code(1);
            s.in(checked(a1, 1));
        }
        s.out_code(6);
        s.in_code(17);
        // The file's CRC is carried from block to block: the CRC of a0 is the starting value for
        // a1. It covers raw data without block numbers.
        s.in(word32_of(crc32(a1.data(), a1.size(), crc32(a0.data(), a0.size()))));
        s.out_code(6);
        // With the extension on: a damaged block, then a block whose Ack was lost sent again.
        const FileHeader b = header_of("B.BIN", 2 * kSize, false);
        const Bytes record_b = name_record_of(b, "b.bin");
        s.in_code(101);
        s.in(bytes_of(b));
        // Now that the extension is on, the marker comes in one piece with the lead instead of as
        // a code.
        s.in(Bytes(record_b.begin(), record_b.begin() + kNameRecordLead));
        s.in(Bytes(record_b.begin() + kNameRecordLead, record_b.end()));
        s.out_code(6);
        Bytes damaged = checked(b0, 0);
        // One bit is flipped after the check was made, so the CRC sent is right for the good data
        // and differs from the one the trace works out.
        damaged[100] ^= 0x10;
        s.in_code(1);
        s.in(damaged);
        s.out_code(21);
        s.in_code(1);
        s.in(checked(b0, 0));
        s.out_code(6);
        s.in_code(1);
        // Block 0 a second time after its Ack. The trace must not add it to the file again: the
        // check below is over b0 once, then b1.
        s.in(checked(b0, 0));
        s.out_code(6);
        s.in_code(1);
        s.in(checked(b1, 1));
        s.out_code(6);
        s.in_code(17);
        s.in(word32_of(crc32(b1.data(), b1.size(), crc32(b0.data(), b0.size()))));
        s.out_code(6);
        // A file two blocks of which are kept from a cut transfer: the blocks go on from the third.
        const FileHeader h = header_of("C.BIN", 3 * kSize, false);
        const Bytes record_c = name_record_of(h, "c.bin");
        s.in_code(101);
        s.in(bytes_of(h));
        s.in(Bytes(record_c.begin(), record_c.begin() + kNameRecordLead));
        s.in(Bytes(record_c.begin() + kNameRecordLead, record_c.end()));
        // The ask is the marker, the kept size of 2048, the CRC-32 of those bytes and a SHA-256.
        // The resize fills the hash with AB bytes; the trace shows its start and does not judge
        // it.
        Bytes ask = {kResumeHashAsk};
        ask = cat(ask, word32_of(2 * kSize));
        ask = cat(ask, word32_of(crc32(c.data(), 2 * kSize)));
        ask.resize(1 + kResumeHashAskSize, 0xAB);
        s.out(ask);
        s.in_code(kResumeFrom);
        s.out_code(6);
        s.in_code(1);
        // 2048 / 1024 = 2 blocks are kept, so the first one sent is number 2.
        s.in(checked(Bytes(c.begin() + 2 * kSize, c.end()), 2));
        s.out_code(6);
        s.in_code(17);
        // The CRC is over all 3072 bytes, though the first 2048 never pass the listener. For its
        // own value to agree, the trace must go on from the CRC in the ask.
        s.in(word32_of(crc32(c.data(), c.size())));
        s.out_code(6);
        s.in_code(18);
        s.l.transfer_ended(TransferOutcome::Completed);
    });
    // In the patterns \1 demands that the trace's own CRC equals the one received, and (?!\1) that
    // it differs, as for the damaged block.
    EXPECT_TRUE(in_order(
        trace,
        {"< header A\\.BIN, 1324 bytes", "> (19[2-9]|20[0-7]) td to td: offer taken$",
         "< 225 td to td: name record$",
         "< name record lead: names, CRC-32, resume, compression.*, 13 bytes of names$",
         "< names \"Long Name\\.bin\", CRC-32 [0-9A-F]{8}h: good$",
         "< block: 1024 bytes, block 0, CRC-32 [0-9A-F]{8}h: good$",
         compress ? "< compressed block lead: [0-9]+ bytes for 300$" : "< 1 Block$",
         compress ? "< compressed block: 300 bytes, block 1, CRC-32 [0-9A-F]{8}h: good$"
                  : "< block: 300 bytes, block 1, CRC-32 [0-9A-F]{8}h: good$",
         "< file CRC-32 ([0-9A-F]{8})h, own \\1h: good$",
         "< header B\\.BIN", "< names \"b\\.bin\", CRC-32 [0-9A-F]{8}h: good$",
         "< block: 1024 bytes, block 0, CRC-32 ([0-9A-F]{8})h, own (?!\\1)[0-9A-F]{8}h: bad$",
         "> 21 Nak$", "< block: 1024 bytes, block 0, CRC-32 [0-9A-F]{8}h: good$",
         "< block: 1024 bytes, block 0, CRC-32 [0-9A-F]{8}h: good, the block before again$",
         "< block: 1024 bytes, block 1, CRC-32 [0-9A-F]{8}h: good$",
         "< file CRC-32 ([0-9A-F]{8})h, own \\1h: good$", "< header C\\.BIN",
         "> 230 td to td: a part of the file is kept \\(with its SHA-256\\)$",
         "> kept part: 2048 bytes, CRC-32 [0-9A-F]{8}h, SHA-256 abababab\\.\\.\\.$",
         "< 227 td to td: resume from the kept part$",
         "< block: 1024 bytes, block 2, CRC-32 [0-9A-F]{8}h: good$",
         "< file CRC-32 ([0-9A-F]{8})h, own \\1h: good$", "= end: completed$"}));
    EXPECT_EQ(1, count_of(trace, "bad"));
    EXPECT_EQ(0, count_of(trace, "unrecognised|checksum| bytes$"));
}

TEST(TraceReading, TdSenderReadsTheAgreedFraming) {
    // The blocks are 512 bytes because the size is lowered before any data is sent. The file is 3
    // * 512 + 200 = 1736 bytes.
    const Bytes d0 = data_of(512, 5);
    const Bytes d1(200, 'b');
    const std::string trace = traced([&](Side& s) {
        s.l.transfer_begun(true);
        s.out_code(0);
        s.out_code(14);
        s.out(word16(kSize));
        s.in(word16(kSize));
        const FileHeader h = header_of("D.BIN", 3 * 512 + 200, true);
        s.out_code(101);
        s.out(bytes_of(h));
        s.in_code(kOfferAnswer | kOwnCaps);
        s.out(name_record_of(h, "d.bin"));
        // The receiver asks for the smaller blocks of a slow line first, then for its kept part.
        s.in_code(kBlockSizeAsk);
        s.out_code(14);
        s.out(word16(512));
        s.in(word16(512));
        Bytes ask = cat(word32_of(1024), word32_of(0x12345678));
        ask.resize(kResumeHashAskSize, 0xCD);
        s.in_code(kResumeHashAsk);
        s.in(ask);
        s.out_code(kResumeFrom);
        s.in_code(6);
        // 1024 kept bytes are two blocks of 512, so the next one is number 2. Its code and data go
        // out in one call.
        s.out(cat({1}, checked(d0, 2)));
        s.in_code(6);
        // A lead written by hand: length 9 as 09 00, then its complement FFF6 as F6 FF. The nine
        // bytes and the check of 7 are made up, which works because the trace reports a block sent
        // without decompressing or judging it.
        s.out(cat({15, kCompressedBlock, 9, 0, 0xF6, 0xFF}, cat(Bytes(9, 0x55), word32_of(7))));
        s.in_code(6);
        s.out_code(17);
        s.out(word32_of(0xCAFEF00D));
        s.in_code(6);
        s.out_code(18);
        s.l.transfer_ended(TransferOutcome::Completed);
    });
    EXPECT_TRUE(in_order(
        trace,
        {"> header D\\.BIN, 1736 bytes", "< (19[2-9]|20[0-7]) td to td: offer taken$",
         "> 225 td to td: name record, names, CRC-32, resume.*: \"d\\.bin\", CRC-32 "
         "[0-9A-F]{8}h$",
         "< 229 td to td: propose the smaller blocks first$", "> block size proposed: 512$",
         "< block size answered: 512$",
         "< 230 td to td: a part of the file is kept \\(with its SHA-256\\)$",
         "< kept part: 1024 bytes, CRC-32 12345678h, SHA-256 cdcdcdcd\\.\\.\\.$",
         "> 227 td to td: resume from the kept part$",
         "> 1 Block: 512 bytes, CRC-32 [0-9A-F]{8}h$",
         "> 15 ShortBlock, 231 td to td: compressed block: 9 bytes, CRC-32 00000007h$",
         "> 17 EndOfFile$", "> file CRC-32 CAFEF00Dh$", "= end: completed$"}));
    EXPECT_EQ(0, count_of(trace, "unrecognised|checksum| bytes$"));
}

// Compression against the blocks before, once the later capabilities hold it: the receiver's trace
// decompresses each block as the receiver does, the block before sent again after a lost Ack
// too; a streamed block that stopped short shows how much of it came or went, and why, with no
// check it never had; a change of the block size is read.
TEST(TraceReading, BlocksAgainstTheBlocksBeforeAndStreamsStoppedShort) {
    if (!block_codec_available()) GTEST_SKIP() << "built without libzstd";
    Bytes b0(kSize);
    for (size_t i = 0; i < b0.size(); ++i)
        b0[i] = static_cast<uint8_t>("the cable and the line "[i % 23]);
    Bytes b1 = data_of(kSize, 6);
    // Block 2 is block 0 with one byte changed, so its match lies two blocks back, not in the
    // block just before it.
    Bytes b2 = b0;
    b2[10] = 'X';
    // The sending side's memory of earlier blocks. compress() packs against it and settle() adds a
    // block, so settle() must follow the Ack and come before the next compress(), or the two sides
    // would pack and unpack against different data.
    BlockContext context;
    const auto packed_of = [&context](const Bytes& data, uint32_t number) {
        Bytes packed(data.size());
        const size_t n = context.compress(data.data(), data.size(), packed.data(), packed.size());
        EXPECT_GT(n, 0u);
        packed.resize(n);
        Bytes lead(kCompressedLead);
        put_compressed_lead(lead.data(), static_cast<uint16_t>(n));
        return std::make_pair(lead,
                              cat(packed, word32_of(block_crc(number, data.data(), data.size()))));
    };
    const std::string in = traced([&](Side& s) {
        s.l.transfer_begun(false);
        s.in_code(0);
        s.in_code(14);
        s.in(word16(kSize));
        s.out(word16(kSize));
        const FileHeader h = header_of("E.BIN", 3 * kSize, true);
        Agreement a;
        a.state = Extension::On;
        a.caps = kCapNames | kCapCrc | kCapCompress;
        const std::string r = name_record(a, &h, kFileHeaderSize, "e.bin", false, true, true);
        const Bytes record(r.begin(), r.end());
        s.in_code(101);
        s.in(bytes_of(h));
        s.out_code(kOfferAnswer | kCapNames | kCapCrc | kCapCompress);
        s.in_code(kRecordMarker);
        s.in(Bytes(record.begin() + 1, record.begin() + kNameRecordLead));
        s.in(Bytes(record.begin() + kNameRecordLead, record.end()));
        s.out_code(kLaterAgree);
        // The capability bits go with their complement, so damage to either byte can be seen.
        s.out({kLaterContext | kLaterSizes, static_cast<uint8_t>(~(kLaterContext | kLaterSizes))});
        s.in_code(kLaterAgree);
        s.out_code(6);
        // Blocks 0 and 1, then block 2 (block 0 with a change), sent again after its Ack was lost.
        for (const auto& [data, number] : {std::pair{&b0, 0u}, std::pair{&b1, 1u}}) {
            const auto [lead, rest] = packed_of(*data, number);
            s.in_code(kCompressedBlock);
            s.in(lead);
            s.in(rest);
            s.out_code(6);
            context.settle(data->data(), data->size());
        }
        const auto [lead, rest] = packed_of(b2, 2);
        // Packed once and sent twice with no settle() between. The trace must unpack the second
        // copy against blocks 0 and 1 again, although it has already read block 2.
        for (int i = 0; i < 2; ++i) {
            s.in_code(kCompressedBlock);
            s.in(lead);
            s.in(rest);
            s.out_code(6);
        }
        // The next file's first block stops short in its stream.
        const FileHeader g = header_of("G.BIN", kSize, false);
        s.in_code(101);
        s.in(bytes_of(g));
        Bytes resize(kCompressedLead);
        put_compressed_lead(resize.data(), 512);
        s.in_code(kBlockResize);
        s.in(resize);
        s.out_code(6);
        s.in_code(1);
        // 512 data bytes and 4 of CRC make 516, of which 500 arrive. The CRC never comes, so the
        // expected line shows none, only bad.
        const Bytes data = checked(Bytes(b1.begin(), b1.begin() + 512), 0);
        s.l.block_streamed_in(data.data(), 500, static_cast<int>(data.size()), 1);
        s.out_code(21);
        s.in_code(18);
        s.l.transfer_ended(TransferOutcome::Completed);
    });
    EXPECT_TRUE(in_order(
        in, {"offers to stream, offers the later capabilities, 5 bytes of names$",
             "> 233 td to td: later capabilities$",
             "> later capabilities: compression against the blocks before, block sizes$",
             "< 233 td to td: later capabilities$",
             "< compressed block: 1024 bytes, block 0, CRC-32 [0-9A-F]{8}h: good$",
             "< compressed block: 1024 bytes, block 1, CRC-32 [0-9A-F]{8}h: good$",
             "< compressed block: 1024 bytes, block 2, CRC-32 [0-9A-F]{8}h: good$",
             "< compressed block: 1024 bytes, block 2, CRC-32 [0-9A-F]{8}h: good, the block "
             "before again$",
             "< 234 td to td: the blocks change size$",
             "< block size from the next block on: 512$",
             "< block: streamed 500 of 516 bytes, stopped short: bad$", "> 21 Nak$"}));
    EXPECT_EQ(1, count_of(in, "bad"));
    const std::string out = traced([&](Side& s) {
        s.l.transfer_begun(true);
        const FileHeader h = header_of("F.BIN", kSize, true);
        s.out_code(101);
        s.out(bytes_of(h));
        s.in_code(kOfferAnswer | kOwnCaps);
        s.out(name_record_of(h, "f.bin"));
        s.in_code(6);
        Bytes resize = {kBlockResize, 0, 0, 0, 0};
        put_compressed_lead(resize.data() + 1, 2048);
        s.out(resize);
        s.in_code(6);
        // Code 15 comes first because 1024 bytes are less than the new size of 2048. The frame is
        // 2 + 1024 + 4 = 1030 bytes.
        const Bytes frame = cat({15, 1}, checked(b1, 0));
        s.l.block_streamed_out(frame.data(), 300, static_cast<int>(frame.size()), 1);
        s.in_code(21);
        // Only the two codes went out, none of the data, which the trace words differently from a
        // stream that broke off in the middle.
        s.l.block_streamed_out(frame.data(), 2, static_cast<int>(frame.size()), 2);
        s.l.block_streamed_out(frame.data(), static_cast<int>(frame.size()),
                               static_cast<int>(frame.size()), 1);
        s.l.transfer_ended(TransferOutcome::Completed);
    });
    EXPECT_TRUE(in_order(
        out, {"> 234 td to td: the blocks change size: 2048$",
              "> 15 ShortBlock, 1 Block: streamed 300 of 1030 bytes, stopped short \\(the Esc, or "
              "the other side stopped taking it\\)$",
              "> 15 ShortBlock, 1 Block: streamed 2 of 1030 bytes, the other side did not begin "
              "the stream \\(repeat 1\\)$",
              "> 15 ShortBlock, 1 Block: 1024 bytes, CRC-32 [0-9A-F]{8}h \\(repeat 1\\)$"}));
}

}  // namespace
}  // namespace td
