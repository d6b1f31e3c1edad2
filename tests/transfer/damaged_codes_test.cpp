// A control code damaged on the line between two tds, from a td sender the test plays in this
// process: it costs no wait for the link timeout.
#include <gtest/gtest.h>

#include <set>

#include "transfer/crc32.h"
#include "transfer/extension.h"
#include "transfer/solo.h"

namespace td::xfer {
namespace {

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// The ShortBlock before a file's last block arrives as another code (15 as 13: one bit): the
// block is still taken at the length the header leaves for it, answered Ack, and the file
// arrives whole. (Waiting for a whole block's bytes, both sides would wait out the link timeout.)
// A full block sent again, its Ack lost, is still taken whole.
TEST(DamagedCodes, ShortBlockTakenForAnotherCode) {
    for (const uint8_t lead : {static_cast<uint8_t>(ControlCode::ShortBlock), uint8_t{13}}) {
        TempDir in("in");
        const uint16_t block = test_block(Link::Ibm);
        const std::vector<uint8_t> data = random_bytes(block + 1000u, 51);
        const SoloReport peer = receive_from(in.path(), Link::Ibm, [&](ScriptedPeer& line) {
            ScriptedSender sender(line);
            sender.call_and_negotiate(block);
            ASSERT_EQ(block, sender.block_size());
            FileHeader header = header_for("SHORT.BIN", static_cast<uint32_t>(data.size()));
            header.reserved = kHeaderOffer;
            line.put_code(ControlCode::Header);
            line.put_block(&header, kFileHeaderSize);
            const int offer = line.take_code();
            ASSERT_TRUE(is_offer_answer(offer)) << offer;
            Agreement agreement;
            agreement.state = Extension::On;
            agreement.caps = static_cast<uint8_t>(offer & (kCapNames | kCapCrc));
            const std::string record =
                name_record(agreement, &header, kFileHeaderSize, "short.bin", false);
            line.put_block(record.data(), record.size());
            ASSERT_EQ(code_value(ControlCode::Ack), line.take_code());
            uint8_t check[kCrcSize];
            // The first block, and again as after a lost Ack.
            put_word32(check, block_crc(0, data.data(), block));
            for (int i = 0; i < 2; ++i) {
                line.put_code(ControlCode::Block);
                line.put_block(data.data(), block);
                line.put_block(check, kCrcSize);
                EXPECT_EQ(code_value(ControlCode::Ack), line.take_code()) << int{lead} << i;
            }
            put_word32(check, block_crc(1, data.data() + block, data.size() - block));
            line.put_code(lead);
            line.put_code(ControlCode::Block);
            line.put_block(data.data() + block, data.size() - block);
            line.put_block(check, kCrcSize);
            EXPECT_EQ(code_value(ControlCode::Ack), line.take_code()) << int{lead};
            line.put_code(ControlCode::EndOfFile);
            put_word32(check, crc32(data.data(), data.size()));
            line.put_block(check, kCrcSize);
            EXPECT_EQ(code_value(ControlCode::Ack), line.take_code()) << int{lead};
            line.put_code(ControlCode::EndOfTransfer);
        });
        EXPECT_EQ("Transfer Completed", peer.message) << int{lead};
        EXPECT_EQ(std::set<std::string>{"short.bin"}, names_in(in.path())) << int{lead};
        EXPECT_EQ(data, read_file(in / "short.bin")) << int{lead};
    }
}

}  // namespace
}  // namespace td::xfer
