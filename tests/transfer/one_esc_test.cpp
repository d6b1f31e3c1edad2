// One Esc ends a transfer, also when the other side has gone silent or vanished, between two
// blocks or in the middle of one; the Esc is the transfer's and is never left for a menu. The
// side under test is the twin td (twin.h), released with a single Esc; this machine plays the
// other side through the link control layer.
#include <gtest/gtest.h>

#include "link/serial.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/solo.h"
#include "transfer/transfer_pair.h"
#include "transfer/twin.h"

namespace td::xfer {
namespace {

constexpr const char* kCancelled = "Transfer Cancelled by Operator";

// How the other side stops.
enum class Stop {
    Vanishes,  // its end of the cable is given up
    Stalls,    // its lines freeze in the middle of a block
    Silent,    // it stays, idle, and says nothing more
};

const char* stop_name(Stop s) {
    return s == Stop::Vanishes ? "vanishes" : s == Stop::Stalls ? "stalls mid-block" : "silent";
}

// On the twin cable every stop leaves the line as it is: what was sent is there, nothing more
// comes.
void stop_here(Stop) {}

Machine one_esc(const std::string& drive, Link link) {
    Machine m = on_drive(drive, link);
    m.one_esc = true;
    return m;
}

// The sender under test sends a file of three blocks; this side takes the call, the block size,
// the header and the first block, then stops: before its answer, or in the middle of the block.
TEST(OneEsc, EndsTheSendWhenTheReceiverStops) {
    for (const Link link : {Link::Serial, Link::Ibm}) {
        for (const Stop stop : {Stop::Vanishes, Stop::Stalls}) {
            TempDir out("out");
            TempDir in("in");
            write_file(out / "LONG.BIN", random_bytes(3 * test_block(link), 31));
            TwinPair pair(link, on_drive(in.path(), link), one_esc(out.path(), link),
                          twin_sends({"LONG.BIN"}));
            work_out_block_sizes(last_transfer());
            ASSERT_EQ(code(ControlCode::Wake), receive_code());
            ASSERT_EQ(code(ControlCode::Negotiate), receive_code());
            ASSERT_EQ(1, answer_block_size(last_transfer()));
            ASSERT_EQ(code(ControlCode::Header), receive_code());
            FileHeader header{};
            ASSERT_EQ(1, receive_file_header(&header));
            ASSERT_EQ(1, send_code(ControlCode::Ack));
            ASSERT_EQ(code(ControlCode::Block), receive_code());
            std::vector<uint8_t> block(last_transfer().block_size + 1u);
            const int taken = stop == Stop::Stalls ? 100 : last_transfer().block_size + 1;
            ASSERT_EQ(1, receive_block(block.data(), taken));
            stop_here(stop);
            const Report sender = pair.join();
            EXPECT_EQ(kCancelled, sender.message) << link_name(link) << " " << stop_name(stop);
            EXPECT_EQ(0, pair.result().keys_left) << "keys left for a menu";
        }
    }
}

FileHeader header_of(const char* name, uint32_t size) {
    FileHeader h{};
    h.attribute = kAttrArchive;
    h.time = pack_dos_time(12, 0, 0);
    h.date = pack_dos_date(2020, 1, 1);
    h.size = size;
    std::strncpy(h.name, name, sizeof h.name - 1);
    h.mark = 1;
    return h;
}

// The receiver under test takes a file of three blocks; this side sends the first block whole,
// then stops: between the blocks, or in the middle of the second one.
TEST(OneEsc, EndsTheReceiveWhenTheSenderStops) {
    for (const Link link : {Link::Serial, Link::Ibm}) {
        for (const Stop stop : {Stop::Vanishes, Stop::Stalls, Stop::Silent}) {
            TempDir out("out");
            TempDir in("in");
            TwinPair pair(link, on_drive(out.path(), link), one_esc(in.path(), link),
                          twin_receives());
            work_out_block_sizes(last_transfer());
            ASSERT_EQ(1, send_code(ControlCode::Wake));
            ASSERT_TRUE(negotiate_block_size(last_transfer()));
            const FileHeader h = header_of("PART.BIN", 3u * last_transfer().block_size);
            ASSERT_EQ(1, send_code(ControlCode::Header));
            ASSERT_EQ(1, send_block(&h, kFileHeaderSize));
            ASSERT_EQ(code(ControlCode::Ack), receive_code());
            const std::vector<uint8_t> data = random_bytes(last_transfer().block_size, 32);
            ASSERT_EQ(1, send_code(ControlCode::Block));
            ASSERT_EQ(1, send_block(data.data(), last_transfer().block_size));
            ASSERT_EQ(1, send_code(last_block_sum));
            ASSERT_EQ(code(ControlCode::Ack), receive_code());
            if (stop == Stop::Stalls) {
                ASSERT_EQ(1, send_code(ControlCode::Block));
                ASSERT_EQ(1, send_block(data.data(), 100));
            }
            stop_here(stop);
            const Report receiver = pair.join();
            EXPECT_EQ(kCancelled, receiver.message) << link_name(link) << " " << stop_name(stop);
            EXPECT_EQ(0, pair.result().keys_left) << "keys left for a menu";
            EXPECT_TRUE(fs::is_empty(in.path())) << "no partial file";
        }
    }
}

// A sender that ends a receive with 14 stray codes and a header, then sends more in the same
// breath: the receive takes it all away before it returns, so the wait for the next call (a
// menu's automatic receive) sees nothing until a clean call comes, which delivers its file. The
// sender is played by a script in this process; its clean call comes once the receive has
// returned and found the line empty.
TEST(OneEsc, EndedReceiveDrainsUntilTheLineIsQuiet) {
    TempDir in("in");
    const std::vector<uint8_t> data = random_bytes(100, 34);
    bool early = false;
    const SoloReport receiver = run_solo(
        Link::Serial, on_drive(in.path(), Link::Serial),
        [&data](ScriptedPeer& peer) {
            // The bytes take their time on the line: they come one after the other.
            peer.set_line_speed(38400);
            ScriptedSender sender(peer);
            sender.call_and_negotiate(test_block(Link::Serial));
            for (int i = 0; i < 14; ++i)
                peer.put_code(7);
            const FileHeader stray = header_for("STRAY.BIN", 10);
            peer.put_code(ControlCode::Header);
            peer.put_block(&stray, kFileHeaderSize);
            const std::vector<uint8_t> more = random_bytes(200, 33);
            peer.gap(2);
            peer.put_block(more.data(), more.size());
            ASSERT_TRUE(peer.await_reached());

            // The clean call.
            sender.call_and_negotiate(test_block(Link::Serial));
            EXPECT_EQ(code(ControlCode::Ack), sender.send_whole_file("CLEAN.BIN", data));
            sender.send_code(ControlCode::EndOfTransfer);
        },
        [&early] {
            receive_files(new_receive(), true);
            // As the menus wait: nothing is on the line now, and a call comes later.
            early = remote_calling();
            static_cast<ScriptedPeer&>(link_port()).reached();
            for (int looks = 0; !remote_calling() && looks < 100000; ++looks) {
            }
            receive_files(new_receive(), true);
        });
    EXPECT_FALSE(early) << "a call seen at once";
    EXPECT_EQ(1, receiver.files_received);
    EXPECT_EQ("Transfer Completed", receiver.message);
    EXPECT_EQ(data, read_file(in / "CLEAN.BIN"));
}

// The receiver's Esc typed during the last block of a file answers that block with Cancel: the
// file is not kept, and no further block or header is waited for. A sender's header answered
// Cancel (a receiver's Esc between files) ends the send as cancelled. Between two tds that header's
// name record comes first: a Cancel sent into it met the sender sending and both waited out the
// stall time, the sender saying it had failed. With and without the extension, both end as
// cancelled. Each side runs here against the other played by a script: the receiver, whose operator
// types Esc while the second file's block is on the line; the sender, whose third header is
// answered Cancel after its name record.
TEST(OneEsc, ReceiverEscInABlockAnswersThatBlock) {
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain" : "td to td");
        TempDir out("out");
        TempDir in("in");
        std::vector<std::string> names;
        std::vector<std::vector<uint8_t>> files;
        for (int i = 0; i < 4; ++i) {
            names.push_back("F" + std::to_string(i) + ".BIN");
            files.push_back(random_bytes(3000, 40 + i));
            write_file(out / names.back(), files.back());
        }
        Machine sender = on_drive(out.path(), Link::Serial);
        Machine receiver = on_drive(in.path(), Link::Serial);
        for (Machine* m : {&sender, &receiver}) {
            m->free_memory = 8 * 1024;
            m->plain = plain;
        }
        // The sender, played: each file one short block; the Esc typed while the second one's
        // block is on the line.
        const SoloReport there = run_solo(
            Link::Serial, receiver,
            [&](ScriptedPeer& peer) {
                peer.put_code(ControlCode::Wake);
                peer.put_code(ControlCode::Negotiate);
                const uint8_t proposal[2] = {0x00, 0x1C};  // 7,168
                peer.put_block(proposal, 2);
                uint8_t agreed[2] = {};
                ASSERT_TRUE(peer.take_block(agreed, 2));
                Agreement agreement;
                agreement.state = Extension::Off;
                for (size_t i = 0; i < files.size(); ++i) {
                    FileHeader h = header_for(names[i], static_cast<uint32_t>(files[i].size()));
                    if (!plain && i == 0) h.reserved = kHeaderOffer;
                    peer.put_code(ControlCode::Header);
                    peer.put_block(&h, kFileHeaderSize);
                    int answer;
                    if (!plain && i == 0) {
                        answer = peer.take_code();
                        ASSERT_TRUE(is_offer_answer(answer)) << answer;
                        agreement.state = Extension::On;
                        agreement.caps = static_cast<uint8_t>(answer & (kCapNames | kCapCrc));
                    }
                    if (agreement.on()) {
                        const std::string record =
                            name_record(agreement, &h, kFileHeaderSize, names[i], false);
                        peer.put_block(record.data(), record.size());
                    }
                    answer = peer.take_code();
                    ASSERT_EQ(code(ControlCode::Ack), answer);
                    if (i == 1) peer.type_esc_in_next_block();
                    peer.put_code(ControlCode::ShortBlock);
                    peer.put_code(ControlCode::Block);
                    peer.put_block(files[i].data(), files[i].size());
                    if (agreement.on()) {
                        uint8_t check[kCrcSize];
                        put_word32(check, block_crc(0, files[i].data(), files[i].size()));
                        peer.put_block(check, kCrcSize);
                    } else {
                        uint8_t sum = 0;
                        for (const uint8_t b : files[i])
                            sum = static_cast<uint8_t>(sum + b);
                        peer.put_code(sum);
                    }
                    const int block_answer = peer.take_code();
                    if (i == 1) {
                        // The block in hand answers the Esc: no further block is waited for.
                        EXPECT_EQ(code(ControlCode::Cancel), block_answer);
                        return;
                    }
                    ASSERT_EQ(code(ControlCode::Ack), block_answer);
                    peer.put_code(ControlCode::EndOfFile);
                    if (agreement.on()) {
                        uint8_t word[kCrcSize];
                        put_word32(word, crc32(files[i].data(), files[i].size()));
                        peer.put_block(word, kCrcSize);
                        ASSERT_EQ(code(ControlCode::Ack), peer.take_code());
                    }
                }
            },
            [] { receive_files(new_receive(), true); });
        EXPECT_EQ(kCancelled, there.message);
        EXPECT_EQ(1, there.files_received);
        EXPECT_EQ(files[0], read_file(in / names[0]));
        EXPECT_FALSE(fs::exists(in / names[1]));

        // The receiver, played: the third header is answered Cancel (after its name record).
        std::string here;
        run_solo(
            Link::Serial, sender,
            [plain](ScriptedPeer& peer) {
                ASSERT_EQ(code(ControlCode::Wake), peer.take_code());
                ASSERT_EQ(code(ControlCode::Negotiate), peer.take_code());
                uint8_t proposal[2] = {};
                ASSERT_TRUE(peer.take_block(proposal, 2));
                peer.put_block(proposal, 2);
                bool on = false;
                for (int i = 0; i < 3; ++i) {
                    ASSERT_EQ(code(ControlCode::Header), peer.take_code());
                    FileHeader h{};
                    ASSERT_TRUE(peer.take_block(&h, kFileHeaderSize));
                    if (!plain && i == 0) {
                        ASSERT_EQ(kHeaderOffer, h.reserved);
                        peer.put_code(static_cast<uint8_t>(kOfferAnswer | kCapNames | kCapCrc));
                        on = true;
                    }
                    if (on) {
                        uint8_t lead[kNameRecordLead] = {};
                        ASSERT_TRUE(peer.take_block(lead, kNameRecordLead));
                        std::vector<uint8_t> rest(
                            static_cast<size_t>(name_record_length(lead, 255)) + kCrcSize);
                        ASSERT_TRUE(peer.take_block(rest.data(), rest.size()));
                    }
                    if (i == 2) {
                        peer.put_code(ControlCode::Cancel);
                        return;
                    }
                    peer.put_code(ControlCode::Ack);
                    ASSERT_EQ(code(ControlCode::ShortBlock), peer.take_code());
                    ASSERT_EQ(code(ControlCode::Block), peer.take_code());
                    std::vector<uint8_t> block(h.size + (on ? kCrcSize : 1u));
                    ASSERT_TRUE(peer.take_block(block.data(), block.size()));
                    peer.put_code(ControlCode::Ack);
                    ASSERT_EQ(code(ControlCode::EndOfFile), peer.take_code());
                    if (on) {
                        uint8_t word[kCrcSize];
                        ASSERT_TRUE(peer.take_block(word, kCrcSize));
                        peer.put_code(ControlCode::Ack);
                    }
                }
            },
            [&here, &names] {
                send_marked_files(new_send(), list_and_mark(names));
                here = message();
                clear_listed();
            });
        EXPECT_EQ(kCancelled, here);
    }
}

}  // namespace
}  // namespace td::xfer
