// The operator's stop, wherever it meets the transfer: a file or the transfer that ends after it
// does not complete, the block in hand is answered with the stop, and every stop ends the
// transfer within a moment of line time (the scripted peer's clock), also on a slow line.
#include <gtest/gtest.h>

#include <algorithm>

#include "frontend/trace.h"
#include "support/small_disk.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"
#include "transfer/fake_sender.h"
#include "transfer/link_control.h"
#include "transfer/send.h"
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

constexpr int kBaud = 9600;               // 960 bytes a second
constexpr uint16_t kPlainPeerLargest = 16384;  // the largest block the plain peer has room for
constexpr uint16_t kLineBlock = 1536;     // what two seconds of the line hold, in 512s
constexpr uint32_t kFileSize = 40 * 1024;

// 9,600 baud, with memory for blocks of 16 KiB.
Machine at_9600(const std::string& drive) {
    Machine m = on_drive(drive, Link::Serial);
    m.baud_divisor = 12;
    m.free_memory = kPlainPeerLargest + 512;
    return m;
}

void put_word(ScriptedPeer& peer, uint16_t w) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
    peer.put_block(bytes, 2);
}

uint16_t take_word(ScriptedPeer& peer) {
    uint8_t bytes[2] = {};
    EXPECT_TRUE(peer.take_block(bytes, 2));
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The Esc comes once a block is across; its moment on the line's clock is kept.
std::function<bool()> esc_once_a_block_is_across(bool sending, int64_t* esc_at) {
    return once([sending, esc_at] {
        const Transfer& t = last_transfer();
        if ((sending ? t.send.file_bytes : t.receive.file.bytes) == 0) return false;
        *esc_at = link_port().now_ms();
        return true;
    });
}

// A receiver that knows nothing of td's extension (a DOS machine), played by the script at
// 9,600 baud: it answers the proposal with the smaller of it and its own largest block, every
// header and block with Ack, until the sender's Cancel. The proposal it saw, and whether it saw
// the Cancel.
void receive_as_spec_peer(ScriptedPeer& peer, uint16_t& proposed, bool& cancelled) {
    peer.set_line_speed(kBaud);
    ASSERT_EQ(code(ControlCode::Wake), peer.take_code());
    ASSERT_EQ(code(ControlCode::Negotiate), peer.take_code());
    proposed = take_word(peer);
    const uint16_t block = std::min(proposed, kPlainPeerLargest);
    put_word(peer, block);
    ASSERT_EQ(code(ControlCode::Header), peer.take_code());
    FileHeader header{};
    ASSERT_TRUE(peer.take_block(&header, kFileHeaderSize));
    peer.put_code(ControlCode::Ack);
    uint32_t bytes = 0;
    uint16_t length = block;
    for (;;) {
        const int c = peer.take_code();
        if (c == code(ControlCode::ShortBlock)) {
            length = static_cast<uint16_t>(std::min<uint32_t>(block, header.size - bytes));
            continue;
        }
        if (c != code(ControlCode::Block)) {
            cancelled = c == code(ControlCode::Cancel);
            return;
        }
        std::vector<uint8_t> data(length + 1u);
        ASSERT_TRUE(peer.take_block(data.data(), data.size()));
        bytes += length;
        peer.put_code(ControlCode::Ack);
    }
}

// A sender that knows nothing of td's extension, played at 9,600 baud: it proposes its largest
// block and sends the file in the blocks answered, until an answer other than Ack. The answer it
// got to the proposal, and the answer that ended its blocks.
void send_as_spec_peer(ScriptedPeer& peer, uint16_t& answered, int& last_answer) {
    peer.set_line_speed(kBaud);
    ScriptedSender sender(peer);
    sender.call_and_negotiate(kPlainPeerLargest);
    answered = sender.block_size();
    last_answer = sender.send_whole_file("SLOW.BIN", random_bytes(kFileSize, 7));
    if (last_answer == code(ControlCode::Ack)) sender.send_code(ControlCode::EndOfTransfer);
}

// At 9,600 baud a block of the size a DOS machine's memory allows takes seconds on the line;
// td proposes, or answers, a block of two seconds at most, which any peer takes, and an Esc on
// either side ends the transfer within two seconds of line time.
TEST(Stops, EscEndsATransferWithAnyPeerSoonAt9600Baud) {
    {
        TempDir out("out");
        write_file(out / "SLOW.BIN", random_bytes(kFileSize, 7));
        Machine sender = at_9600(out.path());
        int64_t esc_at = -1;
        int64_t ended_at = -1;
        sender.esc_when = esc_once_a_block_is_across(true, &esc_at);
        uint16_t proposed = 0;
        bool cancelled = false;
        run_solo(
            Link::Serial, sender,
            [&](ScriptedPeer& peer) { receive_as_spec_peer(peer, proposed, cancelled); },
            [&ended_at] {
                send_marked_files(new_send(), list_and_mark({"SLOW.BIN"}));
                ended_at = link_port().now_ms();
                clear_listed();
            });
        EXPECT_EQ(kLineBlock, proposed);
        ASSERT_NE(-1, esc_at) << "no Esc typed";
        EXPECT_TRUE(cancelled);
        EXPECT_LE(ended_at - esc_at, 2000) << "sender: Esc at " << esc_at << " ms";
        EXPECT_EQ(TransferOutcome::CancelledHere, last_transfer().outcome);
    }
    TempDir in("in");
    Machine receiver = at_9600(in.path());
    int64_t esc_at = -1;
    int64_t ended_at = -1;
    receiver.esc_when = esc_once_a_block_is_across(false, &esc_at);
    uint16_t answered = 0;
    int last_answer = -1;
    const SoloReport report = run_solo(
        Link::Serial, receiver,
        [&](ScriptedPeer& peer) { send_as_spec_peer(peer, answered, last_answer); },
        [&ended_at] {
            receive_files(new_receive(), true);
            ended_at = link_port().now_ms();
        });
    EXPECT_EQ(kLineBlock, answered);
    ASSERT_NE(-1, esc_at) << "no Esc typed";
    EXPECT_EQ(code(ControlCode::Cancel), last_answer);
    EXPECT_LE(ended_at - esc_at, 2000) << "receiver: Esc at " << esc_at << " ms";
    EXPECT_EQ(kCancelled, report.message);
    EXPECT_FALSE(fs::exists(in / "SLOW.BIN"));
}

// A stop against a stalled peer takes no more than this of the line's time, which leaves a quarter
// second of the second it may take for the batch mode's lines to stay up after a transfer.
constexpr int64_t kStalledStopMs = 750;

// The other side stops answering in the middle of the transfer and the operator types Esc: the
// transfer ends within a second, and its trace says the operator stopped it. The sender's receiver
// takes a block and goes silent without answering it; the receiver's sender goes silent after a
// block.
TEST(Stops, EscEndsATransferWithAStalledPeerWithinASecond) {
    {
        TempDir out("out");
        write_file(out / "SLOW.BIN", random_bytes(kFileSize, 7));
        TempDir traces("trace");
        const std::string trace = traces / "send.trace";
        int64_t esc_at = -1;
        int64_t ended_at = -1;
        run_solo(
            Link::Serial, at_9600(out.path()),
            [&esc_at](ScriptedPeer& peer) {
                peer.set_line_speed(kBaud);
                ASSERT_EQ(code(ControlCode::Wake), peer.take_code());
                ASSERT_EQ(code(ControlCode::Negotiate), peer.take_code());
                const uint16_t block = take_word(peer);
                put_word(peer, block);
                ASSERT_EQ(code(ControlCode::Header), peer.take_code());
                FileHeader header{};
                ASSERT_TRUE(peer.take_block(&header, kFileHeaderSize));
                peer.put_code(ControlCode::Ack);
                ASSERT_EQ(code(ControlCode::Block), peer.take_code());
                std::vector<uint8_t> data(block + 1u);
                ASSERT_TRUE(peer.take_block(data.data(), data.size()));
                // No answer, and nothing more taken.
                peer.go_silent();
                esc_at = peer.now_ms();
                peer.type_esc();
            },
            [&ended_at, &trace] {
                trace_option(("--trace=" + trace).c_str());
                trace_start();
                send_marked_files(new_send(), list_and_mark({"SLOW.BIN"}));
                ended_at = link_port().now_ms();
                trace_stop();
                clear_listed();
            });
        ASSERT_NE(-1, esc_at);
        EXPECT_LE(ended_at - esc_at, kStalledStopMs) << "sender";
        // The trace says that the operator's stop ended it, not that the link failed.
        const std::vector<uint8_t> bytes = read_file(trace);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(std::string::npos, text.find("the operator stopped the transfer")) << text;
        EXPECT_EQ(std::string::npos, text.find("the link failed")) << text;
        EXPECT_EQ(TransferOutcome::CancelledHere, last_transfer().outcome);
    }
    TempDir in("in");
    int64_t esc_at = -1;
    int64_t ended_at = -1;
    const SoloReport report = run_solo(
        Link::Serial, at_9600(in.path()),
        [&esc_at](ScriptedPeer& peer) {
            peer.set_line_speed(kBaud);
            ScriptedSender sender(peer);
            sender.call_and_negotiate(kPlainPeerLargest);
            ASSERT_EQ(code(ControlCode::Ack), sender.offer(header_for("SLOW.BIN", kFileSize)));
            const std::vector<uint8_t> data = random_bytes(sender.block_size(), 8);
            ASSERT_EQ(code(ControlCode::Ack), sender.send_data_block(data.data(), data.size()));
            esc_at = peer.now_ms();
            peer.type_esc();
            // Silent, but there: td's clock moves on its own looks at the line.
            peer.await_reached();
        },
        [&ended_at] {
            receive_files(new_receive(), true);
            ended_at = link_port().now_ms();
            static_cast<ScriptedPeer&>(link_port()).reached();
        });
    ASSERT_NE(-1, esc_at);
    EXPECT_LE(ended_at - esc_at, kStalledStopMs) << "receiver";
    EXPECT_EQ(kCancelled, report.message);
    EXPECT_FALSE(fs::exists(in / "SLOW.BIN"));
}

// How a td receiver, played by the script, answers a td sender's blocks.
enum class Answers {
    NakEvery,   // every block Nak: the sender gives up at the 15th
    DiskFills,  // the disk fills in the first block: 100, then Cancel
};

// Between two tds the sender says what the receiver needs to know of the end: after its 15th Nak
// a Cancel, so the receiver does not wait out the stall time; and a receiver whose disk filled
// gives the sender a Disk Full end, not a cancel by the other side.
TEST(Stops, TdSenderAndTdReceiverTellEachOtherHowTheFileEnded) {
    struct Case {
        Answers answers;
        TransferOutcome outcome;
        const char* message;
        bool cancel_after;  // the sender's last code is a Cancel
    };
    const Case cases[] = {
        {Answers::NakEvery, TransferOutcome::TooManyErrors, "Transfer Cancelled Due to ERRORS",
         true},
        {Answers::DiskFills, TransferOutcome::DiskFull, "Disk Full", false},
    };
    for (const Case& c : cases) {
        TempDir out("out");
        write_file(out / "ONE.BIN", random_bytes(700, 11));
        int last_code = -2;
        std::string shown;
        run_solo(
            Link::Ibm, on_drive(out.path(), Link::Ibm),
            [&c, &last_code](ScriptedPeer& peer) {
                ASSERT_EQ(code(ControlCode::Wake), peer.take_code());
                ASSERT_EQ(code(ControlCode::Negotiate), peer.take_code());
                put_word(peer, take_word(peer));
                ASSERT_EQ(code(ControlCode::Header), peer.take_code());
                FileHeader header{};
                ASSERT_TRUE(peer.take_block(&header, kFileHeaderSize));
                ASSERT_EQ(kHeaderOffer, header.reserved);
                peer.put_code(static_cast<uint8_t>(kOfferAnswer | kCapNames | kCapCrc));
                uint8_t lead[kNameRecordLead] = {};
                ASSERT_TRUE(peer.take_block(lead, kNameRecordLead));
                std::vector<uint8_t> rest(static_cast<size_t>(name_record_length(lead, 255)) +
                                          kCrcSize);
                ASSERT_TRUE(peer.take_block(rest.data(), rest.size()));
                peer.put_code(ControlCode::Ack);
                for (;;) {
                    int next = peer.take_code();
                    if (next == code(ControlCode::ShortBlock)) next = peer.take_code();
                    if (next != code(ControlCode::Block)) {
                        last_code = next;
                        return;
                    }
                    std::vector<uint8_t> block(header.size + kCrcSize);
                    ASSERT_TRUE(peer.take_block(block.data(), block.size()));
                    if (c.answers == Answers::DiskFills) {
                        peer.put_code(ControlCode::DiskFull);
                        peer.put_code(ControlCode::Cancel);
                    } else {
                        peer.put_code(ControlCode::Nak);
                    }
                }
            },
            [&shown] {
                send_marked_files(new_send(), list_and_mark({"ONE.BIN"}));
                shown = message();
                clear_listed();
            });
        EXPECT_EQ(c.outcome, last_transfer().outcome) << c.message;
        EXPECT_EQ(c.message, shown);
        EXPECT_EQ(c.cancel_after, last_code == code(ControlCode::Cancel)) << last_code;
    }
}

// A td receiver whose disk fills in the middle of a file tells a td sender so before its Cancel;
// a sender without the extension gets the Cancel alone, as ever.
TEST(Stops, TdReceiverWhoseDiskFillsSaysSo) {
    for (const bool td_sender : {true, false}) {
        test::SmallDisk disk(256);
        if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
        std::vector<int> answers;
        const SoloReport report = receive_from(disk.path(), Link::Ibm, [&](ScriptedPeer& peer) {
            ScriptedSender sender(peer);
            sender.call_and_negotiate(kProposal);
            const uint32_t size = 100 * 1024;
            FileHeader header = header_for("BIG.BIN", size);
            if (td_sender) header.reserved = kHeaderOffer;
            peer.put_code(ControlCode::Header);
            peer.put_block(&header, kFileHeaderSize);
            if (td_sender) {
                const int offer_answer = peer.take_code();
                ASSERT_TRUE(is_offer_answer(offer_answer)) << offer_answer;
                Agreement agreement;
                agreement.state = Extension::On;
                agreement.caps = static_cast<uint8_t>(offer_answer & (kCapNames | kCapCrc));
                const std::string record =
                    name_record(agreement, &header, kFileHeaderSize, "BIG.BIN", false);
                peer.put_block(record.data(), record.size());
            }
            ASSERT_EQ(code(ControlCode::Ack), peer.take_code());
            disk.fill();
            const std::vector<uint8_t> data = random_bytes(sender.block_size(), 12);
            peer.put_code(ControlCode::Block);
            peer.put_block(data.data(), data.size());
            if (td_sender) {
                uint8_t check[kCrcSize];
                put_word32(check, block_crc(0, data.data(), data.size()));
                peer.put_block(check, kCrcSize);
            } else {
                uint8_t sum = 0;
                for (const uint8_t b : data)
                    sum = static_cast<uint8_t>(sum + b);
                peer.put_code(sum);
            }
            for (int c = peer.take_code(); c >= 0; c = peer.take_code())
                answers.push_back(c);
        });
        const std::vector<int> want =
            td_sender ? std::vector<int>{code(ControlCode::DiskFull), code(ControlCode::Cancel)}
                      : std::vector<int>{code(ControlCode::Cancel)};
        EXPECT_EQ(want, answers) << (td_sender ? "td sender" : "plain sender");
        EXPECT_EQ("Disk Full", report.message);
        EXPECT_FALSE(fs::exists(disk / "BIG.BIN"));
    }
}

}  // namespace
}  // namespace td::xfer
