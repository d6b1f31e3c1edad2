// Streamed blocks between two tds (extension.h, kStreamAgree): agreed only where both lines can
// stream; then a block's lead goes through the handshake and its data and check as a stream, and
// both sides are back to the handshake before the answer, whatever became of the stream. The td on
// the other side is played by a script in this process (scripted_peer.h): its stream is a channel
// of its own, so a byte on the wrong one is seen, and so is a handshake byte inside the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "link/serial.h"
#include "pc/block_codec.h"
#include "pc/cable.h"
#include "transfer/compressed_block.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"
#include "transfer/link_control.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/solo.h"
#include "transfer/stream_blocks.h"

namespace td::xfer {
namespace {

constexpr const char* kName = "STREAM.BIN";
constexpr const char* kCompleted = "Transfer Completed";

// A td sender played by the script: the call, a header that offers the extension and a name
// record that offers the stream when `offer`, and the blocks after it, streamed or not.
class TdSender {
  public:
    TdSender(ScriptedPeer& peer, const std::vector<uint8_t>& data) : peer_(peer), data_(data) {}

    // Up to the header's answer; whether the receiver agreed to stream.
    bool begin(bool offer) {
        peer_.put_code(ControlCode::Wake);
        peer_.put_code(ControlCode::Negotiate);
        const uint8_t proposal[2] = {0x00, 0x10};  // 4,096
        peer_.put_block(proposal, 2);
        uint8_t answer[2] = {};
        EXPECT_TRUE(peer_.take_block(answer, 2));
        block_ = static_cast<uint16_t>(answer[0] | (answer[1] << 8));
        header_ = header_for(kName, static_cast<uint32_t>(data_.size()));
        header_.reserved = kHeaderOffer;
        peer_.put_code(ControlCode::Header);
        peer_.put_block(&header_, kFileHeaderSize);
        const int offer_answer = peer_.take_code();
        EXPECT_TRUE(is_offer_answer(offer_answer)) << offer_answer;
        agreement_.agree(offer_answer);
        const std::string record =
            name_record(agreement_, &header_, kFileHeaderSize, kName, false, offer);
        peer_.put_block(record.data(), record.size());
        int next = peer_.take_code();
        if (next == kStreamAgree) {
            peer_.put_code(kStreamAgree);
            streamed_ = true;
            next = peer_.take_code();
        }
        EXPECT_EQ(code(ControlCode::Ack), next);
        return streamed_;
    }

    // How one attempt at a block goes.
    enum class Attempt { Whole, Damaged, CutShort, Compressed };

    // One attempt at block `number`; the receiver's answer.
    int send_block(uint32_t number, Attempt how) {
        const size_t at = static_cast<size_t>(number) * block_;
        const auto length = static_cast<uint16_t>(std::min<size_t>(block_, data_.size() - at));
        const uint8_t* data = data_.data() + at;
        std::vector<uint8_t> body;
        if (how == Attempt::Compressed) {
            std::vector<uint8_t> packed(length);
            const size_t n = compress_block(data, length, packed.data(), packed.size());
            EXPECT_GT(n, 0u);
            uint8_t lead[2 + kCompressedLead] = {static_cast<uint8_t>(ControlCode::ShortBlock),
                                                 kCompressedBlock};
            put_compressed_lead(lead + 2, static_cast<uint16_t>(n));
            peer_.put_block(lead, sizeof lead);
            body.assign(packed.begin(), packed.begin() + static_cast<long>(n));
        } else {
            if (length < block_) peer_.put_code(ControlCode::ShortBlock);
            peer_.put_code(ControlCode::Block);
            body.assign(data, data + length);
        }
        uint8_t check[kCrcSize];
        put_word32(check, block_crc(number, data, length));
        body.insert(body.end(), check, check + kCrcSize);
        if (how == Attempt::Damaged) body[body.size() / 2] ^= 0x04;
        if (how == Attempt::CutShort) body.resize(body.size() / 2);
        if (streamed_) {
            peer_.put_stream(body.data(), body.size());
        } else {
            peer_.put_block(body.data(), body.size());
        }
        return peer_.take_code();
    }

    // The blocks from `first` on, whole; then the end of the file and of the transfer.
    void finish(uint32_t first = 0) {
        for (uint32_t n = first; static_cast<size_t>(n) * block_ < data_.size(); ++n)
            EXPECT_EQ(code(ControlCode::Ack), send_block(n, Attempt::Whole)) << "block " << n;
        peer_.put_code(ControlCode::EndOfFile);
        uint8_t word[kCrcSize];
        put_word32(word, crc32(data_.data(), data_.size()));
        peer_.put_block(word, kCrcSize);
        EXPECT_EQ(code(ControlCode::Ack), peer_.take_code());
        peer_.put_code(ControlCode::EndOfTransfer);
    }

  private:
    ScriptedPeer& peer_;
    const std::vector<uint8_t>& data_;
    FileHeader header_{};
    Agreement agreement_;
    uint16_t block_ = 0;
    bool streamed_ = false;
};

// The stream is agreed only where the sender offers it and both lines can stream; the file arrives
// either way, its blocks on the channel agreed, each streamed block entered and left once.
TEST(StreamedBlocks, AgreedOnlyWhereBothLinesStream) {
    const struct {
        const char* what;
        bool offered, receiver_streams, agreed;
    } cases[] = {
        {"both lines stream", true, true, true},
        {"the receiver's line cannot", true, false, false},
        {"a sender that does not offer", false, true, false},
    };
    const std::vector<uint8_t> data = random_bytes(3 * 4096 + 100, 1);
    for (const auto& c : cases) {
        TempDir in("in");
        bool agreed = false;
        int enters = -1;
        int leaves = -1;
        const SoloReport report = receive_from(in.path(), Link::Ibm, [&](ScriptedPeer& peer) {
            peer.set_streams(c.receiver_streams);
            TdSender sender(peer, data);
            agreed = sender.begin(c.offered);
            sender.finish();
            enters = peer.stream_enters();
            leaves = peer.stream_leaves();
        });
        EXPECT_EQ(c.agreed, agreed) << c.what;
        EXPECT_EQ(kCompleted, report.message) << c.what;
        EXPECT_TRUE(read_file(in / kName) == data) << c.what;
        EXPECT_EQ(c.agreed ? 4 : 0, enters) << c.what;
        EXPECT_EQ(enters, leaves) << c.what;
    }
}

// Each attempt at one streamed block, in order, and the answer it must get: a damaged or cut
// stream is refused (the receiver back to the handshake for its Nak), the whole one taken once,
// its repeat after a lost Ack answered without being written again; a compressed block streams
// after its lead.
TEST(StreamedBlocks, BadStreamsAreRefusedAndSentAgain) {
    const std::vector<uint8_t> data = text_bytes(3 * 4096, 2);
    TempDir in("in");
    const SoloReport report = receive_from(in.path(), Link::Ibm, [&](ScriptedPeer& peer) {
        peer.set_streams(true);
        TdSender sender(peer, data);
        ASSERT_TRUE(sender.begin(true));
        using A = TdSender::Attempt;
        const struct {
            const char* what;
            uint32_t block;
            A how;
            ControlCode answer;
        } attempts[] = {
            {"a byte damaged", 0, A::Damaged, ControlCode::Nak},
            {"cut short, then nothing", 0, A::CutShort, ControlCode::Nak},
            {"whole", 0, A::Whole, ControlCode::Ack},
            {"again, its Ack lost", 0, A::Whole, ControlCode::Ack},
            {"compressed (without the codec: cut short)", 1,
             block_codec_available() ? A::Compressed : A::CutShort,
             block_codec_available() ? ControlCode::Ack : ControlCode::Nak},
        };
        int entered = 0;
        for (const auto& a : attempts) {
            EXPECT_EQ(code(a.answer), sender.send_block(a.block, a.how)) << a.what;
            ++entered;
            EXPECT_EQ(entered, peer.stream_enters()) << a.what;
            EXPECT_EQ(entered, peer.stream_leaves()) << a.what;
        }
        sender.finish(block_codec_available() ? 2 : 1);
    });
    EXPECT_EQ(kCompleted, report.message);
    EXPECT_TRUE(read_file(in / kName) == data);
}

// The receiver's operator types Esc in the middle of a streamed block: the stream is left at once
// and the block answered Cancel; nothing of the file is left as if complete. A link lost inside
// the stream ends the receive as lost.
TEST(StreamedBlocks, AnEscOrALostLinkInsideTheStreamEndsTheReceive) {
    const std::vector<uint8_t> data = random_bytes(2 * 4096, 3);
    for (const bool esc : {true, false}) {
        TempDir in("in");
        int answer = -1;
        const SoloReport report = receive_from(in.path(), Link::Ibm, [&](ScriptedPeer& peer) {
            peer.set_streams(true);
            TdSender sender(peer, data);
            ASSERT_TRUE(sender.begin(true));
            EXPECT_EQ(code(ControlCode::Ack), sender.send_block(0, TdSender::Attempt::Whole));
            peer.put_code(ControlCode::Block);
            std::vector<uint8_t> half(data.begin() + 4096, data.begin() + 6144);
            peer.put_stream(half.data(), half.size());
            if (esc) {
                peer.type_esc();
            } else {
                peer.lose_stream();
            }
            answer = peer.take_code();
            EXPECT_EQ(peer.stream_enters(), peer.stream_leaves());
        });
        const char* what = esc ? "Esc" : "lost link";
        EXPECT_EQ(esc ? code(ControlCode::Cancel) : -1, answer) << what;
        EXPECT_NE(kCompleted, report.message) << what;
        EXPECT_FALSE(fs::exists(in / kName)) << what;
    }
}

// A td receiver played by the script, up to the header's answer: whether the sender offered the
// stream, and whether it said the agreement back when `agree`.
struct ReceiverSide {
    bool offered = false;
    bool said_back = false;
    uint16_t block = 0;
};
ReceiverSide answer_header_as_td(ScriptedPeer& peer, bool agree) {
    ReceiverSide side;
    EXPECT_EQ(code(ControlCode::Wake), peer.take_code());
    EXPECT_EQ(code(ControlCode::Negotiate), peer.take_code());
    uint8_t word[2] = {};
    EXPECT_TRUE(peer.take_block(word, 2));
    peer.put_block(word, 2);
    side.block = static_cast<uint16_t>(word[0] | (word[1] << 8));
    EXPECT_EQ(code(ControlCode::Header), peer.take_code());
    FileHeader header{};
    EXPECT_TRUE(peer.take_block(&header, kFileHeaderSize));
    peer.put_code(static_cast<uint8_t>(kOfferAnswer | kCapNames | kCapCrc));
    uint8_t lead[kNameRecordLead] = {};
    EXPECT_TRUE(peer.take_block(lead, kNameRecordLead));
    side.offered = (lead[1] & kStreamOffer) != 0;
    std::vector<uint8_t> rest(static_cast<size_t>(name_record_length(lead, 255)) + kCrcSize);
    EXPECT_TRUE(peer.take_block(rest.data(), rest.size()));
    if (agree && side.offered) {
        peer.put_code(kStreamAgree);
        side.said_back = peer.take_code() == kStreamAgree;
    }
    peer.put_code(ControlCode::Ack);
    return side;
}

// A td sender offers the stream only where its line can stream, streams once the receiver has
// agreed (and not before), and streams a block answered Nak again as it was.
TEST(StreamedBlocks, TheSenderStreamsOnceAgreed) {
    const struct {
        const char* what;
        bool sender_streams, receiver_agrees;
        bool offered, streamed;
    } cases[] = {
        {"both lines stream", true, true, true, true},
        {"the receiver does not agree", true, false, true, false},
        {"the sender's line cannot", false, true, false, false},
    };
    const std::vector<uint8_t> data = random_bytes(4096 + 500, 4);
    for (const auto& c : cases) {
        TempDir out("out");
        write_file(out / kName, data);
        ReceiverSide side;
        int enters = -1;
        std::string sent;
        run_solo(
            Link::Ibm, on_drive(out.path(), Link::Ibm),
            [&](ScriptedPeer& peer) {
                peer.set_streams(c.sender_streams);
                side = answer_header_as_td(peer, c.receiver_agrees);
                const auto take = [&](void* into, size_t n) {
                    return side.said_back ? peer.take_stream(into, n) : peer.take_block(into, n);
                };
                uint32_t number = 0;
                for (size_t at = 0; at < data.size(); ++number) {
                    const size_t length = std::min<size_t>(side.block, data.size() - at);
                    // The first block is answered Nak once: it comes again as it was.
                    for (int attempt = 0; attempt < (number == 0 ? 2 : 1); ++attempt) {
                        if (length < side.block) {
                            EXPECT_EQ(code(ControlCode::ShortBlock), peer.take_code());
                        }
                        EXPECT_EQ(code(ControlCode::Block), peer.take_code());
                        std::vector<uint8_t> block(length + kCrcSize);
                        ASSERT_TRUE(take(block.data(), block.size()));
                        EXPECT_EQ(0, std::memcmp(block.data(), data.data() + at, length));
                        EXPECT_EQ(block_crc(number, data.data() + at, length),
                                  word32(block.data() + length));
                        peer.put_code(number == 0 && attempt == 0 ? ControlCode::Nak
                                                                  : ControlCode::Ack);
                    }
                    at += length;
                }
                uint8_t crc[kCrcSize];
                take_td_file_and_transfer_end(peer, crc);
                EXPECT_EQ(crc32(data.data(), data.size()), word32(crc));
                enters = peer.stream_enters();
            },
            [&sent] {
                send_marked_files(new_send(), list_and_mark({kName}));
                sent = message();
                clear_listed();
            });
        EXPECT_EQ(c.offered, side.offered) << c.what;
        EXPECT_EQ(c.streamed, side.said_back) << c.what;
        EXPECT_EQ(c.streamed ? 3 : 0, enters) << c.what;
        EXPECT_EQ(kCompleted, sent) << c.what;
    }
}

// The receiver stops taking the stream in the middle of a block: the sender stops too once its
// bytes have not moved for a while, and takes the Nak that waits for it (the block goes again,
// whole). Its operator's Esc in the middle of a stream ends the stream at once and the send once
// the answer has come.
TEST(StreamedBlocks, TheSenderStopsWhereTheStreamStops) {
    constexpr const char* kCancelled = "Transfer Cancelled by Operator";
    const std::vector<uint8_t> data = random_bytes(4096 + 500, 6);
    for (const bool esc : {false, true}) {
        TempDir out("out");
        write_file(out / kName, data);
        bool whole_again = false;
        int enters = -1;
        int leaves = -1;
        const std::string sent = send_to_script(
            Link::Ibm, on_drive(out.path(), Link::Ibm), {kName}, [&](ScriptedPeer& peer) {
                peer.set_streams(true);
                // Room for only a part of the block, before td can begin to stream it.
                peer.stream_room(1000);
                const ReceiverSide side = answer_header_as_td(peer, true);
                ASSERT_TRUE(side.said_back);
                EXPECT_EQ(code(ControlCode::Block), peer.take_code());
                std::vector<uint8_t> block(side.block + kCrcSize);
                ASSERT_TRUE(peer.take_stream(block.data(), 1000));
                if (esc) peer.type_esc();
                peer.put_code(ControlCode::Nak);
                const int next = peer.take_code();
                if (esc) {
                    enters = peer.stream_enters();
                    leaves = peer.stream_leaves();
                    return;
                }
                EXPECT_EQ(code(ControlCode::Block), next);
                peer.stream_room(ScriptedPeer::kUnlimited);
                ASSERT_TRUE(peer.take_stream(block.data(), block.size()));
                whole_again = std::memcmp(block.data(), data.data(), side.block) == 0;
                peer.put_code(ControlCode::Ack);
                EXPECT_EQ(code(ControlCode::ShortBlock), peer.take_code());
                EXPECT_EQ(code(ControlCode::Block), peer.take_code());
                std::vector<uint8_t> rest(500 + kCrcSize);
                ASSERT_TRUE(peer.take_stream(rest.data(), rest.size()));
                peer.put_code(ControlCode::Ack);
                take_td_file_and_transfer_end(peer);
                enters = peer.stream_enters();
                leaves = peer.stream_leaves();
            });
        EXPECT_EQ(esc ? kCancelled : kCompleted, sent) << esc;
        EXPECT_EQ(esc ? 1 : 3, enters) << esc;
        EXPECT_EQ(enters, leaves) << esc;
        EXPECT_TRUE(esc || whole_again);
    }
}

// A receiver that took the block's lead for another code (a byte damaged on the line) waits for
// a code and never begins the stream: the sender, whose bytes do not move, sends the block
// again instead of waiting for an answer that will not come.
TEST(StreamedBlocks, ALeadTakenForAnotherCodeIsSentAgain) {
    const std::vector<uint8_t> data = random_bytes(4096, 7);
    TempDir out("out");
    write_file(out / kName, data);
    bool whole = false;
    const std::string sent = send_to_script(
        Link::Ibm, on_drive(out.path(), Link::Ibm), {kName}, [&](ScriptedPeer& peer) {
            peer.set_streams(true);
            const ReceiverSide side = answer_header_as_td(peer, true);
            ASSERT_TRUE(side.said_back);
            ASSERT_EQ(static_cast<size_t>(side.block), data.size());
            EXPECT_EQ(code(ControlCode::Block), peer.take_code());
            const int64_t taken_ms = peer.now_ms();
            // Taken as something else: no stream, the next code is awaited. It comes once the
            // sender's bytes have not moved for a while, not at the link timeout, when the
            // receiver would have given up. (Over a real line the wait for an answer that cannot
            // come lasted the whole link timeout; Batch.ExitStatusOfEveryEnd met it.)
            EXPECT_EQ(code(ControlCode::Block), peer.take_code());
            EXPECT_LT(peer.now_ms() - taken_ms, 3 * kStreamStallMs);
            peer.stream_room(ScriptedPeer::kUnlimited);
            std::vector<uint8_t> block(side.block + kCrcSize);
            ASSERT_TRUE(peer.take_stream(block.data(), block.size()));
            whole = std::memcmp(block.data(), data.data(), data.size()) == 0;
            peer.put_code(ControlCode::Ack);
            take_td_file_and_transfer_end(peer);
        });
    EXPECT_EQ(kCompleted, sent);
    EXPECT_TRUE(whole);
}

// ---- Two tds over a virtual cable, in two processes ----

int receive_now() {
    receive_files(new_receive(), true);
    return 0;
}

struct PairRun {
    std::string here, there;
    uint32_t streamed = 0;  // bytes the sender's end streamed
    int64_t line_bytes = 0;
};

// Sends the named files from `out` to a td of its own receiving into `in`, over a serial cable
// at 115,200 baud whose bytes take their time.
PairRun send_over_cable(const std::vector<std::string>& names, const TempDir& out,
                        const TempDir& in, Machine sender, Machine receiver) {
    sender.drive = out.path();
    receiver.drive = in.path();
    for (Machine* m : {&sender, &receiver})
        m->unthrottled = false;
    PairRun run;
    Pair pair(Link::Serial, sender, receiver, receive_now);
    send_marked_files(new_send(), list_and_mark(names));
    clear_listed();
    run.here = message();
    run.line_bytes = last_transfer().line_bytes;
    if (const Line* line = serial_stream_line()) run.streamed = cable_stream_sent(*line);
    run.there = pair.join().message;
    return run;
}

// Files go byte for byte with their blocks streamed; with bit errors on the line the damaged
// streamed blocks go again and the files still arrive whole; an Esc once a block is across ends
// both sides, and no file is left as if complete.
TEST(StreamedBlocks, TwoTdsOverTheCable) {
    const std::vector<std::string> names = {"A.BIN", "B.BIN", "C.BIN"};
    const std::vector<size_t> sizes = {1, 1024, 9000};
    TempDir out("out");
    for (size_t i = 0; i < names.size(); ++i)
        write_file(out / names[i], random_bytes(sizes[i], static_cast<uint32_t>(20 + i)));
    const Machine any = on_drive("", Link::Serial);
    int64_t clean_bytes = 0;
    for (const double rate : {0.0, 1e-4}) {
        TempDir in("in");
        Machine receiver = any;
        receiver.bit_error_rate = rate;
        receiver.error_seed = 5;
        const PairRun run = send_over_cable(names, out, in, any, receiver);
        EXPECT_EQ(kCompleted, run.here) << rate;
        EXPECT_EQ(kCompleted, run.there) << rate;
        for (const std::string& name : names)
            EXPECT_TRUE(read_file(in / name) == read_file(out / name)) << name << " " << rate;
        EXPECT_GE(run.streamed, 10025u) << "the blocks streamed " << rate;
        if (rate == 0) {
            clean_bytes = run.line_bytes;
        } else {
            EXPECT_GT(run.line_bytes, clean_bytes) << "no block went again";
        }
    }
    for (const bool on_sender : {true, false}) {
        TempDir in("in");
        Machine sender = any;
        Machine receiver = any;
        const auto across = [on_sender] {
            const Transfer& t = last_transfer();
            return (on_sender ? t.send.file_bytes : t.receive.file.bytes) >= 1024;
        };
        (on_sender ? sender : receiver).esc_when = once(across);
        const PairRun run = send_over_cable({"C.BIN"}, out, in, sender, receiver);
        EXPECT_NE(kCompleted, run.here) << on_sender;
        EXPECT_NE(kCompleted, run.there) << on_sender;
        EXPECT_GT(run.streamed, 0u) << on_sender;
        EXPECT_FALSE(fs::exists(in / "C.BIN")) << on_sender;
    }
}

}  // namespace
}  // namespace td::xfer
