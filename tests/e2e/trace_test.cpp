// --trace=FILE: the codes, records, blocks with their checksums, Naks and repeats, the failures
// of the link with its lines, and the end of each transfer, time-stamped, on both sides.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/batch_support.h"
#include "support/td_process.h"

namespace td {
namespace {

using namespace test::batch;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Whether the trace holds lines matching `expected` in this order (other lines between them).
::testing::AssertionResult in_order(const std::string& trace,
                                    const std::vector<std::string>& expected) {
    size_t next = 0;
    for (const std::string& l : lines_of(trace)) {
        if (next < expected.size() && std::regex_search(l, std::regex(expected[next]))) ++next;
    }
    if (next == expected.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no line for " << expected[next] << " in\n" << trace;
}

TEST(Trace, TellsTheWholeConversation) {
    Side sender;
    Side receiver;
    sender.put("a.txt", "hello");
    sender.put("sub/b.txt", "world!");
    const std::string sent = sender.dir + ".trace";
    const std::string received = receiver.dir + ".trace";
    const Ends ends = ibm();
    receiver.start_first(with(ends.receiver, {"--receive", kTimeout, "--trace=" + received}));
    // A plain sender: the conversation any peer has.
    sender.start(
        with(ends.sender, {"--send", "--plain", kTimeout, "--trace=" + sent, "a.txt", "sub"}));
    ASSERT_EQ(0, sender.wait());
    ASSERT_EQ(0, receiver.wait());
    const std::string out = test::read_file(sent);
    const std::string in = test::read_file(received);
    // Every line after the first begins with the seconds since the start, to the millisecond.
    for (const std::string* trace : {&out, &in}) {
        const auto lines = lines_of(*trace);
        ASSERT_GT(lines.size(), 10u);
        EXPECT_EQ(0u, lines[0].find("td trace of "));
        for (size_t i = 1; i < lines.size(); ++i)
            EXPECT_TRUE(std::regex_search(lines[i], std::regex("^ *[0-9]+\\.[0-9]{3} [<>=] ")))
                << lines[i];
    }
    EXPECT_TRUE(in_order(
        out, {"= send on LPT1, IBM port type", "> 0 Wake$", "> 14 Negotiate$",
              "> block size proposed: [0-9]+$", "< block size answered: [0-9]+$", "> 101 Header$",
              "> header A\\.TXT, 5 bytes, attributes 20h, ", "< 6 Ack$",
              "> 15 ShortBlock, 1 Block: 5 bytes, checksum 14h$", "< 6 Ack$", "> 17 EndOfFile$",
              "> 3 Directory$", "> directory D:\\\\SUB$", "< 6 Ack$", "> header B\\.TXT, 6 bytes",
              "> 15 ShortBlock, 1 Block: 6 bytes, checksum 49h$", "> 18 EndOfTransfer$",
              "= end: completed$", "= exit status 0$"}));
    EXPECT_TRUE(in_order(
        in,
        {"= receive on LPT1", "< 14 Negotiate$", "< block size proposed: [0-9]+$",
         "> block size answered: [0-9]+$", "< 101 Header$", "< header A\\.TXT, 5 bytes", "> 6 Ack$",
         "< 15 ShortBlock$", "< 1 Block$", "< block: 5 bytes, checksum 14h, own 14h: good$",
         "> 6 Ack$", "< 17 EndOfFile$", "< 3 Directory$", "< directory D:\\\\SUB$",
         "< 18 EndOfTransfer$", "= end: completed$"}));
    std::remove(sent.c_str());
    std::remove(received.c_str());
}

// Bit errors on the receiving side between two tds: the receiver finds blocks that fail their
// CRC-32 and answers Nak, the sender repeats the block; the blocks that came whole are good.
TEST(Trace, NaksAndRepeats) {
    Side sender;
    Side receiver;
    sender.put("a.bin", pattern(200000, 9));
    const std::string sent = sender.dir + ".trace";
    const std::string received = receiver.dir + ".trace";
    const Ends ends = serial();
    receiver.start_first(with(
        ends.receiver, {"--receive", kTimeout, "--cable-errors=0.00002", "--trace=" + received}));
    sender.start(with(ends.sender, {"--send", kTimeout, "--trace=" + sent, "a.bin"}));
    sender.wait();
    receiver.wait();
    EXPECT_TRUE(
        in_order(test::read_file(received),
                 {"< (compressed )?block: [0-9]+ bytes, block 0, CRC-32 [0-9A-F]{8}h: good$",
                  "< (compressed )?block: [0-9]+ bytes, block [0-9]+, CRC-32 ([0-9A-F]{8})h, own "
                  "(?!\\2)[0-9A-F]{8}h: bad$",
                  "> 21 Nak$"}));
    EXPECT_TRUE(
        in_order(test::read_file(sent), {"< 21 Nak$",
                                         "> (15 ShortBlock, )?(1 Block|231 td to td: "
                                         "compressed block): [0-9]+ bytes, CRC-32 "
                                         "[0-9A-F]{8}h \\(repeat 1\\)$"}));
    std::remove(sent.c_str());
    std::remove(received.c_str());
}

// A sender that vanishes in the middle of its first block: the receiver's trace tells the failure
// with the lines as they stood, and the end.
TEST(Trace, LinkFailureWithTheLines) {
    const struct {
        const char* name;
        Ends (*ends)();
        const char* lines;
    } cases[] = {
        {"Serial", slow_serial, "CTS [01] DSR [01] DCD [01] RI [01], RTS [01] DTR [01]$"},
        {"Ibm", ibm,
         "ERROR [01] SELECT [01] PAPER-END [01] ACK [01] BUSY [01], data [0-9A-F]{2}h$"},
    };
    for (const auto& c : cases) {
        Side receiver;
        const std::string received = receiver.dir + ".trace";
        const Ends ends = c.ends();
        receiver.start_first(
            with(ends.receiver, {"--receive", kTimeout, "--wait=20", "--trace=" + received}));
        Side sender;
        sender.put("a.bin", pattern(2000000, 3));
        sender.start(with(ends.sender, {"--send", kTimeout, "a.bin"}));
        for (int ms = 0; ms < 20000; ++ms) {
            if (test::read_file(received).find("< 1 Block") != std::string::npos) break;
            usleep(1000);
        }
        kill(sender.process.pid, SIGKILL);
        sender.wait();
        EXPECT_EQ(15, receiver.wait()) << c.name;
        EXPECT_TRUE(in_order(test::read_file(received),
                             {"< 1 Block$", std::string("the link failed .*; ") + c.lines,
                              "= end: link lost$", "= exit status 15$"}))
            << c.name;
        std::remove(received.c_str());
    }
}

// The full screen traces its transfers too, and a trace file that cannot be written stops td
// before it starts.
TEST(Trace, FullScreenAndAFileThatCannotBeWritten) {
    Side receiver;
    const std::string sender_dir = test::make_temp_directory("trace-screen");
    test::write_file(sender_dir + "/C.TXT", "from the full screen\n");
    const std::string sent = sender_dir + ".trace";
    const Ends ends = ibm();
    receiver.start_first(with(ends.receiver, {"--receive", kTimeout}));
    test::TdProcess screen = test::start_td(
        sender_dir,
        "wait:\"Send Files\" Enter wait:\"C        TXT\" F10 F1 wait:\"Confirm\" Enter "
        "wait:\"Transfer Completed\" sleep:500\n",
        with(ends.sender, {"-1", kTimeout, "--trace=" + sent}));
    EXPECT_EQ(0, receiver.wait());
    EXPECT_EQ(0, test::wait_td(screen, kBoundSeconds));
    EXPECT_TRUE(in_order(test::read_file(sent),
                         {"= send on LPT1", "> header C\\.TXT, 21 bytes", "= end: completed$"}));
    test::discard_state(screen);
    test::remove_tree(sender_dir);
    std::remove(sent.c_str());

    Side side;
    side.start({"--lpt1=none", "--com1=none", "--trace=" + side.dir + "/no/such/dir/trace"});
    EXPECT_EQ(2, side.wait());
    EXPECT_NE(std::string::npos, side.errors().find("cannot write the trace file"));
}

// Between two tds the receiver's answer to the offer is named for what it is, on both sides, and
// the name records, blocks and checks that follow are read by the framing agreed.
TEST(Trace, NamesTheAnswerToTheOffer) {
    Side sender;
    Side receiver;
    sender.put("a.txt", "hello");
    const std::string sent = sender.dir + ".trace";
    const std::string received = receiver.dir + ".trace";
    const Ends ends = ibm();
    receiver.start_first(with(ends.receiver, {"--receive", kTimeout, "--trace=" + received}));
    sender.start(with(ends.sender, {"--send", kTimeout, "--trace=" + sent, "a.txt"}));
    ASSERT_EQ(0, sender.wait());
    ASSERT_EQ(0, receiver.wait());
    EXPECT_TRUE(in_order(test::read_file(sent), {"< (19[2-9]|20[0-7]) td to td: offer taken"}));
    EXPECT_TRUE(in_order(test::read_file(received),
                         {"> (19[2-9]|20[0-7]) td to td: offer taken", "< 225 td to td: name record$",
                          "< names \"a\\.txt\", CRC-32 [0-9A-F]{8}h: good$",
                          "< block: 5 bytes, block 0, CRC-32 [0-9A-F]{8}h: good$",
                          "< file CRC-32 ([0-9A-F]{8})h, own \\1h: good$"}));
    // Every code and block of the agreed framing is read for what it is.
    for (const std::string* trace : {&sent, &received}) {
        for (const std::string& l : lines_of(test::read_file(*trace)))
            EXPECT_FALSE(std::regex_search(l, std::regex("unrecognised|bad$|[0-9] bytes$"))) << l;
    }
    std::remove(sent.c_str());
    std::remove(received.c_str());
}

}  // namespace
}  // namespace td
