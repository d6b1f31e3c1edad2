// The block proposed on a line whose other side takes bytes slower than the line's speed (a slow
// DOS machine on a fast port): once the transfer's blocks have shown how fast the bytes really
// go, a block is no more than about two seconds of them. Run in this process against a plain
// receiver the test plays, on its clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "frontend/batch.h"
#include "transfer/solo.h"

namespace td::xfer {
namespace {

// A plain receiver of a receiver's memory of `largest` blocks: answers everything, and notes
// each block size proposed to it.
void receive_plainly(ScriptedPeer& line, uint16_t largest, std::vector<uint16_t>& proposals) {
    uint16_t block = 0;
    uint32_t left = 0;
    bool short_block = false;
    for (;;) {
        const int c = line.take_code();
        if (c < 0 || c == code(ControlCode::EndOfTransfer)) return;
        if (c == code(ControlCode::Negotiate)) {
            uint8_t word[2];
            ASSERT_TRUE(line.take_block(word, 2));
            const auto proposal = static_cast<uint16_t>(word[0] | (word[1] << 8));
            proposals.push_back(proposal);
            block = std::min(proposal, largest);
            const uint8_t answer[2] = {static_cast<uint8_t>(block),
                                       static_cast<uint8_t>(block >> 8)};
            line.put_block(answer, 2);
        } else if (c == code(ControlCode::Header)) {
            FileHeader header{};
            ASSERT_TRUE(line.take_block(&header, kFileHeaderSize));
            left = header.size;
            line.put_code(ControlCode::Ack);
        } else if (c == code(ControlCode::ShortBlock)) {
            short_block = true;
        } else if (c == code(ControlCode::Block)) {
            const uint32_t length = short_block ? std::min<uint32_t>(block, left) : block;
            std::vector<uint8_t> bytes(length + 1);
            ASSERT_TRUE(line.take_block(bytes.data(), bytes.size()));
            left -= std::min(left, length);
            short_block = false;
            line.put_code(ControlCode::Ack);
        }
    }
}

// Two lists (files of two directories) to a receiver that takes 270 bytes a second on a port
// set to 115,200 baud: the first list goes at the line's two-second block, the second at the
// smallest block, two seconds of what the first one's blocks moved.
TEST(MeasuredRate, SecondListProposesTwoSecondsOfTheRateSeen) {
    TempDir drive("drive");
    TempDir one("one");
    TempDir two("two");
    write_file(one / "FIRST.BIN", random_bytes(8192, 1));
    write_file(two / "SECOND.BIN", random_bytes(600, 2));
    Machine m = on_drive(drive.path(), Link::Serial);
    m.plain = true;
    m.free_memory = 24 * 1024 + 512;  // room for blocks larger than two seconds of the peer
    std::vector<uint16_t> proposals;
    reset_batch_options();
    bool refused = false;
    ASSERT_TRUE(batch_option("--send", &refused));
    int status = -1;
    run_solo(
        Link::Serial, m,
        [&proposals](ScriptedPeer& line) {
            line.set_line_speed(2700);  // a byte every 3.7 ms, whatever the port's speed
            receive_plainly(line, 16384, proposals);
        },
        [&] {
            const std::string first = one / "FIRST.BIN";
            const std::string second = two / "SECOND.BIN";
            const char* args[] = {"--send", first.c_str(), second.c_str()};
            status = run_batch(3, args);
        });
    EXPECT_EQ(0, status);
    ASSERT_EQ(2u, proposals.size());
    EXPECT_GT(proposals[0], kMinBlockSize);
    EXPECT_EQ(kMinBlockSize, proposals[1]);
}

// The same for a td receiver of a plain sender that sends 270 bytes a second on a port set to
// 115,200 baud: its answer to the sender's next negotiation (the next directory of a tree) is
// the smallest block.
TEST(MeasuredRate, ReceiverAnswersTwoSecondsOfTheRateSeen) {
    TempDir in("in");
    Machine m = on_drive(in.path(), Link::Serial);
    m.free_memory = 24 * 1024 + 512;
    uint16_t first = 0;
    uint16_t second = 0;
    receive_from(
        in.path(), Link::Serial,
        [&](ScriptedPeer& line) {
            line.set_line_speed(2700);
            ScriptedSender sender(line);
            sender.call_and_negotiate(16384);
            first = sender.block_size();
            EXPECT_EQ(code(ControlCode::Ack),
                      sender.send_whole_file("A.BIN", random_bytes(8192, 3)));
            line.put_code(ControlCode::Negotiate);
            const uint8_t word[2] = {0x00, 0x40};  // 16,384
            line.put_block(word, 2);
            uint8_t answer[2] = {};
            ASSERT_TRUE(line.take_block(answer, 2));
            second = static_cast<uint16_t>(answer[0] | (answer[1] << 8));
            line.put_code(ControlCode::EndOfTransfer);
        },
        &m);
    EXPECT_GT(first, kMinBlockSize);
    EXPECT_EQ(kMinBlockSize, second);
}

}  // namespace
}  // namespace td::xfer
