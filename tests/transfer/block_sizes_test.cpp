// Block sizes that change within a file between two tds (extension.h, kLaterSizes): a sender
// shrinks its blocks after Naks and lets them grow back after blocks that went clean, each change
// taken by the receiver before a block of the new size goes; a receiver takes a change only where
// it checks out. The td on the other side is played by a script in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "transfer/compressed_block.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/solo.h"

namespace td::xfer {
namespace {

constexpr const char* kName = "SIZES.BIN";
constexpr const char* kCompleted = "Transfer Completed";

// A td receiver played by the script, up to the header's answer: the later capabilities it answers
// with (none: an earlier td, which does not answer the offer). Returns the agreed block size.
uint16_t answer_header(ScriptedPeer& peer, uint8_t later, bool* offered) {
    EXPECT_EQ(code(ControlCode::Wake), peer.take_code());
    EXPECT_EQ(code(ControlCode::Negotiate), peer.take_code());
    uint8_t word[2] = {};
    EXPECT_TRUE(peer.take_block(word, 2));
    peer.put_block(word, 2);
    EXPECT_EQ(code(ControlCode::Header), peer.take_code());
    FileHeader header{};
    EXPECT_TRUE(peer.take_block(&header, kFileHeaderSize));
    peer.put_code(static_cast<uint8_t>(kOfferAnswer | kCapNames | kCapCrc));
    uint8_t lead[kNameRecordLead] = {};
    EXPECT_TRUE(peer.take_block(lead, kNameRecordLead));
    *offered = (lead[1] & kLaterOffer) != 0;
    std::vector<uint8_t> rest(static_cast<size_t>(name_record_length(lead, 255)) + kCrcSize);
    EXPECT_TRUE(peer.take_block(rest.data(), rest.size()));
    if (later != 0 && *offered) {
        peer.put_code(kLaterAgree);
        const uint8_t caps[2] = {later, static_cast<uint8_t>(~later)};
        peer.put_block(caps, 2);
        EXPECT_EQ(kLaterAgree, peer.take_code());
    }
    peer.put_code(ControlCode::Ack);
    return static_cast<uint16_t>(word[0] | (word[1] << 8));
}

// A td sender shrinks its blocks after each Nak (to 512 bytes at the least), sends the block
// answered Nak again at the new size, and once 16 blocks in a row went clean doubles them, up
// to the size agreed. Each change waits for the receiver's Ack: one answered Nak, and one whose
// Ack did not come through, go again. A block whose Ack did not come through (it may have been
// taken whole) goes again at its size. A receiver that does not have the changes (an earlier td)
// never sees one, and gets every block at the size agreed.
TEST(BlockSizes, ASenderShrinksAfterNaksAndGrowsBack) {
    // 16 blocks of 512, 16 of 1,024, 16 of 2,048, then two of 4,096 and a short one.
    const std::vector<uint8_t> data =
        random_bytes(16 * 512 + 16 * 1024 + 16 * 2048 + 2 * 4096 + 100, 1);
    for (const bool resizes : {true, false}) {
        TempDir out("out");
        write_file(out / kName, data);
        std::vector<int> sizes;    // each block's length as it came, repeats included
        std::vector<int> changes;  // each change of size taken
        bool offered = false;
        const std::string sent = send_to_script(
            Link::Ibm, on_drive(out.path(), Link::Ibm), {kName}, [&](ScriptedPeer& peer) {
                uint16_t size = answer_header(peer, resizes ? kLaterSizes : 0, &offered);
                ASSERT_EQ(4096, size);
                int naks = 3;  // the first block is answered Nak at 4,096, 2,048 and 1,024
                int resize_answers = 0;
                bool ack_lost = false;
                uint32_t number = 0;
                for (size_t at = 0; at < data.size();) {
                    int c = peer.take_code();
                    if (c == kBlockResize) {
                        uint8_t lead[kCompressedLead];
                        ASSERT_TRUE(peer.take_block(lead, kCompressedLead));
                        const int next = compressed_length(lead, 0xFFFF);
                        // The first change is answered Nak, the second's Ack does not come
                        // through: each goes again.
                        ++resize_answers;
                        if (resize_answers == 1) {
                            peer.put_code(ControlCode::Nak);
                        } else if (resize_answers == 2) {
                            changes.push_back(next);
                            size = static_cast<uint16_t>(next);
                            peer.put_code(static_cast<uint8_t>(0x55));
                        } else {
                            if (next != size) changes.push_back(next);
                            size = static_cast<uint16_t>(next);
                            peer.put_code(ControlCode::Ack);
                        }
                        continue;
                    }
                    const size_t length = std::min<size_t>(size, data.size() - at);
                    if (length < size) {
                        EXPECT_EQ(code(ControlCode::ShortBlock), c);
                        c = peer.take_code();
                    }
                    ASSERT_EQ(code(ControlCode::Block), c) << "at " << at;
                    std::vector<uint8_t> block(length + kCrcSize);
                    ASSERT_TRUE(peer.take_block(block.data(), block.size()));
                    sizes.push_back(static_cast<int>(length));
                    EXPECT_EQ(0, std::memcmp(block.data(), data.data() + at, length)) << at;
                    EXPECT_EQ(block_crc(number, data.data() + at, length),
                              word32(block.data() + length))
                        << "block " << number;
                    if (number == 0 && naks-- > 0) {
                        peer.put_code(ControlCode::Nak);
                        continue;
                    }
                    if (number == 9 && !ack_lost) {
                        // An Ack damaged on the line: the block may have been taken, and goes
                        // again as it was, at its size.
                        ack_lost = true;
                        peer.put_code(static_cast<uint8_t>(0x55));
                        continue;
                    }
                    peer.put_code(ControlCode::Ack);
                    at += length;
                    ++number;
                }
                uint8_t crc[kCrcSize];
                take_td_file_and_transfer_end(peer, crc);
                EXPECT_EQ(crc32(data.data(), data.size()), word32(crc));
            });
        EXPECT_EQ(kCompleted, sent) << resizes;
        EXPECT_TRUE(offered);
        if (resizes) {
            const std::vector<int> expected_changes = {2048, 1024, 512, 1024, 2048, 4096};
            EXPECT_EQ(expected_changes, changes);
            ASSERT_GE(sizes.size(), 4u);
            const std::vector<int> first(sizes.begin(), sizes.begin() + 4);
            EXPECT_EQ((std::vector<int>{4096, 2048, 1024, 512}), first);
            EXPECT_EQ(4 + 15 + 1 + 16 + 16 + 3u, sizes.size());
        } else {
            // Every block at the size agreed (the last one short).
            EXPECT_TRUE(changes.empty());
            EXPECT_TRUE(std::all_of(sizes.begin(), sizes.end(),
                                    [](int n) { return n == 4096 || n == 100; }));
        }
    }
}

// A td receiver takes a change of the block size that checks out and is of a block it can hold,
// answers it Ack (twice over when it comes twice) and takes the blocks at the new size, a short
// one the smaller of it and what the file lacks; a change that does not check out is answered
// Nak and changes nothing. An EndOfFile before the file is whole is passed over.
TEST(BlockSizes, AReceiverTakesAChangeThatChecksOut) {
    const std::vector<uint8_t> data = random_bytes(4096 + 1024 + 600, 2);
    TempDir in("in");
    const SoloReport report = receive_from(in.path(), Link::Ibm, [&](ScriptedPeer& peer) {
        ScriptedSender sender(peer);
        sender.call_and_negotiate(4096);
        ASSERT_EQ(4096, sender.block_size());
        FileHeader header = header_for(kName, static_cast<uint32_t>(data.size()));
        header.reserved = kHeaderOffer;
        peer.put_code(ControlCode::Header);
        peer.put_block(&header, kFileHeaderSize);
        const int offer = peer.take_code();
        ASSERT_TRUE(is_offer_answer(offer));
        Agreement agreement;
        agreement.agree(offer);
        const std::string names =
            name_record(agreement, &header, kFileHeaderSize, kName, false, false, true);
        peer.put_block(names.data(), names.size());
        ASSERT_EQ(kLaterAgree, peer.take_code());
        uint8_t caps[2] = {};
        ASSERT_TRUE(peer.take_block(caps, 2));
        EXPECT_NE(0, caps[0] & kLaterSizes);
        peer.put_code(kLaterAgree);
        ASSERT_EQ(code(ControlCode::Ack), peer.take_code());
        const auto block = [&](uint32_t number, size_t at, size_t length, bool shortened) {
            if (shortened) peer.put_code(ControlCode::ShortBlock);
            peer.put_code(ControlCode::Block);
            peer.put_block(data.data() + at, length);
            uint8_t check[kCrcSize];
            put_word32(check, block_crc(number, data.data() + at, length));
            peer.put_block(check, kCrcSize);
            return peer.take_code();
        };
        EXPECT_EQ(code(ControlCode::Ack), block(0, 0, 4096, false));
        // An EndOfFile before the file is whole: a block's code damaged on the line (a td sender
        // sends none before every block was answered Ack), passed over.
        peer.put_code(ControlCode::EndOfFile);
        const struct {
            const char* what;
            uint16_t size, complement;
            ControlCode answer;
        } changes[] = {
            {"smaller than any block", 256, static_cast<uint16_t>(~256), ControlCode::Nak},
            {"larger than this side's blocks", 8192, static_cast<uint16_t>(~8192),
             ControlCode::Nak},
            {"complement damaged", 1024, static_cast<uint16_t>(~1024 ^ 0x10), ControlCode::Nak},
            {"1,024", 1024, static_cast<uint16_t>(~1024), ControlCode::Ack},
            {"1,024 again, its Ack lost", 1024, static_cast<uint16_t>(~1024), ControlCode::Ack},
        };
        for (const auto& c : changes) {
            const uint8_t frame[] = {
                kBlockResize, static_cast<uint8_t>(c.size), static_cast<uint8_t>(c.size >> 8),
                static_cast<uint8_t>(c.complement), static_cast<uint8_t>(c.complement >> 8)};
            peer.put_block(frame, sizeof frame);
            EXPECT_EQ(code(c.answer), peer.take_code()) << c.what;
        }
        EXPECT_EQ(code(ControlCode::Ack), block(1, 4096, 1024, false));
        EXPECT_EQ(code(ControlCode::Ack), block(2, 5120, 600, true));
        peer.put_code(ControlCode::EndOfFile);
        uint8_t word[kCrcSize];
        put_word32(word, crc32(data.data(), data.size()));
        peer.put_block(word, kCrcSize);
        EXPECT_EQ(code(ControlCode::Ack), peer.take_code());
        peer.put_code(ControlCode::EndOfTransfer);
    });
    EXPECT_EQ(kCompleted, report.message);
    EXPECT_TRUE(read_file(in / kName) == data);
}

}  // namespace
}  // namespace td::xfer
