// Compressed blocks between two tds: a block that shrinks goes compressed, one that does not goes
// raw; only where both sides can and agreed; damaged or hostile compressed blocks are refused and
// sent again.
#include <gtest/gtest.h>

#include <cstring>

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
            const uint8_t lead[] = {kCompressedBlock, static_cast<uint8_t>(a.length & 0xFF),
                                    static_cast<uint8_t>(a.length >> 8),
                                    static_cast<uint8_t>(a.complement & 0xFF),
                                    static_cast<uint8_t>(a.complement >> 8)};
            uint8_t check[kCrcSize];
            put_word32(check, a.check);
            // One after the other on the line, as one frame.
            line.put_block(lead, sizeof lead);
            line.put_block(a.bytes.data(), a.bytes.size());
            line.put_block(check, kCrcSize);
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

// ---- Compression against the blocks before (kLaterOffer, kLaterAgree with kLaterContext) ----

// Blocks of 4,096 bytes: two of text, each again with a byte changed, then a short one like the
// first. Blocks 2-4 shrink to a few bytes against the blocks before them, by what lies two
// blocks back (so a context one block longer or shorter than the sender's does not give them
// back), and take hundreds alone.
std::vector<uint8_t> repeating_text() {
    const std::vector<uint8_t> texts[] = {text_bytes(4096, 11), text_bytes(4096, 12)};
    std::vector<uint8_t> data;
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> block = texts[i % 2];
        if (i >= 2) block.at(static_cast<size_t>(100 * i + 7)) = static_cast<uint8_t>('A' + i);
        data.insert(data.end(), block.begin(), block.end());
    }
    data.insert(data.end(), texts[0].begin(), texts[0].begin() + 1000);
    return data;
}

// A compressed block's frame after its codes: the lead, the bytes and the check.
std::vector<uint8_t> packed_frame(const std::vector<uint8_t>& packed, uint32_t check) {
    std::vector<uint8_t> frame(kCompressedLead);
    put_compressed_lead(frame.data(), static_cast<uint16_t>(packed.size()));
    frame.insert(frame.end(), packed.begin(), packed.end());
    uint8_t word[kCrcSize];
    put_word32(word, check);
    frame.insert(frame.end(), word, word + kCrcSize);
    return frame;
}

// A td sender played by the script, with a context of its own: the header offers the context when
// `offer`, and the receiver's answer is taken. Each block is compressed against the blocks the
// receiver has answered Ack.
class ContextSender {
  public:
    ContextSender(ScriptedPeer& peer, const std::vector<uint8_t>& data)
        : peer_(peer), data_(data) {}

    // Up to the header's answer; whether the receiver agreed (it answered kLaterAgree with
    // kLaterContext, and the header's Ack followed the echo).
    bool begin(bool offer) {
        ScriptedSender sender(peer_);
        sender.call_and_negotiate(4096);
        block_ = sender.block_size();
        FileHeader header = header_for("TEXT.TXT", static_cast<uint32_t>(data_.size()));
        header.reserved = kHeaderOffer;
        peer_.put_code(ControlCode::Header);
        peer_.put_block(&header, kFileHeaderSize);
        const int answer = peer_.take_code();
        EXPECT_TRUE(is_offer_answer(answer)) << answer;
        Agreement agreement;
        agreement.agree(answer);
        EXPECT_TRUE(agreement.compression());
        const std::string names =
            name_record(agreement, &header, kFileHeaderSize, "text.txt", false, false, offer);
        peer_.put_block(names.data(), names.size());
        int next = peer_.take_code();
        if (next == kLaterAgree) {
            uint8_t caps[2] = {};
            EXPECT_TRUE(peer_.take_block(caps, 2));
            EXPECT_EQ(static_cast<uint8_t>(~caps[0]), caps[1]);
            peer_.put_code(kLaterAgree);
            agreed_ = (caps[0] & kLaterContext) != 0;
            next = peer_.take_code();
        }
        EXPECT_EQ(code(ControlCode::Ack), next);
        return agreed_;
    }

    // Block `number` compressed (against the context once agreed), as the frame after its codes.
    std::vector<uint8_t> frame(uint32_t number) {
        const uint8_t* data = block(number);
        const size_t length = length_of(number);
        std::vector<uint8_t> packed(length);
        const size_t n = agreed_ ? context_.compress(data, length, packed.data(), packed.size())
                                 : compress_block(data, length, packed.data(), packed.size());
        EXPECT_GT(n, 0u) << number;
        packed.resize(n);
        return packed_frame(packed, block_crc(number, data, length));
    }
    // Sends a frame of block `number` and returns the receiver's answer; an Ack settles the block.
    int send(uint32_t number, const std::vector<uint8_t>& frame) {
        if (length_of(number) < block_) peer_.put_code(ControlCode::ShortBlock);
        peer_.put_code(kCompressedBlock);
        peer_.put_block(frame.data(), frame.size());
        const int answer = peer_.take_code();
        if (answer == code(ControlCode::Ack) && number == settled_) {
            context_.settle(block(number), length_of(number));
            ++settled_;
        }
        return answer;
    }
    void finish() {
        peer_.put_code(ControlCode::EndOfFile);
        uint8_t word[kCrcSize];
        put_word32(word, crc32(data_.data(), data_.size()));
        peer_.put_block(word, kCrcSize);
        EXPECT_EQ(code(ControlCode::Ack), peer_.take_code());
        peer_.put_code(ControlCode::EndOfTransfer);
    }
    uint32_t blocks() const { return static_cast<uint32_t>((data_.size() + block_ - 1) / block_); }

  private:
    const uint8_t* block(uint32_t number) const {
        return data_.data() + static_cast<size_t>(number) * block_;
    }
    size_t length_of(uint32_t number) const {
        return std::min<size_t>(block_, data_.size() - static_cast<size_t>(number) * block_);
    }

    ScriptedPeer& peer_;
    const std::vector<uint8_t>& data_;
    BlockContext context_;
    uint16_t block_ = 0;
    bool agreed_ = false;
    uint32_t settled_ = 0;
};

// A td receiver agrees to the context where the sender offers it, and then decompresses each
// block against the blocks before it that it answered Ack: a block damaged in the compressed
// bytes is refused and leaves the context as it was, so the block sent again as it was comes
// back whole; the block sent again after its Ack was lost (compressed against the blocks before
// it, which the receiver had settled beyond by then) is answered Ack and not written twice. A
// sender that does not offer it (an earlier td) is never answered kLaterAgree, and its blocks,
// each compressed alone, are taken as before.
TEST(CompressedBlocks, AReceiverTakesBlocksAgainstTheBlocksBefore) {
    TD_SKIP_WITHOUT_CODEC();
    const std::vector<uint8_t> data = repeating_text();
    for (const bool offer : {true, false}) {
        TempDir in("in");
        bool agreed = false;
        size_t third = 0;  // bytes of block 2's frame
        const SoloReport report = receive_from(in.path(), Link::Ibm, [&](ScriptedPeer& peer) {
            ContextSender sender(peer, data);
            agreed = sender.begin(offer);
            ASSERT_EQ(5u, sender.blocks());
            for (uint32_t n = 0; n < 2; ++n)
                EXPECT_EQ(code(ControlCode::Ack), sender.send(n, sender.frame(n))) << n;
            const std::vector<uint8_t> frame = sender.frame(2);
            third = frame.size();
            std::vector<uint8_t> damaged = frame;
            damaged.at(kCompressedLead + (frame.size() - kCompressedLead - kCrcSize) / 2) ^= 0x20;
            const struct {
                const char* what;
                const std::vector<uint8_t>& bytes;
                ControlCode answer;
            } attempts[] = {
                {"damaged in its compressed bytes", damaged, ControlCode::Nak},
                {"as it was", frame, ControlCode::Ack},
                {"again, its Ack lost", frame, ControlCode::Ack},
            };
            for (const auto& a : attempts)
                EXPECT_EQ(code(a.answer), sender.send(2, a.bytes)) << a.what << " " << offer;
            for (uint32_t n = 3; n < sender.blocks(); ++n)
                EXPECT_EQ(code(ControlCode::Ack), sender.send(n, sender.frame(n))) << n;
            sender.finish();
        });
        EXPECT_EQ(offer, agreed);
        EXPECT_EQ(kCompleted, report.message) << offer;
        EXPECT_TRUE(read_file(in / "text.txt") == data) << offer;
        if (offer) {
            EXPECT_LT(third, 100u);
        } else {
            EXPECT_GT(third, 500u);
        }
    }
}

// A td sender offers the context with compression agreed and compresses against the blocks the
// receiver has answered Ack once it has the receiver's agreement: a block answered Nak, and one
// whose answer did not come through, go again byte for byte as they went first, and the blocks
// after them are compressed against them only once they were answered Ack. To a receiver that
// does not agree (an earlier td), every block is compressed alone.
TEST(CompressedBlocks, ASenderCompressesAgainstTheBlocksAnsweredAck) {
    TD_SKIP_WITHOUT_CODEC();
    const std::vector<uint8_t> data = repeating_text();
    for (const bool agree : {true, false}) {
        TempDir out("out");
        write_file(out / "TEXT.TXT", data);
        bool offered = false;
        bool said_back = false;
        std::vector<size_t> frames;  // the bytes of each block's first attempt
        int repeats = 0;
        const std::string sent = send_to_script(
            Link::Ibm, on_drive(out.path(), Link::Ibm), {"TEXT.TXT"}, [&](ScriptedPeer& peer) {
                EXPECT_EQ(code(ControlCode::Wake), peer.take_code());
                EXPECT_EQ(code(ControlCode::Negotiate), peer.take_code());
                uint8_t word[2] = {};
                ASSERT_TRUE(peer.take_block(word, 2));
                peer.put_block(word, 2);
                const auto block = static_cast<uint16_t>(word[0] | (word[1] << 8));
                EXPECT_EQ(code(ControlCode::Header), peer.take_code());
                FileHeader header{};
                ASSERT_TRUE(peer.take_block(&header, kFileHeaderSize));
                peer.put_code(
                    static_cast<uint8_t>(kOfferAnswer | kCapNames | kCapCrc | kCapCompress));
                uint8_t lead[kNameRecordLead] = {};
                ASSERT_TRUE(peer.take_block(lead, kNameRecordLead));
                offered = (lead[1] & kLaterOffer) != 0;
                std::vector<uint8_t> rest(static_cast<size_t>(name_record_length(lead, 255)) +
                                          kCrcSize);
                ASSERT_TRUE(peer.take_block(rest.data(), rest.size()));
                if (agree && offered) {
                    // This receiver has the context and keeps its block size.
                    peer.put_code(kLaterAgree);
                    const uint8_t caps[2] = {kLaterContext,
                                             static_cast<uint8_t>(~kLaterContext)};
                    peer.put_block(caps, 2);
                    said_back = peer.take_code() == kLaterAgree;
                }
                peer.put_code(ControlCode::Ack);
                // The receiver's side: a context settled by the blocks answered Ack.
                BlockContext context;
                for (uint32_t number = 0; static_cast<size_t>(number) * block < data.size();
                     ++number) {
                    const size_t at = static_cast<size_t>(number) * block;
                    const size_t length = std::min<size_t>(block, data.size() - at);
                    // Block 2 is answered Nak once, block 3's Ack does not come through once.
                    const int attempts = number == 2 || number == 3 ? 2 : 1;
                    std::vector<uint8_t> first;
                    for (int attempt = 0; attempt < attempts; ++attempt) {
                        if (length < block) {
                            EXPECT_EQ(code(ControlCode::ShortBlock), peer.take_code());
                        }
                        EXPECT_EQ(kCompressedBlock, peer.take_code()) << number;
                        uint8_t head[kCompressedLead];
                        ASSERT_TRUE(peer.take_block(head, kCompressedLead));
                        const int n = compressed_length(head, static_cast<uint16_t>(length));
                        ASSERT_GT(n, 0) << number;
                        std::vector<uint8_t> frame(static_cast<size_t>(n) + kCrcSize);
                        ASSERT_TRUE(peer.take_block(frame.data(), frame.size()));
                        if (attempt == 0) {
                            first = frame;
                            frames.push_back(frame.size());
                        } else {
                            EXPECT_TRUE(frame == first) << "block " << number << " went again "
                                                        << "otherwise than it went first";
                            ++repeats;
                        }
                        // The block whose Ack did not come through was settled here already.
                        const bool again = number == 3 && attempt == 1;
                        std::vector<uint8_t> back(length);
                        const bool whole =
                            agree ? context.decompress(frame.data(), static_cast<size_t>(n),
                                                       back.data(), length, again)
                                  : decompress_block(frame.data(), static_cast<size_t>(n),
                                                     back.data(), length);
                        EXPECT_TRUE(whole &&
                                    std::memcmp(back.data(), data.data() + at, length) == 0)
                            << "block " << number << " attempt " << attempt;
                        EXPECT_EQ(block_crc(number, data.data() + at, length),
                                  word32(frame.data() + n));
                        if (number == 2 && attempt == 0) {
                            peer.put_code(ControlCode::Nak);
                            continue;
                        }
                        if (!again) context.settle(back.data(), length);
                        // An Ack damaged on the line: a code that answers nothing.
                        peer.put_code(static_cast<uint8_t>(
                            number == 3 && attempt == 0 ? 0x55 : code(ControlCode::Ack)));
                    }
                }
                uint8_t crc[kCrcSize];
                take_td_file_and_transfer_end(peer, crc);
                EXPECT_EQ(crc32(data.data(), data.size()), word32(crc));
            });
        EXPECT_EQ(kCompleted, sent) << agree;
        EXPECT_TRUE(offered) << agree;
        EXPECT_EQ(agree, said_back);
        EXPECT_EQ(2, repeats) << agree;
        ASSERT_EQ(5u, frames.size()) << agree;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (agree && i >= 2) {
                EXPECT_LT(frames[i], 100u) << i;
            } else {
                EXPECT_GT(frames[i], 80u) << i;
            }
        }
    }
}

}  // namespace
}  // namespace td::xfer
