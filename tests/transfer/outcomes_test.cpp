// How transfers end: duplicates, full disks, files that are not what their entry says, a
// directory path, Esc on either side, a peer that vanishes, too many errors.
#include <gtest/gtest.h>

#include <set>

#include "files/file_ops.h"
#include "files/tree.h"
#include "state/current_path.h"
#include "support/small_disk.h"
#include "transfer/receive.h"
#include "transfer/resume.h"
#include "transfer/send.h"
#include "transfer/solo.h"
#include "transfer/transfer_pair.h"
#include "transfer/twin.h"

namespace td::xfer {
namespace {

using test::SmallDisk;

constexpr const char* kCompleted = "Transfer Completed";
constexpr const char* kCancelled = "Transfer Cancelled by Operator";
constexpr const char* kErrors = "Transfer Cancelled Due to ERRORS";

// Sends the named files of the sender's drive C:; returns the sender's message.
std::string send_files(const std::vector<std::string>& names) {
    const int32_t marked = list_and_mark(names);
    send_marked_files(new_send(), marked);
    clear_listed();
    return message();
}

bool exists(const std::string& path) {
    return fs::exists(path);
}

TEST(Duplicates, SkippedOrReplaced) {
    for (const bool skip : {true, false}) {
        TempDir out("out");
        TempDir in("in");
        const auto fresh = random_bytes(3000, 1);
        const auto old = random_bytes(9000, 2);
        write_file(out / "KEEP.TXT", fresh);
        write_file(out / "RO.TXT", fresh);
        write_file(in / "KEEP.TXT", old);
        write_file(in / "RO.TXT", old);
        twin::Job job = twin_receives();
        job.read_only = {"RO.TXT"};
        job.skip_duplicates = skip ? 1 : 0;
        TwinPair pair(Link::Ibm, on_drive(out.path(), Link::Ibm), on_drive(in.path(), Link::Ibm),
                      job);
        EXPECT_EQ(kCompleted, send_files({"KEEP.TXT", "RO.TXT"})) << skip;
        EXPECT_EQ(2, last_transfer().send.files_sent);
        const Report peer = pair.join();
        EXPECT_EQ(kCompleted, peer.message);
        EXPECT_EQ(skip ? 0 : 2, peer.files_received);
        EXPECT_EQ(skip ? old : fresh, read_file(in / "KEEP.TXT")) << skip;
        EXPECT_EQ(skip ? old : fresh, read_file(in / "RO.TXT")) << skip;
        dos_add_drive('D', in.path().c_str());
        EXPECT_EQ(skip ? kAttrReadOnly : 0, dos_get_attributes("D:\\RO.TXT") & kAttrReadOnly);
        // The archive bits stay: the send options did not ask to clear them.
        EXPECT_EQ(kAttrArchive, dos_get_attributes("KEEP.TXT") & kAttrArchive);
    }
}

TEST(DiskSpace, FullDiskRefusesAndKeepsReplacedFiles) {
    TempDir out("out");
    SmallDisk disk(256);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    write_file(out / "HUGE.BIN", random_bytes(300 * 1024, 3));
    write_file(out / "OLD.BIN", random_bytes(240 * 1024, 4));
    write_file(disk / "OLD.BIN", random_bytes(200 * 1024, 5));
    {
        // Too big even for an empty disk: refused before anything is written.
        TwinPair pair(Link::Ibm, on_drive(out.path(), Link::Ibm), on_drive(disk.path(), Link::Ibm),
                      twin_receives());
        EXPECT_EQ("Disk Full", send_files({"HUGE.BIN"}));
        EXPECT_EQ("Disk Full", pair.join().message);
        EXPECT_FALSE(exists(disk / "HUGE.BIN"));
    }
    {
        // Fits only in the room of the file it replaces: refused, as the old copy stays until
        // the new one is whole.
        const std::vector<uint8_t> old_copy = read_file(disk / "OLD.BIN");
        TwinPair pair(Link::Ibm, on_drive(out.path(), Link::Ibm), on_drive(disk.path(), Link::Ibm),
                      twin_receives());
        EXPECT_EQ("Disk Full", send_files({"OLD.BIN"}));
        EXPECT_EQ("Disk Full", pair.join().message);
        EXPECT_EQ(old_copy, read_file(disk / "OLD.BIN"));
    }
}

TEST(DiskSpace, WriteFailingMidFileDeletesThePartialFile) {
    TempDir out("out");
    SmallDisk disk(256);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    write_file(out / "MID.BIN", random_bytes(200 * 1024, 6));
    Machine sender = on_drive(out.path(), Link::Ibm);
    // Once two blocks have arrived, something else takes the rest of the disk.
    sender.esc_when = [&disk, filled = false]() mutable {
        if (!filled && last_transfer().send.file_bytes >= 2 * 4096) {
            disk.fill();
            filled = true;
        }
        return false;
    };
    TwinPair pair(Link::Ibm, sender, on_drive(disk.path(), Link::Ibm), twin_receives());
    // Between two tds the receiver says why it stopped.
    EXPECT_EQ("Disk Full", send_files({"MID.BIN"}));
    EXPECT_EQ("Disk Full", pair.join().message);
    EXPECT_FALSE(exists(disk / "MID.BIN"));
}

// An entry whose size no longer matches its file: the receiver gets exactly the announced size
// of a file that grew, and nothing of one that shrank.
TEST(ChangedFile, ReadToTheAnnouncedSizeOnly) {
    for (const int change : {-3000, 3000}) {
        TempDir out("out");
        TempDir in("in");
        const auto bytes = random_bytes(10000, 7);
        write_file(out / "CHANGED.BIN", bytes);
        TwinPair pair(Link::Ibm, on_drive(out.path(), Link::Ibm), on_drive(in.path(), Link::Ibm),
                      twin_receives());
        const int32_t marked = list_and_mark({"CHANGED.BIN"});
        file_list.head->size = static_cast<uint32_t>(10000 + change);
        send_marked_files(new_send(), marked);
        clear_listed();
        const Report peer = pair.join();
        if (change < 0) {
            EXPECT_EQ(kCompleted, message());
            EXPECT_EQ(kCompleted, peer.message);
            const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 7000);
            EXPECT_EQ(head, read_file(in / "CHANGED.BIN"));
        } else {
            EXPECT_EQ("Error Opening File", message());
            EXPECT_EQ(kCancelled, peer.message);
            EXPECT_FALSE(exists(in / "CHANGED.BIN"));
        }
    }
}

// With the same-name option the sender's directory is rebuilt from the root of the receiving
// drive, whatever directory the receiver was in.
TEST(DirectoryRecord, RebuildsThePathFromTheRoot) {
    TempDir out("out");
    TempDir in("in");
    fs::create_directories(out / "SUB/DEEP");
    fs::create_directories(in / "WORK");
    fs::create_directories(in / "SUB");
    write_file(out / "SUB/DEEP/F.TXT", random_bytes(5000, 8));
    twin::Job job = twin_receives();
    job.directory = "C:\\WORK";
    TwinPair pair(Link::Ibm, on_drive(out.path(), Link::Ibm), on_drive(in.path(), Link::Ibm), job);
    std::strcpy(current_path, "C:\\SUB\\DEEP");
    dos_change_directory(current_path);
    settings.send_options_on = 1;
    settings.same_name_directory = 1;
    EXPECT_EQ(kCompleted, send_files({"F.TXT"}));
    const Report peer = pair.join();
    EXPECT_EQ(kCompleted, peer.message);
    EXPECT_EQ("C:\\SUB\\DEEP", pair.result().path);
    EXPECT_EQ(read_file(out / "SUB/DEEP/F.TXT"), read_file(in / "SUB/DEEP/F.TXT"));
    EXPECT_FALSE(exists(in / "WORK/F.TXT"));
}

class EscMidFile : public ::testing::TestWithParam<Link> {};

// One Esc on either side in the middle of a file ends the transfer on both sides, with no
// partial file left.
TEST_P(EscMidFile, EndsBothSides) {
    const Link link = GetParam();
    const uint32_t two_blocks = 2u * test_block(link);
    for (const bool on_sender : {true, false}) {
        TempDir out("out");
        TempDir in("in");
        write_file(out / "LONG.BIN", random_bytes(link == Link::Serial ? 8000 : 400000, 9));
        Machine sender = on_drive(out.path(), link);
        const Machine receiver = on_drive(in.path(), link);
        if (on_sender) {
            sender.esc_when =
                once([two_blocks] { return last_transfer().send.file_bytes >= two_blocks; });
        }
        // The receiver (the twin) types its Esc once two blocks have arrived.
        TwinPair pair(link, sender, twin_setup(link, receiver, on_sender ? 0 : two_blocks),
                      twin_receives());
        EXPECT_EQ(kCancelled, send_files({"LONG.BIN"})) << on_sender;
        EXPECT_EQ(kCancelled, pair.join().message) << on_sender;
        EXPECT_FALSE(exists(in / "LONG.BIN")) << on_sender;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, EscMidFile, ::testing::Values(Link::Serial, Link::Ibm),
                         [](const auto& test) { return std::string(link_name(test.param)); });

// The sender switched off in the middle of a file: the receiver deletes the partial file (a td
// receiver of a td keeps it under the hidden names of its kept part instead) and comes back
// (after the link's stall time, or at the operator's Esc). A file of that name that was there
// before is kept as it was.
TEST(VanishedPeer, ReceiverDropsThePartialFile) {
    for (const bool plain : {true, false}) {
        TempDir out("out");
        TempDir in("in");
        write_file(out / "LONG.BIN", random_bytes(600000, 10));
        const std::vector<uint8_t> old_copy = random_bytes(300, 12);
        write_file(in / "OLD.BIN", old_copy);
        write_file(out / "OLD.BIN", random_bytes(600000, 11));
        Machine receiver = on_drive(in.path(), Link::Ibm);
        receiver.plain = plain;
        TwinPair* pair_ptr = nullptr;
        bool killed = false;
        receiver.esc_when = [&pair_ptr, &killed] {
            if (!killed && last_transfer().receive.file.bytes >= 2 * 4096 && pair_ptr != nullptr) {
                pair_ptr->kill_peer();
                killed = true;
            }
            return killed;
        };
        TwinPair pair(Link::Ibm, receiver, on_drive(out.path(), Link::Ibm),
                      twin_sends({"OLD.BIN"}));
        pair_ptr = &pair;
        receive_files(new_receive(), true);
        EXPECT_TRUE(killed);
        const std::string shown = message();
        EXPECT_TRUE(shown == kCancelled || shown == kErrors) << shown;
        EXPECT_EQ(old_copy, read_file(in / "OLD.BIN"));
        // No temporary file is left behind.
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(in.path()))
            left.insert(e.path().filename().string());
        std::set<std::string> expected = {"OLD.BIN"};
        if (!plain && digest_available())
            expected.insert({kept_part_name("OLD.BIN"), kept_record_name("OLD.BIN")});
        EXPECT_EQ(expected, left) << plain;
    }
}

// The receiver switched off in the middle of a file: the sender ends too, at the stall time or at
// the operator's Esc.
TEST(VanishedPeer, SenderEndsToo) {
    TempDir out("out");
    TempDir in("in");
    write_file(out / "LONG.BIN", random_bytes(600000, 18));
    Machine sender = on_drive(out.path(), Link::Ibm);
    TwinPair* pair_ptr = nullptr;
    bool killed = false;
    sender.esc_when = [&pair_ptr, &killed] {
        if (!killed && last_transfer().send.file_bytes >= 2 * 4096 && pair_ptr != nullptr) {
            pair_ptr->kill_peer();
            killed = true;
        }
        return killed;
    };
    TwinPair pair(Link::Ibm, sender, on_drive(in.path(), Link::Ibm), twin_receives());
    pair_ptr = &pair;
    const std::string shown = send_files({"LONG.BIN"});
    EXPECT_TRUE(killed);
    EXPECT_TRUE(shown == kCancelled || shown == kErrors) << shown;
}

// Declining the confirmation sends nothing, not even the call. (The other side is played by a
// script in this process: it sees no byte before the sender's side is done.)
TEST(Confirmation, DeclinedSendsNothing) {
    TempDir out("out");
    write_file(out / "NO.TXT", random_bytes(10, 19));
    Machine sender = on_drive(out.path(), Link::Serial);
    sender.confirm_key = 27;
    int first = 0;
    bool sent = true;
    run_solo(
        Link::Serial, sender, [&first](ScriptedPeer& peer) { first = peer.take_code(); },
        [&sent] {
            const int32_t marked = list_and_mark({"NO.TXT"});
            sent = send_marked_files(new_send(), marked);
            clear_listed();
        });
    EXPECT_FALSE(sent);
    EXPECT_EQ(-1, first) << "a byte crossed";
}

// A receiver that answers every block with Nak: the 15th ends the send, and nothing more comes.
// The receiver is played by a script in this process.
TEST(TooManyErrors, FifteenNaksEndTheSend) {
    TempDir out("out");
    write_file(out / "ONE.BLK", random_bytes(4096, 11));
    int attempts = 0;
    int last = 0;
    std::string message_here;
    run_solo(
        Link::Ibm, on_drive(out.path(), Link::Ibm),
        [&attempts, &last](ScriptedPeer& peer) {
            uint16_t block = 0;
            for (;;) {
                const int c = peer.take_code();
                if (c == code_value(ControlCode::Negotiate)) {
                    uint8_t word[2] = {};
                    ASSERT_TRUE(peer.take_block(word, 2));
                    peer.put_block(word, 2);
                    block = static_cast<uint16_t>(word[0] | (word[1] << 8));
                } else if (c == code_value(ControlCode::Header)) {
                    FileHeader header{};
                    ASSERT_TRUE(peer.take_block(&header, kFileHeaderSize));
                    peer.put_code(ControlCode::Ack);
                } else if (c == code_value(ControlCode::Block)) {
                    std::vector<uint8_t> buffer(block + 1u);
                    ASSERT_TRUE(peer.take_block(buffer.data(), buffer.size()));
                    peer.put_code(ControlCode::Nak);
                    ++attempts;
                } else if (c != code_value(ControlCode::Wake)) {
                    // -1: the sender's side is done, nothing else came.
                    last = c;
                    return;
                }
            }
        },
        [&message_here] { message_here = send_files({"ONE.BLK"}); });
    EXPECT_EQ(kErrors, message_here);
    EXPECT_EQ(-1, last);
    EXPECT_EQ(15, attempts);
}

// Bit errors on the serial cable: damaged blocks are sent again and the file arrives whole.
TEST(BitErrors, FileStillArrivesByteForByte) {
    TempDir out("out");
    TempDir in("in");
    const auto bytes = random_bytes(10000, 12);
    write_file(out / "NOISY.BIN", bytes);
    Machine receiver = on_drive(in.path(), Link::Serial);
    receiver.bit_error_rate = 3e-4;
    receiver.error_seed = 4;
    TwinPair pair(Link::Serial, on_drive(out.path(), Link::Serial), receiver, twin_receives());
    EXPECT_EQ(kCompleted, send_files({"NOISY.BIN"}));
    EXPECT_EQ(kCompleted, pair.join().message);
    EXPECT_EQ(bytes, read_file(in / "NOISY.BIN"));
}

// Esc while the receiver waits for the call ends it without anything sent; a call over the
// serial cable is seen by the wait.
TEST(CallWait, EscOrTheCall) {
    TempDir in("in");
    {
        Machine alone = on_drive(in.path(), Link::Serial);
        alone.esc_when = [] { return true; };
        const std::string com = "td-xfer-alone-" + std::to_string(getpid());
        const std::string lpt = com + "-lpt";
        bring_up(Link::Serial, alone, com, lpt);
        receive_files(new_receive(), false);
        EXPECT_EQ(kCancelled, message());
        ports_stop();
        set_host_input(nullptr);
        esc_condition = nullptr;
        for (const std::string& name : {com, lpt}) {
            char path[512];
            cable_path(name.c_str(), path, sizeof path);
            std::remove(path);
        }
    }
    TempDir out("out");
    write_file(out / "CALL.TXT", random_bytes(100, 13));
    twin::Job after_call;
    after_call.kind = twin::Job::ReceiveAfterCall;
    TwinPair pair(Link::Serial, on_drive(out.path(), Link::Serial),
                  on_drive(in.path(), Link::Serial), after_call);
    EXPECT_EQ(kCompleted, send_files({"CALL.TXT"}));
    EXPECT_EQ(kCompleted, pair.join().message);
    EXPECT_EQ(read_file(out / "CALL.TXT"), read_file(in / "CALL.TXT"));
}

// The tree's send: every file of each marked directory, each directory's path first, the system
// file never; the marks of the directories sent are cleared.
TEST(DirectorySend, SendsEveryMarkedDirectory) {
    TempDir out("out");
    TempDir in("in");
    fs::create_directories(out / "SUB/DEEP");
    write_file(out / "ROOT.TXT", random_bytes(10, 14));
    write_file(out / "SUB/A.TXT", random_bytes(5000, 15));
    write_file(out / "SUB/DEEP/B.TXT", random_bytes(9000, 16));
    write_file(out / "SUB/DEEP/SYS.TXT", random_bytes(10, 17));
    TwinPair pair(Link::Ibm, on_drive(out.path(), Link::Ibm), on_drive(in.path(), Link::Ibm),
                  twin_receives());
    dos_set_attributes("C:\\SUB\\DEEP\\SYS.TXT", kAttrSystem);
    FileEntry root{}, sub{}, deep{};
    root.attribute = sub.attribute = deep.attribute = kAttrDirectory;
    std::strcpy(root.name, "\\");
    std::strcpy(sub.name, "SUB");
    std::strcpy(deep.name, "DEEP");
    sub.level = 1;
    deep.level = 2;
    root.next = &sub;
    sub.prev = &root;
    sub.next = &deep;
    deep.prev = &sub;
    tree.head = &root;
    tree.tail = &deep;
    sub.mark = deep.mark = 1;
    tree.marked_nodes = 2;
    char path[81];
    node_path(&deep, path);
    std::strcpy(current_path, "C:\\SUB");
    scan_directory();
    const bool scanned = file_list.head != nullptr;
    free_file_list();
    EXPECT_TRUE(scanned);
    EXPECT_STREQ("C:\\SUB\\DEEP", path);
    std::strcpy(current_path, "C:\\");
    EXPECT_TRUE(send_directories(new_send()));
    EXPECT_EQ(kCompleted, message());
    EXPECT_EQ(0, sub.mark + deep.mark);
    EXPECT_EQ(0, tree.marked_nodes);
    tree.head = tree.tail = nullptr;
    free_file_list();
    EXPECT_EQ(kCompleted, pair.join().message);
    EXPECT_EQ(read_file(out / "SUB/A.TXT"), read_file(in / "SUB/A.TXT"));
    EXPECT_EQ(read_file(out / "SUB/DEEP/B.TXT"), read_file(in / "SUB/DEEP/B.TXT"));
    EXPECT_FALSE(exists(in / "SUB/DEEP/SYS.TXT"));
    EXPECT_FALSE(exists(in / "ROOT.TXT"));
}

}  // namespace
}  // namespace td::xfer
