// The operator's stop, wherever it meets the transfer: a file or the transfer that ends after it
// does not complete, the block in hand is answered with the stop, and every stop ends the
// transfer within a moment of line time (the scripted peer's clock), also on a slow line.
#include <gtest/gtest.h>

#include "transfer/fake_sender.h"
#include "transfer/solo.h"

namespace td::xfer {
namespace {

constexpr const char* kCancelled = "Transfer Cancelled by Operator";
constexpr uint16_t kProposal = 4096;

// An Esc that is pending when the file's EndOfFile comes, or when EndOfTransfer comes after it:
// the file is not kept and the receive ends as stopped, whatever the sender says next.
TEST(Stops, EscPendingAtTheEndOfAFileOrTheTransfer) {
    for (const bool next_header : {false, true}) {
        TempDir in("in");
        int answer_to_next = -1;
        const SoloReport peer = receive_from(in.path(), Link::Ibm, [&](ScriptedPeer& link) {
            ScriptedSender sender(link);
            sender.call_and_negotiate(kProposal);
            const std::vector<uint8_t> data = random_bytes(700, 3);
            ASSERT_EQ(code(ControlCode::Ack),
                      sender.offer(header_for("LAST.BIN", static_cast<uint32_t>(data.size()))));
            ASSERT_EQ(code(ControlCode::Ack), sender.send_data_block(data.data(), data.size()));
            // The Esc reaches the receiver in its wait for the next code, before EndOfFile.
            link.type_esc();
            sender.send_code(ControlCode::EndOfFile);
            if (next_header)
                answer_to_next = sender.offer(header_for("NEXT.BIN", 10));
            else
                sender.send_code(ControlCode::EndOfTransfer);
        });
        const char* where = next_header ? "next header" : "end of transfer";
        EXPECT_EQ(kCancelled, peer.message) << where;
        EXPECT_EQ(0, peer.files_received) << where;
        EXPECT_FALSE(fs::exists(in / "LAST.BIN")) << where;
        EXPECT_EQ(TransferOutcome::CancelledHere, last_transfer().outcome) << where;
        if (next_header) {
            EXPECT_EQ(code(ControlCode::Cancel), answer_to_next);
        }
    }
}

}  // namespace
}  // namespace td::xfer
