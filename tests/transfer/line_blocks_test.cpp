// On a slow serial line a block takes no more than a moment or two on the line, however large a
// block the memory allows: the Negotiate proposes and answers it, and a td sender of an earlier
// build, which asks for it after the header instead, is still served. An Esc, which waits for the
// block under way, takes effect soon, and the part kept of the cut file (whole blocks of the
// smaller size) is resumed.
// The td on the other side is played by a script in this process (scripted_peer.h), on a clock
// that the bytes on the line move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "pc/digest.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"
#include "transfer/link_control.h"
#include "transfer/receive.h"
#include "transfer/resume.h"
#include "transfer/send.h"
#include "transfer/solo.h"

namespace td::xfer {
namespace {

constexpr const char* kName = "SLOW.BIN";
constexpr uint32_t kSize = 32 * 1024;  // one block of what the memory allows
constexpr int kBaud = 38400;           // 3,840 bytes a second
constexpr uint16_t kLargest = 64512;   // the block the memory allows
constexpr uint16_t kLineBlock = 7680;  // two seconds of the line

// 38,400 baud, with memory for the largest block.
Machine slow(const std::string& drive) {
    Machine m = on_drive(drive, Link::Serial);
    m.baud_divisor = 3;
    m.free_memory = 64 * 1024 + 512;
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

// What a td receiver with resume says and does, played by the script against a td sender, until
// the sender's Cancel: the blocks it took whole (`kept` bytes) and the codes in between.
void receive_as_td(ScriptedPeer& peer, uint32_t& kept, bool& cancelled) {
    peer.set_line_speed(kBaud);
    ASSERT_EQ(code(ControlCode::Wake), peer.take_code());
    ASSERT_EQ(code(ControlCode::Negotiate), peer.take_code());
    const uint16_t proposed = take_word(peer);
    EXPECT_EQ(kLineBlock, proposed) << "the proposal is a block of two seconds of the line";
    put_word(peer, std::min(proposed, kLargest));
    ASSERT_EQ(code(ControlCode::Header), peer.take_code());
    FileHeader header{};
    ASSERT_TRUE(peer.take_block(&header, kFileHeaderSize));
    ASSERT_EQ(kHeaderOffer, header.reserved);
    peer.put_code(static_cast<uint8_t>(kOfferAnswer | kOwnCaps));
    uint8_t lead[kNameRecordLead] = {};
    ASSERT_TRUE(peer.take_block(lead, kNameRecordLead));
    EXPECT_EQ(0, lead[1] & kAskBlockSize) << "the blocks agreed are small enough already";
    std::vector<uint8_t> rest(static_cast<size_t>(name_record_length(lead, 255)) + kCrcSize);
    ASSERT_TRUE(peer.take_block(rest.data(), rest.size()));
    const uint16_t smaller = std::min(proposed, kLargest);
    peer.put_code(ControlCode::Ack);
    uint16_t length = smaller;
    for (;;) {
        const int c = peer.take_code();
        if (c == code(ControlCode::ShortBlock)) {
            length = static_cast<uint16_t>(std::min<uint32_t>(smaller, kSize - kept));
            continue;
        }
        if (c != code(ControlCode::Block)) {
            cancelled = c == code(ControlCode::Cancel);
            return;
        }
        std::vector<uint8_t> block(length + static_cast<size_t>(kCrcSize));
        ASSERT_TRUE(peer.take_block(block.data(), block.size()));
        EXPECT_EQ(block_crc(kept / smaller, block.data(), length), word32(block.data() + length));
        kept += length;
        peer.put_code(ControlCode::Ack);
    }
}

// What a td sender of an earlier build says and does, played by the script against a td
// receiver: it proposes its largest block (answered with the line's), asks for the line's after
// the header all the same, and sends the file `data` in those blocks, resumed from a part the
// receiver keeps. Whether the receiver ended the send with Cancel.
bool send_as_td(ScriptedPeer& peer, const std::vector<uint8_t>& data) {
    peer.set_line_speed(kBaud);
    peer.put_code(ControlCode::Wake);
    peer.put_code(ControlCode::Negotiate);
    put_word(peer, kLargest);
    EXPECT_EQ(kLineBlock, take_word(peer)) << "the answer is a block of two seconds of the line";
    FileHeader header = header_for(kName, kSize);
    header.reserved = kHeaderOffer;
    peer.put_code(ControlCode::Header);
    peer.put_block(&header, kFileHeaderSize);
    const int offer_answer = peer.take_code();
    EXPECT_TRUE(is_offer_answer(offer_answer)) << offer_answer;
    Agreement agreement;
    agreement.state = Extension::On;
    agreement.caps = static_cast<uint8_t>(offer_answer & (kCapNames | kCapCrc | kCapResume));
    const std::string record = name_record(agreement, &header, kFileHeaderSize, kName, true);
    peer.put_block(record.data(), record.size());
    EXPECT_EQ(kBlockSizeAsk, peer.take_code());
    peer.put_code(ControlCode::Negotiate);
    put_word(peer, kLineBlock);
    const uint16_t block = take_word(peer);
    EXPECT_EQ(kLineBlock, block);
    int answer = peer.take_code();
    uint32_t at = 0;
    if (answer == kResumeHashAsk) {
        uint8_t ask[kResumeHashAskSize] = {};
        EXPECT_TRUE(peer.take_block(ask, kResumeHashAskSize));
        at = word32(ask);
        EXPECT_EQ(0u, at % block) << at;
        EXPECT_EQ(crc32(data.data(), at), word32(ask + 4));
        uint8_t sha[kDigestSize] = {};
        Sha256 digest;
        digest.update(data.data(), at);
        EXPECT_TRUE(digest.finish(sha));
        EXPECT_EQ(0, std::memcmp(sha, ask + kResumeAskSize, kDigestSize));
        peer.put_code(kResumeFrom);
        answer = peer.take_code();
    }
    EXPECT_EQ(code(ControlCode::Ack), answer);
    uint32_t file_crc = crc32(data.data(), at);
    for (; at < data.size();) {
        const auto length = static_cast<uint16_t>(std::min<size_t>(block, data.size() - at));
        if (length < block) peer.put_code(ControlCode::ShortBlock);
        peer.put_code(ControlCode::Block);
        peer.put_block(data.data() + at, length);
        uint8_t check[kCrcSize];
        put_word32(check, block_crc(at / block, data.data() + at, length));
        peer.put_block(check, kCrcSize);
        const int reply = peer.take_code();
        if (reply == code(ControlCode::Cancel)) return true;
        EXPECT_EQ(code(ControlCode::Ack), reply);
        file_crc = crc32(data.data() + at, length, file_crc);
        at += length;
    }
    peer.put_code(ControlCode::EndOfFile);
    uint8_t word[kCrcSize];
    put_word32(word, file_crc);
    peer.put_block(word, kCrcSize);
    EXPECT_EQ(code(ControlCode::Ack), peer.take_code());
    peer.put_code(ControlCode::EndOfTransfer);
    return false;
}

// The Esc comes once the first block is across (the file takes 8.5 s on the line); its moment on
// the link's clock is kept.
std::function<bool()> esc_once_a_block_is_across(bool sending, int64_t* esc_at) {
    return once([sending, esc_at] {
        const Transfer& t = last_transfer();
        if ((sending ? t.send.file_bytes : t.receive.file.bytes) == 0) return false;
        *esc_at = link_port().now_ms();
        return true;
    });
}

TEST(LineBlocks, EscOnASlowLineTakesEffectSoonAndThePartIsResumed) {
    TD_SKIP_WITHOUT_DIGEST();
    // The sender types Esc.
    {
        TempDir out("out");
        write_file(out / kName, random_bytes(kSize, 9));
        Machine sender = slow(out.path());
        int64_t esc_at = -1;
        sender.esc_when = esc_once_a_block_is_across(true, &esc_at);
        uint32_t kept = 0;
        bool cancelled = false;
        int64_t ended_at = -1;
        run_solo(
            Link::Serial, sender,
            [&kept, &cancelled](ScriptedPeer& peer) { receive_as_td(peer, kept, cancelled); },
            [&ended_at] {
                send_marked_files(new_send(), list_and_mark({kName}));
                ended_at = link_port().now_ms();
                clear_listed();
            });
        // Once the Esc is typed, the block under way (2 s on the line at most).
        ASSERT_NE(-1, esc_at) << "no Esc typed";
        EXPECT_LT(ended_at - esc_at, 7000);
        EXPECT_TRUE(cancelled);
        EXPECT_GT(kept, 0u);
        EXPECT_EQ(0u, kept % kLineBlock) << kept;
        EXPECT_LT(kept, kSize);
    }
    // The receiver types Esc, and keeps the whole blocks it has for the next transfer.
    TempDir in("in");
    const std::vector<uint8_t> data = random_bytes(kSize, 9);
    Machine receiver = slow(in.path());
    int64_t esc_at = -1;
    receiver.esc_when = esc_once_a_block_is_across(false, &esc_at);
    int64_t ended_at = -1;
    bool cancelled = false;
    run_solo(
        Link::Serial, receiver,
        [&data, &cancelled](ScriptedPeer& peer) { cancelled = send_as_td(peer, data); },
        [&ended_at] {
            receive_files(new_receive(), true);
            ended_at = link_port().now_ms();
        });
    // Once the Esc is typed, the block under way, which it answers Cancel.
    ASSERT_NE(-1, esc_at) << "no Esc typed";
    EXPECT_LT(ended_at - esc_at, 7000);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(fs::exists(in / kName));
    const fs::path part = in / kept_part_name(kName);
    ASSERT_TRUE(fs::exists(part));
    const auto kept = fs::file_size(part);
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(0u, kept % kLineBlock) << kept;

    const SoloReport again = run_solo(
        Link::Serial, slow(in.path()),
        [&data, &cancelled](ScriptedPeer& peer) { cancelled = send_as_td(peer, data); },
        [] { receive_files(new_receive(), true); });
    EXPECT_FALSE(cancelled);
    EXPECT_EQ("Transfer Completed", again.message);
    EXPECT_TRUE(read_file(in / kName) == data);
}

// A td receiver of a build that knows nothing of the ask (the script) answers the proposal as any
// peer does: the sender proposed the line's block already (at 115,200 baud, of 64 KiB that its
// memory allows), asks nothing after the header, and sends its blocks at the size agreed.
TEST(LineBlocks, AReceiverThatTakesNoNoticeGetsTheBlocksAgreedFirst) {
    TempDir out("out");
    const std::vector<uint8_t> data = random_bytes(700, 5);
    write_file(out / kName, data);
    Machine sender = on_drive(out.path(), Link::Serial);
    sender.free_memory = 64 * 1024 + 512;
    const std::string sent =
        send_to_script(Link::Serial, sender, {kName}, [&data](ScriptedPeer& peer) {
            ASSERT_EQ(code(ControlCode::Wake), peer.take_code());
            ASSERT_EQ(code(ControlCode::Negotiate), peer.take_code());
            const uint16_t proposed = take_word(peer);
            EXPECT_EQ(23040, proposed) << "two seconds of the line";
            put_word(peer, proposed);
            ASSERT_EQ(code(ControlCode::Header), peer.take_code());
            FileHeader header{};
            ASSERT_TRUE(peer.take_block(&header, kFileHeaderSize));
            ASSERT_EQ(kHeaderOffer, header.reserved);
            peer.put_code(static_cast<uint8_t>(kOfferAnswer | kCapNames | kCapCrc));
            uint8_t lead[kNameRecordLead];
            ASSERT_TRUE(peer.take_block(lead, kNameRecordLead));
            EXPECT_EQ(0, lead[1] & kAskBlockSize) << "nothing left to ask";
            std::vector<uint8_t> rest(static_cast<size_t>(name_record_length(lead, 255)) +
                                      kCrcSize);
            ASSERT_TRUE(peer.take_block(rest.data(), rest.size()));
            peer.put_code(ControlCode::Ack);
            ASSERT_EQ(code(ControlCode::ShortBlock), peer.take_code()) << "no second negotiation";
            ASSERT_EQ(code(ControlCode::Block), peer.take_code());
            std::vector<uint8_t> block(data.size() + kCrcSize);
            ASSERT_TRUE(peer.take_block(block.data(), block.size()));
            peer.put_code(ControlCode::Ack);
            take_td_file_and_transfer_end(peer);
        });
    EXPECT_EQ("Transfer Completed", sent);
}

}  // namespace
}  // namespace td::xfer
