// Files that take their place in one step, from a sender the test plays in this process: an empty
// file under the sender's own name, and an old copy that stays until the new one is whole (so a
// new copy that fits only in the old copy's room is refused, not written over it).
#include <gtest/gtest.h>

#include <set>

#include "dos/names.h"
#include "support/small_disk.h"
#include "transfer/scripted_td_sender.h"
#include "transfer/solo.h"

namespace td::xfer {
namespace {

using test::SmallDisk;

constexpr const char* kCompleted = "Transfer Completed";
constexpr uint16_t kProposal = 4096;

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// An empty file from another td arrives under its own name, whether it is new or replaces a file
// of that name (which keeps its host name); an empty file of an 8.3 name from a plain sender
// as before.
TEST(Landing, EmptyFileTakesItsRealName) {
    const struct {
        const char* what;
        std::string real;    // the sender's own name; empty: a plain sender
        const char* before;  // a file of that host name there before, or nullptr
    } cases[] = {{"new long name", "Long Empty Name.txt", nullptr},
                 {"new lower-case name", "empty.txt", nullptr},
                 {"replaces a file with data", "Old Notes.txt", "Old Notes.txt"},
                 {"plain sender", "", nullptr}};
    for (const auto& c : cases) {
        TempDir in("in");
        if (c.before != nullptr) write_file(in / c.before, random_bytes(3000, 1));
        const std::string dos_name = c.real.empty() ? "EMPTY.TXT" : short_name_view({c.real})[0];
        const SoloReport peer = receive_from(in.path(), Link::Ibm, [&](ScriptedPeer& line) {
            ScriptedSender sender(line);
            sender.call_and_negotiate(kProposal);
            Agreement agreement;
            const int answer = c.real.empty()
                                   ? sender.offer(header_for(dos_name, 0))
                                   : offer_by_real_name(line, agreement, dos_name, c.real, 0);
            EXPECT_EQ(code(ControlCode::EmptyFile), answer) << c.what;
            sender.send_code(ControlCode::EndOfFile);
            sender.send_code(ControlCode::EndOfTransfer);
        });
        EXPECT_EQ(kCompleted, peer.message) << c.what;
        EXPECT_EQ(1, peer.files_received) << c.what;
        const std::string expected = c.real.empty() ? dos_name : c.real;
        EXPECT_EQ(std::set<std::string>{expected}, names_in(in.path())) << c.what;
        EXPECT_EQ(0u, fs::file_size(in / expected)) << c.what;
    }
}

// The old copy of a file is never lost to a transfer that does not end with the new one whole:
// a new copy that has room beside it is written aside and the old one is still there when the
// sender stops in the middle; one that fits only in the old copy's room is refused "Disk Full".
TEST(Landing, OldCopyStaysUntilTheNewOneIsWhole) {
    const struct {
        const char* what;
        uint32_t new_kib;
        bool refused;
    } cases[] = {{"room for both, stopped in the middle", 40, false},
                 {"room only in the old copy's place", 240, true}};
    for (const auto& c : cases) {
        SmallDisk disk(256);
        if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
        const std::vector<uint8_t> old_copy = random_bytes(200 * 1024, 2);
        write_file(disk / "OLD.BIN", old_copy);
        const std::vector<uint8_t> fresh = random_bytes(c.new_kib * 1024, 3);
        const SoloReport peer = receive_from(disk.path(), Link::Ibm, [&](ScriptedPeer& line) {
            ScriptedSender sender(line);
            sender.call_and_negotiate(kProposal);
            const int answer =
                sender.offer(header_for("OLD.BIN", static_cast<uint32_t>(fresh.size())));
            if (c.refused) {
                EXPECT_EQ(code(ControlCode::DiskFull), answer) << c.what;
                return;
            }
            ASSERT_EQ(code(ControlCode::Ack), answer) << c.what;
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(code(ControlCode::Ack),
                          sender.send_data_block(fresh.data() + i * sender.block_size(),
                                                 sender.block_size()))
                    << c.what;
            sender.send_code(ControlCode::Cancel);
        });
        EXPECT_EQ(c.refused ? "Disk Full" : "Transfer Cancelled by Operator", peer.message)
            << c.what;
        EXPECT_EQ(std::set<std::string>{"OLD.BIN"}, names_in(disk.path())) << c.what;
        EXPECT_EQ(old_copy, read_file(disk / "OLD.BIN")) << c.what;
    }
}

}  // namespace
}  // namespace td::xfer
