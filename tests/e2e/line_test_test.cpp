// td --line-test at both ends of a cable: what one side drives the other sees live, bytes sent
// without a handshake arrive, and a side that walks its lines makes the other one find every
// wire td needs. On the virtual serial and parallel cables and on the TCP null-modem.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/batch_support.h"
#include "support/asleep.h"
#include "support/td_process.h"

namespace td {
namespace {

using namespace test::batch;

struct Pair {
    std::string dir_a = test::make_temp_directory("line-a");
    std::string dir_b = test::make_temp_directory("line-b");
    std::string shot = dir_a + ".shot";  // A's screen once it has found every line
    test::TdProcess a, b;
    ~Pair() {
        test::discard_state(a);
        test::discard_state(b);
        test::remove_tree(dir_a);
        test::remove_tree(dir_b);
        std::remove(shot.c_str());
    }
    // Starts B (the listening end of a TCP null-modem), then A; both must end normally, that is
    // every wait: of their key files saw its text.
    void run(const Ends& ends, const std::string& keys_a, const std::string& keys_b) {
        b = test::start_td(dir_b, keys_b, with(ends.receiver, {"--line-test", "-1"}));
        EXPECT_TRUE(test::wait_asleep(b.pid, false));  // B listens
        a = test::start_td(dir_a, keys_a, with(ends.sender, {"--line-test", "-1"}));
        EXPECT_EQ(0, test::wait_td(a, kBoundSeconds)) << test::last_screen(a);
        EXPECT_EQ(0, test::wait_td(b, kBoundSeconds)) << test::last_screen(b);
    }
};

TEST(LineTest, SerialLinesAndBytesCross) {
    for (const Link& link : {Link{"Serial", serial}, Link{"TcpNullModem", tcp}}) {
        Pair pair;
        // A drops RTS, sends a byte and drops DTR; B sees CTS, DSR and DCD fall, and the
        // byte. Then B walks, and A finds every line td needs.
        pair.run(link.ends(),
                 "wait:\"CTS       On \" \"R\" \"B\" \"D\" "
                 "wait:\"Every line td needs has changed here\" shot:" +
                     pair.shot + "\n",
                 "wait:\"CTS       Off\" wait:\"1 (55h)\" wait:\"DSR       Off\" "
                 "wait:\"DCD       Off\" \"W\" sleep:4000\n");
        const std::string shot = test::read_file(pair.shot);
        EXPECT_NE(std::string::npos, shot.find("Line─Test─COM1")) << link.name;
        // The count of bytes sent stays clear of the label beside it.
        EXPECT_NE(std::string::npos, shot.find("1      Bytes Received")) << shot;
    }
}

TEST(LineTest, ParallelDataLinesReachTheStatusLines) {
    Pair pair;
    // A raises D0 and drops D4 (idle: D4 high); B sees ERROR rise and BUSY fall. Then B walks
    // D0-D4, and A finds all five status lines changing.
    pair.run(ibm(),
             "wait:\"BUSY      On \" \"0\" \"4\" wait:\"Every line td needs has changed here\" "
             "shot:" +
                 pair.shot + "\n",
             "wait:\"ERROR     On \" wait:\"BUSY      Off\" \"W\" sleep:7000\n");
    const std::string a = test::read_file(pair.shot);
    for (const char* line : {"ERROR", "SELECT", "PAPER END", "ACK", "BUSY"}) {
        const size_t at = a.find(line);
        ASSERT_NE(std::string::npos, at) << line;
        EXPECT_NE(std::string::npos, a.substr(at, 40).find("Yes")) << a.substr(at, 40);
    }
}

// With nobody at the other end, the lines td needs are named as not seen changing.
TEST(LineTest, AMissingWireIsNamed) {
    const std::string dir = test::make_temp_directory("line-alone");
    test::TdProcess alone = test::start_td(
        dir, "wait:\"Not seen changing yet: CTS, data\"\n",
        {"--com1=cable:" + test::unique_name("line"), "--lpt1=none", "-S1", "--line-test", "-1"});
    EXPECT_EQ(0, test::wait_td(alone, kBoundSeconds)) << test::last_screen(alone);
    test::discard_state(alone);
    test::remove_tree(dir);
}

// The line test in French and German: "byte" and "balayer" as the program's French says
// elsewhere, no blank before a colon, and a German heading that is not a fragment.
TEST(LineTest, FrenchAndGermanTexts) {
    const std::string dir = test::make_temp_directory("line-texts");
    const std::string french = dir + ".fr";
    const std::string german = dir + ".de";
    test::TdProcess alone = test::start_td(
        dir,
        "wait:\"Pas encore vu changer: CTS, données\" \"W\" wait:\"Balayage: \" shot:" + french +
            " Alt+D wait:\"Kommt von\" shot:" + german + "\n",
        {"--com1=cable:" + test::unique_name("line"), "--lpt1=none", "-S1", "--line-test", "-2"});
    EXPECT_EQ(0, test::wait_td(alone, kBoundSeconds)) << test::last_screen(alone);
    const std::string fr = test::read_file(french);
    for (const char* text : {"R RTS oui/non   D DTR oui/non   B envoyer un byte   W balayer   Esc fin",
                             "td a besoin de TXD vers RXD et RTS vers CTS: balayer là-bas, voir ici.",
                             "Balayage: les lignes de ce côté changent chaque seconde."}) {
        EXPECT_NE(std::string::npos, fr.find(text)) << text << "\n" << fr;
    }
    EXPECT_EQ(std::string::npos, fr.find(" :")) << fr;
    EXPECT_NE(std::string::npos, test::read_file(german).find("Gegenseite        Kommt von"));
    test::discard_state(alone);
    test::remove_tree(dir);
    std::remove(french.c_str());
    std::remove(german.c_str());
}

}  // namespace
}  // namespace td
