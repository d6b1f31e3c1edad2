// Compressed blocks between two tds: a block that shrinks goes compressed, one that does not goes
// raw; only where both sides can and agreed; damaged or hostile compressed blocks are refused and
// sent again.
#include <gtest/gtest.h>

#include "pc/block_codec.h"
#include "transfer/compressed_block.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/solo.h"
#include "transfer/transfer_pair.h"
#include "transfer/twin.h"

namespace td::xfer {
namespace {

constexpr const char* kCompleted = "Transfer Completed";
constexpr const char* kLineLabel = "Line Bytes/Second";

struct Sent {
    std::string here;    // this side's message
    std::string there;   // the other side's
    int64_t line_bytes;  // of the blocks, on this side
    bool line_row;       // the progress screen showed the line's rate
    std::vector<uint8_t> arrived;
};

// Sends DATA.BIN, holding `data`, from this machine to its twin.
Sent send_one(Link link, const std::vector<uint8_t>& data, Machine sender, Machine receiver) {
    TempDir out("out");
    TempDir in("in");
    write_file(out / "DATA.BIN", data);
    sender.drive = out.path();
    receiver.drive = in.path();
    Sent sent{};
    {
        TwinPair pair(link, sender, receiver, twin_receives());
        send_marked_files(new_send(), list_and_mark({"DATA.BIN"}));
        clear_listed();
        sent.here = message();
        sent.line_bytes = last_transfer().line_bytes;
        sent.line_row = screen_row(5).find(kLineLabel) != std::string::npos;
        sent.there = pair.join().message;
    }
    sent.arrived = read_file(in / "DATA.BIN");
    return sent;
}

// Text goes in fewer bytes than it holds; random data goes raw (its CRC-32s and codes on top);
// a file of both goes partly compressed, block by block. Over every cable.
TEST(CompressedBlocks, EachBlockGoesAsItIsSmaller) {
    TD_SKIP_WITHOUT_CODEC();
    for (const Link link : {Link::Serial, Link::Ibm, Link::Quadram}) {
        const size_t size = link == Link::Serial ? 6 * 1024 : 64 * 1024;
        std::vector<uint8_t> mixed = text_bytes(size / 2, 3);
        const std::vector<uint8_t> noise = random_bytes(size / 2, 4);
        mixed.insert(mixed.end(), noise.begin(), noise.end());
        const struct {
            const char* what;
            std::vector<uint8_t> data;
            double least, most;  // bytes on the line as a share of the file's
        } cases[] = {
            {"text", text_bytes(size, 1), 0.0, 0.5},
            {"random", random_bytes(size, 2), 1.0, 1.1},
            {"text then random", mixed, 0.5, 0.8},
        };
        for (const auto& c : cases) {
            const std::string what = std::string(link_name(link)) + " " + c.what;
            const Sent sent = send_one(link, c.data, on_drive("", link), on_drive("", link));
            EXPECT_EQ(kCompleted, sent.here) << what;
            EXPECT_EQ(kCompleted, sent.there) << what;
            EXPECT_TRUE(sent.arrived == c.data) << what;
            const double share = static_cast<double>(sent.line_bytes) / c.data.size();
            EXPECT_GE(share, c.least) << what;
            EXPECT_LE(share, c.most) << what;
        }
    }
}

// Blocks go compressed only when both sides have the codec and the extension: otherwise every
// block goes raw (the line takes at least the file), and the line's rate is not shown. A td
// built without libzstd never compresses.
TEST(CompressedBlocks, OnlyWhenBothSidesCan) {
    const struct {
        const char* what;
        bool sender_plain, receiver_plain, sender_codec, receiver_codec;
        bool compressed;
    } cases[] = {
        {"both can", false, false, true, true, true},
        {"sender plain", true, false, true, true, false},
        {"receiver plain", false, true, true, true, false},
        {"sender without the codec", false, false, false, true, false},
        {"receiver without the codec", false, false, true, false, false},
    };
    const std::vector<uint8_t> data = text_bytes(40000, 5);
    for (const Link link : {Link::Ibm, Link::Quadram}) {
        for (const auto& c : cases) {
            const std::string what = std::string(link_name(link)) + " " + c.what;
            Machine sender = on_drive("", link);
            Machine receiver = on_drive("", link);
            sender.plain = c.sender_plain;
            receiver.plain = c.receiver_plain;
            sender.codec = c.sender_codec;
            receiver.codec = c.receiver_codec;
            const Sent sent = send_one(link, data, sender, receiver);
            EXPECT_EQ(kCompleted, sent.here) << what;
            EXPECT_EQ(kCompleted, sent.there) << what;
            EXPECT_TRUE(sent.arrived == data) << what;
            const bool compressed = c.compressed && block_codec_available();
            EXPECT_EQ(compressed, sent.line_bytes < static_cast<int64_t>(data.size())) << what;
            EXPECT_EQ(compressed, sent.line_row) << what;
        }
    }
}

// Bit errors on the line: damaged compressed blocks are answered Nak and sent again, and the
// text arrives whole, still in fewer bytes than it holds.
TEST(CompressedBlocks, DamagedBlocksAreSentAgain) {
    TD_SKIP_WITHOUT_CODEC();
    const std::vector<uint8_t> data = text_bytes(256 * 1024, 6);
    for (const Link link : {Link::Ibm, Link::Quadram}) {
        const Sent clean = send_one(link, data, on_drive("", link), on_drive("", link));
        Machine sender = on_drive("", link);
        Machine receiver = on_drive("", link);
        receiver.bit_error_rate = 3e-5;
        receiver.error_seed = 7;
        const Sent damaged = send_one(link, data, sender, receiver);
        EXPECT_EQ(kCompleted, damaged.here) << link_name(link);
        EXPECT_EQ(kCompleted, damaged.there) << link_name(link);
        EXPECT_TRUE(damaged.arrived == data) << link_name(link);
        EXPECT_GT(damaged.line_bytes, clean.line_bytes) << link_name(link);
        EXPECT_LT(damaged.line_bytes, static_cast<int64_t>(data.size())) << link_name(link);
    }
}

TEST(CompressedBlocks, LeadsThatAreNotTaken) {
    const struct {
        uint16_t length, complement, block;
        int taken;
    } cases[] = {
        {100, 0xFF9B, 4096, 100},   {4095, 0xF000, 4096, 4095}, {4096, 0xEFFF, 4096, -1},
        {5000, 0xEC77, 4096, -1},   {0, 0xFFFF, 4096, -1},      {100, 0xFF9A, 4096, -1},
        {0xFFFF, 0x0000, 4096, -1},
    };
    for (const auto& c : cases) {
        const uint8_t lead[kCompressedLead] = {
            static_cast<uint8_t>(c.length & 0xFF), static_cast<uint8_t>(c.length >> 8),
            static_cast<uint8_t>(c.complement & 0xFF), static_cast<uint8_t>(c.complement >> 8)};
        EXPECT_EQ(c.taken, compressed_length(lead, c.block)) << c.length << " " << c.complement;
    }
    uint8_t lead[kCompressedLead];
    put_compressed_lead(lead, 1234);
    EXPECT_EQ(1234, compressed_length(lead, 4096));
}

// ---- A scripted td sender whose compressed blocks are damaged or lie about their length ----

int code(ControlCode c) {
    return static_cast<int>(c);
}

// Each attempt at one block, in order, and the answer it must get: the receiver is never harmed,
// refuses each bad one, and takes the good one once. The td sender is played by a script in this
// process.
TEST(CompressedBlocks, BadCompressedBlocksAreRefused) {
    TD_SKIP_WITHOUT_CODEC();
    TempDir in("in");
    const uint16_t block = test_block(Link::Ibm);
    const std::vector<uint8_t> data = text_bytes(block, 8);
    const SoloReport peer = receive_from(in.path(), Link::Ibm, [&](ScriptedPeer& line) {
        ScriptedSender sender(line);
        sender.call_and_negotiate(block);
        ASSERT_EQ(block, sender.block_size());
        FileHeader header = header_for("TEXT.TXT", static_cast<uint32_t>(data.size()));
        header.reserved = kHeaderOffer;
        line.put_code(ControlCode::Header);
        line.put_block(&header, kFileHeaderSize);
        const int offer = line.take_code();
        ASSERT_TRUE(is_offer_answer(offer)) << offer;
        Agreement agreement;
        agreement.agree(offer);
        ASSERT_TRUE(agreement.compression());
        const std::string names =
            name_record(agreement, &header, kFileHeaderSize, "text.txt", false);
        line.put_block(names.data(), names.size());
        ASSERT_EQ(code(ControlCode::Ack), line.take_code());
        std::vector<uint8_t> packed(data.size());
        const size_t n = compress_block(data.data(), data.size(), packed.data(), packed.size());
        ASSERT_GT(n, 0u);
        packed.resize(n);
        std::vector<uint8_t> damaged = packed;
        damaged[n / 2] ^= 0x10;
        const uint32_t crc = block_crc(0, data.data(), data.size());
        const struct {
            const char* what;
            uint16_t length;
            uint16_t complement;
            std::vector<uint8_t> bytes;  // what follows the lead, before the check
            uint32_t check;
            ControlCode answer;
        } attempts[] = {
            {"longer than the block", static_cast<uint16_t>(block + 100),
             static_cast<uint16_t>(~(block + 100)), std::vector<uint8_t>(block + 100, 0x55), crc,
             ControlCode::Nak},
            {"length and complement disagree", static_cast<uint16_t>(n),
             static_cast<uint16_t>(~n + 1), packed, crc, ControlCode::Nak},
            {"no length", 0, 0xFFFF, {}, crc, ControlCode::Nak},
            {"damaged bytes", static_cast<uint16_t>(n), static_cast<uint16_t>(~n), damaged, crc,
             ControlCode::Nak},
            {"wrong check", static_cast<uint16_t>(n), static_cast<uint16_t>(~n), packed, crc ^ 1,
             ControlCode::Nak},
            {"whole", static_cast<uint16_t>(n), static_cast<uint16_t>(~n), packed, crc,
             ControlCode::Ack},
            {"again, its Ack lost", static_cast<uint16_t>(n), static_cast<uint16_t>(~n), packed,
             crc, ControlCode::Ack},
        };
        for (const auto& a : attempts) {
            std::vector<uint8_t> frame = {kCompressedBlock, static_cast<uint8_t>(a.length & 0xFF),
                                          static_cast<uint8_t>(a.length >> 8),
                                          static_cast<uint8_t>(a.complement & 0xFF),
                                          static_cast<uint8_t>(a.complement >> 8)};
            frame.insert(frame.end(), a.bytes.begin(), a.bytes.end());
            uint8_t check[kCrcSize];
            put_word32(check, a.check);
            frame.insert(frame.end(), check, check + kCrcSize);
            line.put_block(frame.data(), frame.size());
            EXPECT_EQ(code(a.answer), line.take_code()) << a.what;
        }
        line.put_code(ControlCode::EndOfFile);
        uint8_t word[kCrcSize];
        put_word32(word, crc32(data.data(), data.size()));
        line.put_block(word, kCrcSize);
        EXPECT_EQ(code(ControlCode::Ack), line.take_code());
        line.put_code(ControlCode::EndOfTransfer);
    });
    EXPECT_EQ(kCompleted, peer.message);
    EXPECT_TRUE(read_file(in / "text.txt") == data);
}

}  // namespace
}  // namespace td::xfer
