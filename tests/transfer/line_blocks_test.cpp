// Between two tds on a slow serial line a block takes no more than a moment or two on the line,
// however large a block the memory allows: an Esc, which waits for the block under way, takes
// effect soon, and the part kept of the cut file (whole blocks of the smaller size) is resumed.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "transfer/extension.h"
#include "transfer/link_control.h"
#include "transfer/receive.h"
#include "transfer/resume.h"
#include "transfer/send.h"
#include "transfer/transfer_pair.h"

namespace td::xfer {
namespace {

constexpr const char* kName = "SLOW.BIN";
constexpr uint32_t kSize = 32 * 1024;  // one block of what the memory allows

// 38,400 baud (3,840 bytes a second) in real time, with memory for the largest block.
Machine slow(const std::string& drive) {
    Machine m = on_drive(drive, Link::Serial);
    m.unthrottled = false;
    m.baud_divisor = 3;
    m.free_memory = 64 * 1024 + 512;
    return m;
}

int receive_now() {
    receive_files(new_receive(), true);
    return 0;
}

std::string send_slow() {
    send_marked_files(new_send(), list_and_mark({kName}));
    clear_listed();
    return message();
}

TEST(LineBlocks, EscOnASlowLineTakesEffectSoonAndThePartIsResumed) {
    for (const bool sender_types : {true, false}) {
        SCOPED_TRACE(sender_types ? "the sender types Esc" : "the receiver types Esc");
        TempDir out("out");
        TempDir in("in");
        const std::vector<uint8_t> data = random_bytes(kSize, 9);
        write_file(out / kName, data);
        Machine sender = slow(out.path());
        Machine receiver = slow(in.path());
        // The Esc comes once the first block is across (the file takes 8.5 s on the line), and
        // its moment is kept where both processes see it.
        auto* esc_at = static_cast<int64_t*>(mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE,
                                                  MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(MAP_FAILED, static_cast<void*>(esc_at));
        *esc_at = 0;
        (sender_types ? sender : receiver).esc_when = [esc_at, sender_types] {
            if ((sender_types ? last_transfer().send.file_bytes
                              : last_transfer().receive.file.bytes) == 0)
                return false;
            if (*esc_at == 0) *esc_at = host_millis();
            return true;
        };
        {
            Pair pair(Link::Serial, sender, receiver, receive_now);
            send_slow();
            pair.join();
        }
        // Once the Esc is typed, the block under way (2 s on the line at most), and when the
        // receiver typed it the next one too, which it answers Cancel.
        ASSERT_NE(0, *esc_at) << "no Esc typed";
        EXPECT_LT(host_millis() - *esc_at, 7000);
        munmap(esc_at, sizeof(int64_t));
        EXPECT_FALSE(fs::exists(in / kName));
        const fs::path part = in / kept_part_name(kName);
        ASSERT_TRUE(fs::exists(part));
        const auto kept = fs::file_size(part);
        EXPECT_GT(kept, 0u);
        EXPECT_EQ(0u, kept % 7680) << kept;
        if (!sender_types) continue;  // one resume is enough

        {
            Pair pair(Link::Serial, slow(out.path()), slow(in.path()), receive_now);
            EXPECT_EQ("Transfer Completed", send_slow());
            EXPECT_EQ("Transfer Completed", pair.join().message);
        }
        EXPECT_TRUE(read_file(in / kName) == data);
    }
}

int code(ControlCode c) {
    return static_cast<int>(c);
}

int next_code() {
    return receive_code_within(5000);
}

// A td receiver of a build that knows nothing of the ask (this process, scripted) answers the
// header as always: the sender, which asked, sends its blocks at the size agreed first.
TEST(LineBlocks, AReceiverThatTakesNoNoticeGetsTheBlocksAgreedFirst) {
    TempDir out("out");
    TempDir in("in");
    const std::vector<uint8_t> data = random_bytes(700, 5);
    write_file(out / kName, data);
    Machine receiver = on_drive(in.path(), Link::Serial);
    Machine sender = on_drive(out.path(), Link::Serial);
    receiver.free_memory = sender.free_memory = 64 * 1024 + 512;
    Pair pair(Link::Serial, receiver, sender, [] { return send_slow() == "Transfer Completed"; });
    work_out_block_sizes(last_transfer());
    ASSERT_EQ(code(ControlCode::Wake), next_code());
    ASSERT_EQ(code(ControlCode::Negotiate), next_code());
    ASSERT_EQ(1, answer_block_size(last_transfer()));
    ASSERT_EQ(code(ControlCode::Header), next_code());
    FileHeader header{};
    ASSERT_EQ(1, receive_block(&header, kFileHeaderSize));
    ASSERT_EQ(kHeaderOffer, header.reserved);
    send_code(static_cast<ControlCode>(kOfferAnswer | kCapNames | kCapCrc));
    uint8_t lead[kNameRecordLead];
    ASSERT_EQ(1, receive_block(lead, kNameRecordLead));
    EXPECT_NE(0, lead[1] & kAskBlockSize) << "the sender asks for smaller blocks";
    std::vector<uint8_t> rest(static_cast<size_t>(name_record_length(lead, 255)) + kCrcSize);
    ASSERT_EQ(1, receive_block(rest.data(), static_cast<int>(rest.size())));
    send_code(ControlCode::Ack);
    ASSERT_EQ(code(ControlCode::ShortBlock), next_code()) << "no second negotiation";
    ASSERT_EQ(code(ControlCode::Block), next_code());
    std::vector<uint8_t> block(data.size() + kCrcSize);
    ASSERT_EQ(1, receive_block(block.data(), static_cast<int>(block.size())));
    send_code(ControlCode::Ack);
    ASSERT_EQ(code(ControlCode::EndOfFile), next_code());
    uint8_t crc[kCrcSize];
    ASSERT_EQ(1, receive_block(crc, kCrcSize));
    send_code(ControlCode::Ack);
    EXPECT_EQ(code(ControlCode::EndOfTransfer), next_code());
    EXPECT_EQ(1, pair.join().result);
}

}  // namespace
}  // namespace td::xfer
