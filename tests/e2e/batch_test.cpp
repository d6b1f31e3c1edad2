// Transfers from scripts: td --send and td --receive, between themselves and with a td in its
// full screen, over the virtual cables and the TCP null-modem, and the exit status of every way
// such a transfer ends. Every run is bounded; the links give up after a few seconds of silence.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/batch_support.h"
#include "support/small_disk.h"
#include "support/td_process.h"

namespace td {
namespace {

using namespace test::batch;
namespace fs = std::filesystem;
using test::TdProcess;

class BatchLinks : public ::testing::TestWithParam<Link> {};

// A batch sender and a batch receiver without the extension: named files (one with a long host
// name) go into the receiver's directory, a directory with its tree arrives as that directory,
// under the 8.3 names.
TEST_P(BatchLinks, SendToReceive) {
    Side sender;
    Side receiver;
    // Every byte of the TCP null-modem is a round trip on the loopback.
    const size_t big = std::string(GetParam().name) == "TcpNullModem" ? 20000 : 150000;
    sender.put("big.bin", pattern(big, 1));
    sender.put("Notes For Later.txt", "a name too long for DOS\n");
    sender.put("proj/main.c", "int main(void) { return 0; }\n");
    sender.put("proj/lib/util.c", "/* util */\n");
    sender.put("proj/empty.dat", "");
    const Ends ends = GetParam().ends();
    receiver.start_first(with(ends.receiver, {"--receive", "--plain", kTimeout}));
    sender.start(with(ends.sender, {"--send", kTimeout, "big.bin", "Notes For Later.txt", "proj"}));
    EXPECT_EQ(0, sender.wait()) << sender.errors();
    EXPECT_EQ(0, receiver.wait()) << receiver.errors();
    EXPECT_TRUE(sender.read("big.bin") == receiver.read("BIG.BIN"));
    EXPECT_TRUE(sender.read("proj/main.c") == receiver.read("PROJ/MAIN.C"));
    EXPECT_TRUE(sender.read("proj/lib/util.c") == receiver.read("PROJ/LIB/UTIL.C"));
    EXPECT_TRUE(receiver.has("PROJ/EMPTY.DAT"));
    // The long name travels as its 8.3 alias, whose file holds the text.
    bool alias = false;
    for (const auto& e : fs::directory_iterator(receiver.dir)) {
        if (e.path().extension() == ".TXT") {
            alias = true;
            EXPECT_EQ(sender.read("Notes For Later.txt"), test::read_file(e.path().string()));
        }
    }
    EXPECT_TRUE(alias);
    // One line per file on both sides, and the end.
    for (const Side* side : {&sender, &receiver}) {
        char line[40];
        std::snprintf(line, sizeof line, "BIG.BIN      %10zu bytes", big);
        EXPECT_NE(std::string::npos, side->errors().find(line)) << side->errors();
        EXPECT_NE(std::string::npos, side->errors().find("UTIL.C               11 bytes"));
        EXPECT_NE(std::string::npos, side->errors().find("td: completed\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cables, BatchLinks,
                         ::testing::Values(Link{"Serial", serial}, Link{"Ibm", ibm},
                                           Link{"Quadram", quadram}, Link{"TcpNullModem", tcp}),
                         [](const auto& test) { return std::string(test.param.name); });

// A script starts both sides at once, or a few milliseconds apart: the side that comes second
// takes a cable end whose lines are at rest from the start, so a Quadram receive already
// listening takes no half-byte from it. Every cable.
TEST(Batch, BothStartedAtOnce) {
    for (const Link& link : {Link{"Serial", serial}, Link{"Ibm", ibm}, Link{"Quadram", quadram}}) {
        for (const int apart_ms : {0, 10, 20, 40, 60}) {
            Side sender;
            Side receiver;
            sender.put("a.txt", "hello\n");
            const Ends ends = link.ends();
            receiver.start(with(ends.receiver, {"--receive", kTimeout}));
            usleep(apart_ms * 1000);
            sender.start(with(ends.sender, {"--send", kTimeout, "a.txt"}));
            EXPECT_EQ(0, sender.wait()) << link.name << " " << apart_ms << " " << sender.errors();
            EXPECT_EQ(0, receiver.wait()) << link.name << " " << receiver.errors();
            EXPECT_EQ("hello\n", receiver.read("a.txt")) << link.name;
        }
    }
}

// A batch side and a td in its full screen, both ways: the full screen's receive notices the
// batch send's call in its menu, and its send reaches a batch receive. The full screen stays a
// moment after its transfer, as a user does: a td that ends at once takes its lines down while
// the other side may still be in the last step of the handshake of the last code.
TEST(Batch, WithTheFullScreen) {
    for (const Link& link : {Link{"Ibm", ibm}, Link{"Serial", serial}}) {
        {
            Side sender;
            const std::string receiver_dir = test::make_temp_directory("batch-screen");
            sender.put("a.txt", "to the full screen\n");
            sender.put("sub/b.txt", "and its tree\n");
            const Ends ends = link.ends();
            TdProcess receiver =
                test::start_td(receiver_dir, "wait:\"Transfer Completed\" sleep:500\n",
                               with(ends.receiver, {"-A", "-1", kTimeout}));
            ASSERT_TRUE(test::wait_for_screen(receiver, "Tandrel", 30));
            sender.start(with(ends.sender, {"--send", kTimeout, "a.txt", "sub"}));
            EXPECT_EQ(0, sender.wait()) << link.name << sender.errors();
            EXPECT_EQ(0, test::wait_td(receiver, kBoundSeconds)) << link.name;
            // Two tds: the files keep their own names.
            EXPECT_EQ(sender.read("a.txt"), test::read_file(receiver_dir + "/a.txt"));
            EXPECT_EQ(sender.read("sub/b.txt"), test::read_file(receiver_dir + "/sub/b.txt"));
            test::discard_state(receiver);
            test::remove_tree(receiver_dir);
        }
        {
            Side receiver;
            const std::string sender_dir = test::make_temp_directory("batch-screen");
            test::write_file(sender_dir + "/C.TXT", "from the full screen\n");
            const Ends ends = link.ends();
            receiver.start_first(with(ends.receiver, {"--receive", kTimeout}));
            TdProcess sender = test::start_td(
                sender_dir,
                "wait:\"Send Files\" Enter wait:\"C        TXT\" F10 F1 wait:\"Confirm\" Enter "
                "wait:\"Transfer Completed\" sleep:500\n",
                with(ends.sender, {"-1", kTimeout}));
            EXPECT_EQ(0, receiver.wait()) << link.name << receiver.errors();
            EXPECT_EQ(0, test::wait_td(sender, kBoundSeconds)) << link.name;
            EXPECT_EQ(test::read_file(sender_dir + "/C.TXT"), receiver.read("C.TXT"));
            test::discard_state(sender);
            test::remove_tree(sender_dir);
        }
    }
}

// --receive=DIR receives into DIR, a directory's tree below it.
TEST(Batch, ReceivesIntoTheDirectoryNamed) {
    Side sender;
    Side receiver;
    fs::create_directory(fs::path(receiver.dir) / "inbox");
    sender.put("d/x.txt", "x\n");
    const Ends ends = ibm();
    receiver.start_first(with(ends.receiver, {"--receive=inbox", kTimeout}));
    sender.start(with(ends.sender, {"--send", kTimeout, "d"}));
    EXPECT_EQ(0, sender.wait());
    EXPECT_EQ(0, receiver.wait());
    EXPECT_EQ("x\n", receiver.read("inbox/d/x.txt"));
}

// Ctrl+C and SIGTERM end a batch transfer as an Esc does: the other side is told, no partial
// file is left under the file's name (only the part kept for the next transfer), and both exit
// statuses say who ended it. A slow line gives time to stop the
// transfer in the middle of the file.
TEST(Batch, StopSignalsCancel) {
    const struct {
        int signal;
        bool to_sender;
    } cases[] = {{SIGINT, true}, {SIGTERM, true}, {SIGINT, false}, {SIGTERM, false}};
    for (const auto& c : cases) {
        Side sender;
        Side receiver;
        sender.put("big.bin", pattern(300000, 2));
        const Ends ends = slow_serial();
        receiver.start_first(with(ends.receiver, {"--receive", kTimeout}));
        sender.start(with(ends.sender, {"--send", kTimeout, "big.bin"}));
        usleep(1000000);
        kill((c.to_sender ? sender : receiver).process.pid, c.signal);
        const int sent = sender.wait();
        const int received = receiver.wait();
        EXPECT_EQ(c.to_sender ? 10 : 11, sent) << c.signal << sender.errors();
        EXPECT_EQ(c.to_sender ? 11 : 10, received) << c.signal << receiver.errors();
        EXPECT_TRUE(only_kept_part_of(receiver.dir, "big.bin")) << c.signal;
        EXPECT_NE(std::string::npos,
                  (c.to_sender ? sender : receiver).errors().find("td: cancelled here"));
    }
}

// The other exit statuses, each from the side that meets the end state.
TEST(Batch, ExitStatusOfEveryEnd) {
    {
        // Nobody there: no connection within --wait, either way.
        for (const Link& link :
             {Link{"Serial", serial}, Link{"Ibm", ibm}, Link{"Quadram", quadram}}) {
            Side side;
            side.put("a.txt", "a");
            side.start(with(link.ends().sender, {"--send", "--wait=1", kTimeout, "a.txt"}));
            EXPECT_EQ(16, side.wait()) << link.name << side.errors();
            side.start(with(link.ends().receiver, {"--receive", "--wait=1", kTimeout}));
            EXPECT_EQ(16, side.wait()) << link.name << side.errors();
        }
    }
    {
        // Bit errors on every block that reaches the receiver: the sender gives up after its
        // repeats and, the receiver being a td, tells it with a Cancel, so the receiver ends at
        // once instead of waiting out the link timeout.
        Side sender;
        Side receiver;
        sender.put("a.bin", pattern(20000, 3));
        const Ends ends = serial();
        receiver.start_first(with(ends.receiver, {"--receive", kTimeout, "--cable-errors=0.01"}));
        sender.start(with(ends.sender, {"--send", kTimeout, "a.bin"}));
        EXPECT_EQ(12, sender.wait()) << sender.errors();
        EXPECT_EQ(11, receiver.wait()) << receiver.errors();
        EXPECT_TRUE(only_kept_part_of(receiver.dir, "a.bin"));
    }
    {
        // Something that is not a file stands under the name: the receiver refuses it.
        Side sender;
        Side receiver;
        sender.put("a.txt", "a");
        fs::create_directory(fs::path(receiver.dir) / "A.TXT");
        const Ends ends = ibm();
        receiver.start_first(with(ends.receiver, {"--receive", "--plain", kTimeout}));
        sender.start(with(ends.sender, {"--send", kTimeout, "a.txt"}));
        EXPECT_EQ(11, sender.wait()) << sender.errors();
        EXPECT_EQ(14, receiver.wait()) << receiver.errors();
    }
    {
        // A directory too deep to be a DOS current directory is left out, the rest arrives.
        Side sender;
        Side receiver;
        sender.put("top/t.txt", "t");
        sender.put("top/dir00001/dir00002/dir00003/dir00004/dir00005/dir00006/dir00007/d.txt", "d");
        const Ends ends = ibm();
        receiver.start_first(with(ends.receiver, {"--receive", kTimeout}));
        sender.start(with(ends.sender, {"--send", kTimeout, "top"}));
        EXPECT_EQ(17, sender.wait()) << sender.errors();
        EXPECT_EQ(0, receiver.wait()) << receiver.errors();
        EXPECT_TRUE(receiver.has("top/t.txt"));
    }
    {
        // The sender vanishes in the middle of a file.
        Side sender;
        Side receiver;
        sender.put("big.bin", pattern(300000, 4));
        const Ends ends = slow_serial();
        receiver.start_first(with(ends.receiver, {"--receive", kTimeout}));
        sender.start(with(ends.sender, {"--send", kTimeout, "big.bin"}));
        usleep(1500000);
        kill(sender.process.pid, SIGKILL);
        sender.wait();
        EXPECT_EQ(15, receiver.wait()) << receiver.errors();
        EXPECT_TRUE(only_kept_part_of(receiver.dir, "big.bin"));
    }
    {
        // No such port; nothing to send; a file that is not there.
        Side side;
        side.put("a.txt", "a");
        side.start({"--com1=none", "--lpt1=none", "-S1", "--send", "a.txt"});
        EXPECT_EQ(18, side.wait()) << side.errors();
        side.start({"--com1=none", "--lpt1=none", "-S1", "--send"});
        EXPECT_EQ(2, side.wait());
        side.start({"--lpt1=cable:" + test::unique_name("batch"), "--send", "nothing.txt"});
        EXPECT_EQ(2, side.wait());
        EXPECT_NE(std::string::npos, side.errors().find("nothing.txt: no such file"));
    }
}

TEST(Batch, DiskFull) {
    test::SmallDisk disk(256);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    Side sender;
    sender.put("huge.bin", pattern(300 * 1024, 5));
    const Ends ends = ibm();
    Side receiver;
    receiver.start_first(with(ends.receiver, {"--receive=" + disk.path(), kTimeout}));
    sender.start(with(ends.sender, {"--send", kTimeout, "huge.bin"}));
    EXPECT_EQ(13, sender.wait()) << sender.errors();
    EXPECT_EQ(13, receiver.wait()) << receiver.errors();
    EXPECT_FALSE(fs::exists(disk / "HUGE.BIN"));
}

}  // namespace
}  // namespace td
