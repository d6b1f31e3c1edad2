// How a received file takes its place (from a sender the test plays in this process, but for a
// receiver that is killed, which takes a process of its own): written under a temporary name and
// put there in one rename, an old file kept until then and whenever that fails, leftovers of a
// killed receive cleared, host names kept, files reached only through an 8.3 alias never replaced,
// and nothing of one file left over for the next.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "dos/names.h"
#include "transfer/fake_sender.h"
#include "transfer/solo.h"
#include "transfer/twin.h"

namespace td::xfer {
namespace {

constexpr const char* kCompleted = "Transfer Completed";
constexpr const char* kErrors = "Transfer Cancelled Due to ERRORS";
// What the sender's memory proposes: the block of the test machines on an IBM cable.
constexpr uint16_t kProposal = 4096;

// The host names in a directory.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

bool is_temporary(const std::string& name) {
    return dos_is_temp_name(name.c_str());
}

// When the copy being written cannot take its place (here it vanishes in the middle of the
// file), the old file stays whole, nothing else is left, and the receive does not report success.
TEST(Landing, FailedLastStepKeepsTheOldFileAndReportsFailure) {
    for (const bool replacing : {true, false}) {
        TempDir in("in");
        TempDir out("out");
        const std::vector<uint8_t> old_copy = random_bytes(300, 1);
        if (replacing) write_file(in / "DATA.BIN", old_copy);
        Machine receiver = on_drive(in.path(), Link::Ibm);
        const std::string drive = in.path();
        receiver.esc_when = [drive, done = false]() mutable {
            if (!done && last_transfer().receive.file.bytes > 0) {
                for (const std::string& name : names_in(drive))
                    if (is_temporary(name)) done = fs::remove(drive + "/" + name);
            }
            return false;
        };
        const SoloReport peer = receive_from(
            in.path(), Link::Ibm,
            [](ScriptedPeer& link) {
                ScriptedSender sender(link);
                sender.call_and_negotiate(kProposal);
                EXPECT_EQ(code(ControlCode::Ack),
                          sender.send_whole_file("DATA.BIN", random_bytes(20000, 2)));
                sender.send_code(ControlCode::EndOfTransfer);
            },
            &receiver);
        EXPECT_EQ(kErrors, peer.message) << replacing;
        EXPECT_EQ(0, peer.files_received) << replacing;
        if (replacing) {
            EXPECT_EQ(old_copy, read_file(in / "DATA.BIN"));
            EXPECT_EQ(std::set<std::string>{"DATA.BIN"}, names_in(in.path()));
        } else {
            EXPECT_EQ(std::set<std::string>{}, names_in(in.path()));
        }
    }
}

// A replaced file keeps the host name it had (and its permission bits and owner), whatever the
// case of the name the sender gave.
TEST(Landing, ReplacedFileKeepsItsHostName) {
    TempDir in("in");
    TempDir out("out");
    write_file(in / "notes.txt", random_bytes(300, 3));
    ASSERT_EQ(0, chmod((in / "notes.txt").c_str(), 0640));
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown((in / "notes.txt").c_str(), 12345, 23456));
    }
    const std::vector<uint8_t> fresh = random_bytes(20000, 4);
    EXPECT_EQ(kCompleted, receive_from(in.path(), Link::Ibm, [&fresh](ScriptedPeer& link) {
                              ScriptedSender sender(link);
                              sender.call_and_negotiate(kProposal);
                              EXPECT_EQ(code(ControlCode::Ack),
                                        sender.send_whole_file("NOTES.TXT", fresh));
                              sender.send_code(ControlCode::EndOfTransfer);
                          }).message);
    EXPECT_EQ(std::set<std::string>{"notes.txt"}, names_in(in.path()));
    EXPECT_EQ(fresh, read_file(in / "notes.txt"));
    struct stat st {};
    ASSERT_EQ(0, stat((in / "notes.txt").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    if (root) {
        EXPECT_EQ(12345u, st.st_uid);
        EXPECT_EQ(23456u, st.st_gid);
    }
}

// Leftover temporary files never block a replacement and are cleared by the next receive into
// their directory; files that only look a little like them stay, and so do files of the names
// earlier tds gave their temporary files ("~TDR0A1B.$$$"), which a peer may send.
TEST(Landing, LeftoversNeverBlockAndAreCleared) {
    TempDir in("in");
    TempDir out("out");
    std::set<std::string> kept = {"OLD.TXT",           "~TDX.$$$",         "KEEP.$$$",
                                  "~TDR12.$$$",        "~TDR1234.TMP",     "~TDR0A1B.$$$",
                                  "~TDRECV0.$$$",      ".td-temp-0123456", ".td-temp-0123456789",
                                  ".td-temp-ABCD1234", ".td-temp-0123456_"};
    for (const std::string& name : kept)
        write_file(in / name, random_bytes(10, 5));
    for (char digit = '0'; digit <= '9'; ++digit)
        write_file(in / (std::string(".td-temp-0000000") + digit), random_bytes(10, 6));
    write_file(in / ".td-temp-0a1b2c3d", random_bytes(10, 7));
    const std::vector<uint8_t> fresh = random_bytes(20000, 8);
    EXPECT_EQ(kCompleted, receive_from(in.path(), Link::Ibm, [&fresh](ScriptedPeer& link) {
                              ScriptedSender sender(link);
                              sender.call_and_negotiate(kProposal);
                              EXPECT_EQ(code(ControlCode::Ack),
                                        sender.send_whole_file("OLD.TXT", fresh));
                              sender.send_code(ControlCode::EndOfTransfer);
                          }).message);
    EXPECT_EQ(fresh, read_file(in / "OLD.TXT"));
    EXPECT_EQ(kept, names_in(in.path()));
}

// A file received under a name of the form earlier tds gave their temporary files (a legal DOS
// name) is a file like any other: the next receive into its directory leaves it.
TEST(Landing, ReceivedFileOfATemporaryLookingNameStays) {
    TempDir in("in");
    const std::vector<uint8_t> data = random_bytes(5000, 14);
    for (const char* name : {"~TDRABCD.$$$", "NEXT.TXT"}) {
        const SoloReport peer =
            receive_from(in.path(), Link::Ibm, [&data, name](ScriptedPeer& link) {
                ScriptedSender sender(link);
                sender.call_and_negotiate(kProposal);
                EXPECT_EQ(code(ControlCode::Ack), sender.send_whole_file(name, data)) << name;
                sender.send_code(ControlCode::EndOfTransfer);
            });
        EXPECT_EQ(kCompleted, peer.message) << name;
    }
    EXPECT_EQ((std::set<std::string>{"~TDRABCD.$$$", "NEXT.TXT"}), names_in(in.path()));
    EXPECT_EQ(data, read_file(in / "~TDRABCD.$$$"));
}

// A receiver killed in the middle of a new file leaves nothing under the file's name, and the
// next receive into that directory removes what it left.
TEST(Landing, KilledReceiverLeavesNoFileThatLooksComplete) {
    TempDir in("in");
    TempDir out("out");
    const std::vector<uint8_t> bytes = random_bytes(60000, 9);
    {
        TwinPair pair(Link::Ibm, on_drive(out.path(), Link::Ibm), on_drive(in.path(), Link::Ibm),
                      twin_receives());
        call_and_negotiate();
        ASSERT_EQ(code(ControlCode::Ack), offer(header_for("BIG.BIN", 60000)));
        for (size_t at = 0; at < 2u * last_transfer().block_size; at += last_transfer().block_size)
            ASSERT_EQ(code(ControlCode::Ack),
                      send_data_block(bytes.data() + at, last_transfer().block_size));
        pair.kill_peer();
        pair.join();
    }
    EXPECT_FALSE(fs::exists(in / "BIG.BIN"));
    EXPECT_EQ(1u, names_in(in.path()).size());
    {
        TwinPair pair(Link::Ibm, on_drive(out.path(), Link::Ibm), on_drive(in.path(), Link::Ibm),
                      twin_receives());
        call_and_negotiate();
        send_code(ControlCode::EndOfTransfer);
        EXPECT_EQ(kCompleted, pair.join().message);
    }
    EXPECT_EQ(std::set<std::string>{}, names_in(in.path()));
}

// A file that ends early after its short block was announced: the next file is read at the
// full block length and arrives whole; the receive still reports the lost file.
TEST(Landing, NextFileArrivesWholeAfterOneThatEndedEarly) {
    TempDir in("in");
    TempDir out("out");
    std::vector<uint8_t> second;
    const SoloReport peer = receive_from(in.path(), Link::Ibm, [&second](ScriptedPeer& link) {
        ScriptedSender sender(link);
        sender.call_and_negotiate(kProposal);
        const std::vector<uint8_t> first = random_bytes(sender.block_size(), 10);
        ASSERT_EQ(code(ControlCode::Ack),
                  sender.offer(header_for("FIRST.BIN", sender.block_size() + 900u)));
        ASSERT_EQ(code(ControlCode::Ack), sender.send_data_block(first.data(), first.size()));
        sender.send_code(ControlCode::ShortBlock);
        sender.send_code(ControlCode::EndOfFile);
        second = random_bytes(3u * sender.block_size() + 7, 11);
        EXPECT_EQ(code(ControlCode::Ack), sender.send_whole_file("SECOND.BIN", second));
        sender.send_code(ControlCode::EndOfTransfer);
    });
    EXPECT_EQ(kErrors, peer.message);
    EXPECT_EQ(1, peer.files_received);
    EXPECT_EQ(second, read_file(in / "SECOND.BIN"));
    EXPECT_FALSE(fs::exists(in / "FIRST.BIN"));
}

// A host file whose name is not itself a DOS name answers to its 8.3 alias only by chance of the
// names around it: a received file of that name passes it over, as a duplicate is passed over.
// A host name that is its DOS name but for case is replaced.
TEST(Landing, FileReachedOnlyThroughAnAliasIsNeverReplaced) {
    struct Case {
        const char* host;
        bool replaced;
    };
    for (const Case& c :
         {Case{".profile", false}, Case{"My Notes.txt", false}, Case{"notes.txt", true}}) {
        TempDir in("in");
        TempDir out("out");
        const std::vector<uint8_t> old_copy = random_bytes(300, 12);
        write_file(in / c.host, old_copy);
        const std::string dos_name = short_name_view({c.host})[0];
        const std::vector<uint8_t> fresh = random_bytes(5000, 13);
        const SoloReport peer = receive_from(in.path(), Link::Ibm, [&](ScriptedPeer& link) {
            ScriptedSender sender(link);
            sender.call_and_negotiate(kProposal);
            if (c.replaced) {
                EXPECT_EQ(code(ControlCode::Ack), sender.send_whole_file(dos_name, fresh))
                    << c.host;
            } else {
                EXPECT_EQ(code(ControlCode::Skipped), sender.offer(header_for(dos_name, 5000)))
                    << c.host;
                sender.send_code(ControlCode::EndOfFile);
            }
            sender.send_code(ControlCode::EndOfTransfer);
        });
        EXPECT_EQ(kCompleted, peer.message) << c.host;
        EXPECT_EQ(std::set<std::string>{c.host}, names_in(in.path())) << c.host;
        EXPECT_EQ(c.replaced ? fresh : old_copy, read_file(in / c.host)) << c.host;
    }
}

}  // namespace
}  // namespace td::xfer
