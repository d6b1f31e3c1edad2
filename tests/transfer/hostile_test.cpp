// A receiver facing a sender that does not play by the rules: names and directory records that
// point outside the drive, stray codes, damaged blocks. Nothing is written outside the receiving
// drive, and the receiver says why it stopped. The sender is played by a script in this process.
#include <gtest/gtest.h>

#include <set>

#include "transfer/receive.h"
#include "transfer/solo.h"
#include "transfer/transfer_pair.h"

namespace td::xfer {
namespace {

constexpr const char* kRefused = "Root Directory Full or Parallel Port is Defective";

// The receiver's block size: what the test machines' memory gives on each cable.
uint16_t block_of(Link link) {
    return test_block(link);
}

FileHeader header_named(const char* name, size_t name_length, uint32_t size) {
    FileHeader h{};
    h.attribute = kAttrArchive;
    h.time = pack_dos_time(12, 0, 0);
    h.date = pack_dos_date(2020, 1, 1);
    h.size = size;
    std::memcpy(h.name, name, std::min(name_length, sizeof h.name));
    h.mark = 1;
    return h;
}

int send_record(ScriptedPeer& peer, const char* bytes, size_t length) {
    DirectoryRecord record{};
    std::memcpy(record.path, bytes, std::min(length, sizeof record.path));
    peer.put_code(ControlCode::Directory);
    peer.put_block(record.path, kDirectoryRecordSize);
    return peer.take_code();
}

void send_block_with_sum(ScriptedPeer& peer, const std::vector<uint8_t>& data, bool damaged,
                         uint16_t block_size) {
    uint8_t sum = 0;
    for (uint8_t b : data)
        sum = static_cast<uint8_t>(sum + b);
    if (data.size() < block_size) peer.put_code(ControlCode::ShortBlock);
    peer.put_code(ControlCode::Block);
    peer.put_block(data.data(), data.size());
    peer.put_code(static_cast<uint8_t>(damaged ? sum ^ 0x5A : sum));
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.insert(e.path().string());
    return names;
}

// A peer that knows only the answers of the plain protocol is told that a name that is not a plain
// DOS file name, or one a link out of the drive stands under, cannot be created, and the receive
// ends. (Another td is told to pass such a name over: RealNames.UnsafeNamesAreRefused.)
TEST(HostilePeer, UnsafeFileNamesAreRefused) {
    const std::string names[] = {"..\\X",
                                 "A/B",
                                 "C:X",
                                 "\\X",
                                 "..",
                                 "A\x01"
                                 "B",
                                 "A B",
                                 "LINK.TXT",
                                 "ABCDEFGHIJKLM"};  // 13 bytes, no NUL
    for (const std::string& name : names) {
        Trap trap;
        const auto outside_before = entries(trap.outside.path());
        const auto drive_before = entries(trap.drive.path());
        const SoloReport peer =
            receive_from(trap.drive.path(), Link::Ibm, [&name](ScriptedPeer& link) {
                ScriptedSender sender(link);
                sender.call_and_negotiate(block_of(Link::Ibm));
                EXPECT_EQ(code(ControlCode::Cancel),
                          sender.offer(header_named(name.c_str(), name.size(), 4)))
                    << name;
            });
        EXPECT_EQ(kRefused, peer.message) << name;
        EXPECT_EQ(outside_before, entries(trap.outside.path())) << name;
        EXPECT_EQ(drive_before, entries(trap.drive.path())) << name;
        EXPECT_EQ((std::vector<uint8_t>{'k', 'e', 'e', 'p'}),
                  read_file(trap.outside / "VICTIM.TXT"));
    }
}

// Byte 7Fh is a name character on FAT: a file named with it arrives under that name.
TEST(HostilePeer, NameWithByte7FhArrives) {
    TempDir in("in");
    const std::vector<uint8_t> data = {'d', 'e', 'l'};
    const SoloReport peer = receive_from(in.path(), Link::Ibm, [&data](ScriptedPeer& link) {
        ScriptedSender sender(link);
        sender.call_and_negotiate(block_of(Link::Ibm));
        ASSERT_EQ(code(ControlCode::Ack), sender.offer(header_named("A\x7F.TXT", 6, 3)));
        send_block_with_sum(link, data, false, sender.block_size());
        EXPECT_EQ(code(ControlCode::Ack), link.take_code());
        sender.send_code(ControlCode::EndOfFile);
        sender.send_code(ControlCode::EndOfTransfer);
    });
    EXPECT_EQ("Transfer Completed", peer.message);
    EXPECT_EQ(data, read_file(in / "A\x7F.TXT"));
}

TEST(HostilePeer, UnsafeDirectoryRecordsAreRefused) {
    Trap probe;
    const std::string records[] = {
        "C:\\..",
        "C:\\SUB\\..\\..\\ESCAPED",
        probe.outside.path(),  // an absolute host path
        "C:" + probe.outside.path(),
        "C:\\ABCDEFGHIJKLMNOP",
        "C:\\OUT",  // a symbolic link out of the drive
        "C:\\OUT\\DEEPER",
        std::string(65, 'A'),  // no NUL
    };
    for (const std::string& record : records) {
        Trap trap;
        const auto outside_before = entries(trap.outside.path());
        const auto drive_before = entries(trap.drive.path());
        const SoloReport peer =
            receive_from(trap.drive.path(), Link::Ibm, [&record](ScriptedPeer& link) {
                ScriptedSender(link).call_and_negotiate(block_of(Link::Ibm));
                EXPECT_EQ(code(ControlCode::Cancel),
                          send_record(link, record.data(), record.size()))
                    << record;
            });
        EXPECT_EQ(kRefused, peer.message) << record;
        EXPECT_EQ(outside_before, entries(trap.outside.path())) << record;
        EXPECT_EQ(drive_before, entries(trap.drive.path())) << record;
    }
}

// Stray codes before a header: 13 are borne, the 14th ends the receive (the 101 counts too).
TEST(HostilePeer, StrayCodesBeforeAHeader) {
    for (const int strays : {13, 14}) {
        TempDir in("in");
        const FileHeader h = header_named("EMPTY.TXT", 9, 0);
        const SoloReport peer = receive_from(in.path(), Link::Serial, [&](ScriptedPeer& link) {
            ScriptedSender sender(link);
            sender.call_and_negotiate(block_of(Link::Serial));
            for (int i = 0; i < strays; ++i)
                link.put_code(7);
            if (strays == 13) {
                EXPECT_EQ(code(ControlCode::EmptyFile), sender.offer(h));
                sender.send_code(ControlCode::EndOfFile);
                sender.send_code(ControlCode::EndOfTransfer);
            } else {
                link.put_code(ControlCode::Header);
                link.put_block(&h, kFileHeaderSize);  // nobody takes it: ends after the stall time
            }
        });
        if (strays == 13) {
            EXPECT_EQ("Transfer Completed", peer.message);
            EXPECT_EQ(1, peer.files_received);
            EXPECT_TRUE(fs::exists(in / "EMPTY.TXT"));
        } else {
            // Errors, as the batch mode's exit status says, not the operator's stop.
            EXPECT_EQ("Transfer Cancelled Due to ERRORS", peer.message);
            EXPECT_EQ(TransferOutcome::TooManyErrors, last_transfer().outcome);
            EXPECT_FALSE(fs::exists(in / "EMPTY.TXT"));
        }
    }
}

// In the block loop the count goes on from the header wait and Naks raise it without ending the
// file; a damaged block sent again is written once. At 9 the receive ends and the partial file
// goes.
TEST(HostilePeer, BlockLoopCountsStrayCodesAndNaks) {
    for (const bool too_many : {false, true}) {
        TempDir in("in");
        const std::vector<uint8_t> data = random_bytes(100, 21);
        const SoloReport peer = receive_from(in.path(), Link::Serial, [&](ScriptedPeer& link) {
            ScriptedSender sender(link);
            sender.call_and_negotiate(block_of(Link::Serial));
            ASSERT_EQ(code(ControlCode::Ack), sender.offer(header_named("PART.BIN", 8, 100)));
            for (int i = 0; i < (too_many ? 8 : 7); ++i)
                link.put_code(99);
            if (too_many) {
                EXPECT_EQ(code(ControlCode::Cancel), link.take_code());
                return;
            }
            send_block_with_sum(link, data, true, sender.block_size());
            EXPECT_EQ(code(ControlCode::Nak), link.take_code());
            send_block_with_sum(link, data, false, sender.block_size());
            EXPECT_EQ(code(ControlCode::Ack), link.take_code());
            sender.send_code(ControlCode::EndOfFile);
            sender.send_code(ControlCode::EndOfTransfer);
        });
        if (too_many) {
            EXPECT_EQ("Transfer Cancelled Due to ERRORS", peer.message);
            EXPECT_FALSE(fs::exists(in / "PART.BIN"));
            continue;
        }
        EXPECT_EQ("Transfer Completed", peer.message);
        EXPECT_EQ(data, read_file(in / "PART.BIN"));
    }
}

// A file that ends before its announced size is not kept, and the receive does not report
// success.
TEST(HostilePeer, FileEndingShortIsNotKept) {
    TempDir in("in");
    const SoloReport peer = receive_from(in.path(), Link::Serial, [](ScriptedPeer& link) {
        ScriptedSender sender(link);
        sender.call_and_negotiate(block_of(Link::Serial));
        ASSERT_EQ(code(ControlCode::Ack), sender.offer(header_named("SHORT.BIN", 9, 5000)));
        send_block_with_sum(link, random_bytes(1024, 22), false, sender.block_size());
        EXPECT_EQ(code(ControlCode::Ack), link.take_code());
        sender.send_code(ControlCode::EndOfFile);
        sender.send_code(ControlCode::EndOfTransfer);
    });
    EXPECT_EQ("Transfer Cancelled Due to ERRORS", peer.message);
    EXPECT_EQ(0, peer.files_received);
    EXPECT_FALSE(fs::exists(in / "SHORT.BIN"));
}

}  // namespace
}  // namespace td::xfer
