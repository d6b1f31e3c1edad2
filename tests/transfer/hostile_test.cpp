// A receiver facing a sender that does not play by the rules: names and directory records that
// point outside the drive, stray codes, damaged blocks. Nothing is written outside the receiving
// drive, and the receiver says why it stopped.
#include <gtest/gtest.h>

#include <set>

#include "transfer/receive.h"
#include "transfer/transfer_pair.h"

namespace td::xfer {
namespace {

constexpr const char* kRefused = "Root Directory Full or Parallel Port is Defective";

int receive_now() {
    receive_files(new_receive(), true);
    return 0;
}

int code(ControlCode c) {
    return static_cast<int>(c);
}

// The fake sender's side: the call and the block size.
void call_and_negotiate() {
    work_out_block_sizes(last_transfer());
    ASSERT_EQ(1, send_code(ControlCode::Wake));
    ASSERT_TRUE(negotiate_block_size(last_transfer()));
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

int send_header(const FileHeader& h) {
    if (send_code(ControlCode::Header) != 1) return -100;
    if (send_block(&h, kFileHeaderSize) != 1) return -101;
    return receive_code();
}

int send_record(const char* bytes, size_t length) {
    DirectoryRecord record{};
    std::memcpy(record.path, bytes, std::min(length, sizeof record.path));
    if (send_code(ControlCode::Directory) != 1) return -100;
    if (send_block(record.path, kDirectoryRecordSize) != 1) return -101;
    return receive_code();
}

void send_block_with_sum(const std::vector<uint8_t>& data, bool damaged) {
    uint8_t sum = 0;
    for (uint8_t b : data)
        sum = static_cast<uint8_t>(sum + b);
    if (data.size() < last_transfer().block_size) send_code(ControlCode::ShortBlock);
    send_code(ControlCode::Block);
    send_block(data.data(), static_cast<int>(data.size()));
    send_code(damaged ? sum ^ 0x5A : sum);
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.insert(e.path().string());
    return names;
}

TEST(HostilePeer, UnsafeFileNamesAreRefused) {
    const std::string names[] = {"..\\X",
                                 "A/B",
                                 "C:X",
                                 "\\X",
                                 "..",
                                 "A\x01"
                                 "B",
                                 "LINK.TXT",
                                 "ABCDEFGHIJKLM"};
    for (const std::string& name : names) {
        Trap trap;
        const auto outside_before = entries(trap.outside.path());
        const auto drive_before = entries(trap.drive.path());
        TempDir out("out");
        Pair pair(Link::Ibm, on_drive(out.path(), Link::Ibm),
                  on_drive(trap.drive.path(), Link::Ibm), receive_now);
        call_and_negotiate();
        // 13 bytes without a NUL for the longest name.
        EXPECT_EQ(code(ControlCode::Cancel),
                  send_header(header_named(name.c_str(), name.size(), 4)))
            << name;
        EXPECT_EQ(kRefused, pair.join().message) << name;
        EXPECT_EQ(outside_before, entries(trap.outside.path())) << name;
        EXPECT_EQ(drive_before, entries(trap.drive.path())) << name;
        EXPECT_EQ((std::vector<uint8_t>{'k', 'e', 'e', 'p'}),
                  read_file(trap.outside / "VICTIM.TXT"));
    }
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
        TempDir out("out");
        Pair pair(Link::Ibm, on_drive(out.path(), Link::Ibm),
                  on_drive(trap.drive.path(), Link::Ibm), receive_now);
        call_and_negotiate();
        EXPECT_EQ(code(ControlCode::Cancel), send_record(record.data(), record.size())) << record;
        EXPECT_EQ(kRefused, pair.join().message) << record;
        EXPECT_EQ(outside_before, entries(trap.outside.path())) << record;
        EXPECT_EQ(drive_before, entries(trap.drive.path())) << record;
    }
}

// Stray codes before a header: 13 are borne, the 14th ends the receive (the 101 counts too).
TEST(HostilePeer, StrayCodesBeforeAHeader) {
    for (const int strays : {13, 14}) {
        TempDir in("in");
        TempDir out("out");
        Pair pair(Link::Serial, on_drive(out.path(), Link::Serial),
                  on_drive(in.path(), Link::Serial), receive_now);
        call_and_negotiate();
        for (int i = 0; i < strays; ++i)
            send_code(7);
        const FileHeader h = header_named("EMPTY.TXT", 9, 0);
        if (strays == 13) {
            EXPECT_EQ(code(ControlCode::EmptyFile), send_header(h));
            send_code(ControlCode::EndOfFile);
            send_code(ControlCode::EndOfTransfer);
            const Report peer = pair.join();
            EXPECT_EQ("Transfer Completed", peer.message);
            EXPECT_EQ(1, peer.files_received);
            EXPECT_TRUE(fs::exists(in / "EMPTY.TXT"));
        } else {
            send_code(ControlCode::Header);
            send_block(&h, kFileHeaderSize);  // nobody takes it: ends after the stall time
            EXPECT_EQ("Transfer Cancelled by Operator", pair.join().message);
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
        TempDir out("out");
        Pair pair(Link::Serial, on_drive(out.path(), Link::Serial),
                  on_drive(in.path(), Link::Serial), receive_now);
        call_and_negotiate();
        const std::vector<uint8_t> data = random_bytes(100, 21);
        ASSERT_EQ(code(ControlCode::Ack), send_header(header_named("PART.BIN", 8, 100)));
        for (int i = 0; i < (too_many ? 8 : 7); ++i)
            ASSERT_EQ(1, send_code(99)) << i;
        if (too_many) {
            EXPECT_EQ(code(ControlCode::Cancel), receive_code());
            EXPECT_EQ("Transfer Cancelled Due to ERRORS", pair.join().message);
            EXPECT_FALSE(fs::exists(in / "PART.BIN"));
            continue;
        }
        send_block_with_sum(data, true);
        EXPECT_EQ(code(ControlCode::Nak), receive_code());
        send_block_with_sum(data, false);
        EXPECT_EQ(code(ControlCode::Ack), receive_code());
        send_code(ControlCode::EndOfFile);
        send_code(ControlCode::EndOfTransfer);
        EXPECT_EQ("Transfer Completed", pair.join().message);
        EXPECT_EQ(data, read_file(in / "PART.BIN"));
    }
}

// A file that ends before its announced size is not kept, and the receive does not report
// success.
TEST(HostilePeer, FileEndingShortIsNotKept) {
    TempDir in("in");
    TempDir out("out");
    Pair pair(Link::Serial, on_drive(out.path(), Link::Serial), on_drive(in.path(), Link::Serial),
              receive_now);
    call_and_negotiate();
    ASSERT_EQ(code(ControlCode::Ack), send_header(header_named("SHORT.BIN", 9, 5000)));
    send_block_with_sum(random_bytes(1024, 22), false);
    EXPECT_EQ(code(ControlCode::Ack), receive_code());
    send_code(ControlCode::EndOfFile);
    send_code(ControlCode::EndOfTransfer);
    const Report peer = pair.join();
    EXPECT_EQ("Transfer Cancelled Due to ERRORS", peer.message);
    EXPECT_EQ(0, peer.files_received);
    EXPECT_FALSE(fs::exists(in / "SHORT.BIN"));
}

}  // namespace
}  // namespace td::xfer
