// Transfers from scripts: td --send and td --receive, between themselves and with a td in its
// full screen, over the virtual cables and the TCP null-modem, and the exit status of every way
// such a transfer ends. Every run is bounded; the links give up after a few seconds of silence.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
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
    // One line per file on both sides, with its path (the sender's as given, the receiver's as
    // it landed), and the end.
    for (const Side* side : {&sender, &receiver}) {
        const bool sends = side == &sender;
        char line[48];
        std::snprintf(line, sizeof line, "%s      %10zu bytes", sends ? "big.bin" : "BIG.BIN", big);
        EXPECT_NE(std::string::npos, side->errors().find(line)) << side->errors();
        EXPECT_NE(std::string::npos,
                  side->errors().find(sends ? "proj/lib/util.c         11 bytes"
                                            : "PROJ/LIB/UTIL.C         11 bytes"))
            << side->errors();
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

// The bytes of the files in `dir` and below.
uintmax_t bytes_in(const std::string& dir) {
    uintmax_t bytes = 0;
    std::error_code ignored;
    for (const auto& e : fs::recursive_directory_iterator(dir, ignored))
        if (e.is_regular_file(ignored)) bytes += e.file_size(ignored);
    return bytes;
}

// Ctrl+C and SIGTERM end a batch transfer as an Esc does: the other side is told, no partial
// file is left under the file's name (only the part kept for the next transfer), and both exit
// statuses say who ended it. A slow line gives time to stop the transfer in the middle of the
// file.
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
        // The stop comes once the file has begun to arrive (a block is on the receiver's disk),
        // however long the start took.
        while (bytes_in(receiver.dir) == 0 && receiver.running() && sender.running())
            usleep(10000);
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
        // The directory left out is named, as given below the directory named.
        EXPECT_NE(std::string::npos,
                  sender.errors().find("td: top/dir00001/dir00002/dir00003/dir00004/dir00005/"
                                       "dir00006/dir00007: left out"))
            << sender.errors();
    }
    {
        // The sender vanishes in the middle of a file.
        Side sender;
        Side receiver;
        sender.put("big.bin", pattern(300000, 4));
        const Ends ends = slow_serial();
        receiver.start_first(with(ends.receiver, {"--receive", kTimeout}));
        sender.start(with(ends.sender, {"--send", kTimeout, "big.bin"}));
        while (bytes_in(receiver.dir) == 0 && receiver.running() && sender.running())
            usleep(10000);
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

// A file the receiver could not keep (its old copy cannot be replaced: immutable) ends the
// sender's run as a file error that names it, as it ends the receiver's.
TEST(Batch, FileNotKeptIsNamed) {
    Side sender;
    Side receiver;
    sender.put("x.bin", pattern(5000, 6));
    receiver.put("x.bin", "old copy");
    const std::string old_copy = receiver.dir + "/x.bin";
    if (std::system(("chattr +i '" + old_copy + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no immutable files here";
    const Ends ends = ibm();
    receiver.start(with(ends.receiver, {"--receive", kTimeout}));
    sender.start(with(ends.sender, {"--send", kTimeout, "x.bin"}));
    const int sent = sender.wait();
    const int received = receiver.wait();
    std::system(("chattr -i '" + old_copy + "'").c_str());
    EXPECT_EQ(17, sent) << sender.errors();
    EXPECT_EQ(17, received) << receiver.errors();
    EXPECT_NE(std::string::npos, sender.errors().find("td: x.bin: not kept by the other side"))
        << sender.errors();
    EXPECT_EQ("old copy", receiver.read("x.bin"));
}

// Files go in the order of the command line, each line naming the file as given (a tree's
// files below the directory as given), named files after a tree land where the first ones did,
// and a directory of nothing but subdirectories sends its tree. --verbose tells each file as it
// begins, --quiet says nothing of a transfer that completes; the closing line has the totals.
TEST(Batch, CommandLineOrderNamesAndVerbosity) {
    Side sender;
    Side receiver;
    sender.put("z.txt", "zz\n");
    sender.put("a.txt", "aa\n");
    sender.put("dir/m.txt", "mm\n");
    sender.put("subs/one/x.txt", "xx\n");
    sender.put("subs/two/y.txt", "yy\n");
    const Ends ends = ibm();
    receiver.start(with(ends.receiver, {"--receive", "--quiet", kTimeout}));
    sender.start(with(ends.sender,
                      {"--send", "--verbose", kTimeout, "z.txt", "subs", "dir/m.txt", "a.txt"}));
    EXPECT_EQ(0, sender.wait()) << sender.errors();
    EXPECT_EQ(0, receiver.wait()) << receiver.errors();
    EXPECT_EQ("", receiver.errors());
    for (const char* rel : {"z.txt", "a.txt", "m.txt", "subs/one/x.txt", "subs/two/y.txt"})
        EXPECT_EQ(sender.read(rel[0] == 'm' ? "dir/m.txt" : rel), receiver.read(rel)) << rel;
    const std::string out = sender.errors();
    size_t at = 0;
    for (const char* line :
         {"sending z.txt (3 bytes)", "z.txt                 3 bytes",
          "subs/one/x.txt          3 bytes", "dir/m.txt             3 bytes",
          "a.txt                 3 bytes", "td: 5 files, 15 bytes in ", "td: completed\n"}) {
        const size_t found = out.find(line, at);
        EXPECT_NE(std::string::npos, found) << line << "\n" << out;
        if (found != std::string::npos) at = found;
    }
    EXPECT_NE(std::string::npos, out.find("subs/two/y.txt          3 bytes")) << out;
}

// The settings a batch run takes from its command line over the saved ones, and the saved ones
// set aside: a receiver's duplicates, a sender's filters.
TEST(Batch, SettingsFromTheCommandLine) {
    const struct {
        const char* saved;                          // the user's settings file, or ""
        std::vector<std::string> receiver, sender;  // their options
        bool replaced;                              // the receiver's old a.txt is replaced
        bool dat_sent;                              // d/b.dat arrives
    } cases[] = {
        {"skip_duplicates=1\n", {}, {}, false, true},
        {"skip_duplicates=1\n", {"--duplicates=replace"}, {}, true, true},
        {"skip_duplicates=1\n", {"--no-saved-settings"}, {}, true, true},
        {"", {"--duplicates=skip"}, {}, false, true},
        {"", {}, {"--wildcard=*.txt"}, true, false},
        {"", {}, {"--date=before:2000-01-01"}, false, false},
        {"send_options_on=1\nwildcard_pattern=*.TXT\n", {}, {}, true, false},
        {"send_options_on=1\nwildcard_pattern=*.TXT\n", {}, {"--no-saved-settings"}, true, true},
    };
    for (const auto& c : cases) {
        Side sender;
        Side receiver;
        const std::string config = test::make_temp_directory("batch-config");
        if (c.saved[0] != 0) {
            fs::create_directories(config + "/td");
            test::write_file(config + "/td/settings", c.saved);
        }
        const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config};
        sender.put("d/a.txt", "new\n");
        sender.put("d/b.dat", "data\n");
        receiver.put("d/a.txt", "old\n");
        const Ends ends = ibm();
        receiver.start(with(with(ends.receiver, {"--receive", kTimeout}), c.receiver), env);
        sender.start(with(with(ends.sender, {"--send", kTimeout}), with(c.sender, {"d"})), env);
        const std::string what = std::string(c.saved) + " " +
                                 (c.receiver.empty() ? "" : c.receiver[0]) + " " +
                                 (c.sender.empty() ? "" : c.sender[0]);
        EXPECT_EQ(0, sender.wait()) << what << sender.errors();
        EXPECT_EQ(0, receiver.wait()) << what << receiver.errors();
        EXPECT_EQ(c.replaced ? "new\n" : "old\n", receiver.read("d/a.txt")) << what;
        EXPECT_EQ(c.dat_sent, receiver.has("d/b.dat")) << what;
        test::remove_tree(config);
    }
    // A value an option does not take is refused before anything is sent.
    for (const char* bad : {"--duplicates=maybe", "--hidden=yes", "--date=after:13-01-2024",
                            "--date=soon:01-01-2024", "--wildcard=a/b"}) {
        Side side;
        side.start({"--lpt1=cable:" + test::unique_name("batch"), "--send", bad, "x"});
        EXPECT_EQ(2, side.wait()) << bad;
        EXPECT_NE(std::string::npos, side.errors().find("the value is one of")) << bad;
    }
}

// What a batch run prints is in the display language when a language switch is given, and in
// English without one (whatever language was saved).
TEST(Batch, MessagesInTheDisplayLanguage) {
    const struct {
        std::vector<std::string> switches;
        const char* missing;  // said of a file that is not there
        const char* ended;    // the end of a run that found nobody
    } cases[] = {
        {{}, "nothing.txt: no such file or directory", "td: no connection\n"},
        {{"-0"}, "nothing.txt: no such file or directory", "td: no connection\n"},
        {{"-1"}, "nothing.txt: no such file or directory", "td: no connection\n"},
        {{"-2"}, "nothing.txt: fichier ou répertoire introuvable", "td: pas de connexion\n"},
        {{"-3"}, "nothing.txt: Datei oder Verzeichnis nicht gefunden", "td: keine Verbindung\n"},
    };
    // A French display saved: only a switch makes the run speak it.
    const std::string config = test::make_temp_directory("batch-config");
    fs::create_directories(config + "/td");
    test::write_file(config + "/td/settings", "display_language=2\n");
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config};
    for (const auto& c : cases) {
        Side side;
        side.put("a.txt", "a");
        const std::string cable = "--lpt1=cable:" + test::unique_name("batch");
        side.start(with({cable, "--com1=none", "--send", "--wait=0", "-P1"},
                        with(c.switches, {"nothing.txt"})),
                   env);
        EXPECT_EQ(2, side.wait());
        EXPECT_NE(std::string::npos, side.errors().find(c.missing)) << side.errors();
        side.start(
            with({cable, "--com1=none", "--send", "--wait=0", "-P1"}, with(c.switches, {"a.txt"})),
            env);
        EXPECT_EQ(16, side.wait());
        EXPECT_NE(std::string::npos, side.errors().find(c.ended)) << side.errors();
    }
    test::remove_tree(config);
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
