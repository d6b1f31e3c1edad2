// The progress of a streamed block: what crossed the line, not what the line's buffers took at
// once (on the cable 4 KiB: 14,147 bytes a second were shown on a line of 11,520). The td on the
// other side is played by a script in this process, whose flow control takes 1,000 bytes into
// its buffer at once and then no more.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "link/serial.h"
#include "transfer/extension.h"
#include "transfer/send.h"
#include "transfer/solo.h"

namespace td::xfer {
namespace {

constexpr const char* kName = "STREAM.BIN";

// The bytes of the block on the line as the loops tell them, and when.
struct Moving : TransferEvents {
    struct Seen {
        uint32_t bytes;
        int64_t ms;
        int64_t line_bytes;
    };
    std::vector<Seen> seen;
    int64_t line_at_end = 0;
    void block_moving(const Transfer& t, uint32_t bytes) override {
        seen.push_back({bytes, link_port().now_ms(), t.line_bytes});
    }
};

TEST(StreamProgress, CountsWhatCrossedTheLine) {
    const std::vector<uint8_t> data = random_bytes(4096, 9);
    TempDir out("out");
    write_file(out / kName, data);
    Moving moving;
    int64_t lead_ms = -1;
    int64_t rate = 0;  // bytes per second of the line
    run_solo(
        Link::Ibm, on_drive(out.path(), Link::Ibm),
        [&](ScriptedPeer& peer) {
            peer.set_streams(true);
            EXPECT_EQ(code(ControlCode::Wake), peer.take_code());
            EXPECT_EQ(code(ControlCode::Negotiate), peer.take_code());
            uint8_t word[2] = {};
            ASSERT_TRUE(peer.take_block(word, 2));
            peer.put_block(word, 2);
            EXPECT_EQ(code(ControlCode::Header), peer.take_code());
            FileHeader header{};
            ASSERT_TRUE(peer.take_block(&header, kFileHeaderSize));
            peer.put_code(static_cast<uint8_t>(kOfferAnswer | kCapNames | kCapCrc));
            uint8_t lead[kNameRecordLead] = {};
            ASSERT_TRUE(peer.take_block(lead, kNameRecordLead));
            std::vector<uint8_t> rest(static_cast<size_t>(name_record_length(lead, 255)) +
                                      kCrcSize);
            ASSERT_TRUE(peer.take_block(rest.data(), rest.size()));
            peer.put_code(kStreamAgree);
            ASSERT_EQ(kStreamAgree, peer.take_code());
            // Room for only a part of the block, before td can begin to stream it.
            peer.stream_room(1000);
            peer.put_code(ControlCode::Ack);
            ASSERT_EQ(code(ControlCode::Block), peer.take_code());
            lead_ms = peer.now_ms();
            std::vector<uint8_t> block(data.size() + kCrcSize);
            ASSERT_TRUE(peer.take_stream(block.data(), 1000));
            // Its buffer stays full: td's slices run out until it gives the stream up (what
            // comes of the transfer after that is not this test's).
            peer.take_stream(block.data() + 1000, 1);
        },
        [&] {
            rate = serial_baud() / 10;
            Transfer& t = new_send();
            t.events = &moving;
            send_marked_files(t, list_and_mark({kName}));
            moving.line_at_end = t.line_bytes;
            clear_listed();
        });
    ASSERT_GE(lead_ms, 0);
    ASSERT_GT(rate, 0);
    ASSERT_FALSE(moving.seen.empty());
    for (const Moving::Seen& s : moving.seen) {
        const int64_t carried = (s.ms - lead_ms) * rate / 1000;
        EXPECT_LE(static_cast<int64_t>(s.bytes), carried) << "at " << s.ms - lead_ms << " ms";
        // The line's own count likewise (the lead and the codes before it besides).
        EXPECT_LE(s.line_bytes, carried + 16) << "at " << s.ms - lead_ms << " ms";
    }
    // Once the stream has ended, all that went counts on the line.
    EXPECT_GE(moving.line_at_end, 1000);
}

}  // namespace
}  // namespace td::xfer
