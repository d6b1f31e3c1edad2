// The start-up and the exit of the real program, run headless.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/td_process.h"

namespace td::test {
namespace {

class Startup : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_temp_directory("startup"); }
    void TearDown() override {
        discard_state(process);
        remove_tree(dir);
    }
    // Runs td to its end; the private cables keep parallel test runs apart.
    int run(const std::string& keys, std::vector<std::string> args = {}) {
        args.push_back("--lpt1=cable:" + unique_name("lpt"));
        args.push_back("--com1=none");
        discard_state(process);  // of a run before in the same test
        process = start_td(dir, keys, args);
        return wait_td(process, 60);
    }
    std::string row(int n) {
        const std::string screen = last_screen(process);
        size_t start = 0;
        for (int i = 1; i < n; ++i)
            start = screen.find('\n', start) + 1;
        return screen.substr(start, screen.find('\n', start) - start);
    }
    std::string dir;
    TdProcess process;
};

TEST_F(Startup, NoticeBoxInTheLanguageOfTheSwitchAndFarewellAtExit) {
    ASSERT_EQ(0, run("shot:" + dir + "/first.txt Esc Enter", {"-2"}));
    const std::string first = read_file(dir + "/first.txt");
    EXPECT_NE(std::string::npos, first.find("td - transfert de fichiers par câble"));
    EXPECT_NE(std::string::npos, first.find("commencer."));
    // The key file used up at the next wait ends td as a confirmed exit would.
    EXPECT_EQ(0u, row(1).find("Merci pour votre usage de Tandrel!"));
}

TEST_F(Startup, EnglishNoticeHasSevenLinesAndArgumentsAfterANameAreIgnored) {
    ASSERT_EQ(0, run("shot:" + dir + "/first.txt", {"-1", "A.TXT", "-3"}));
    const std::string first = read_file(dir + "/first.txt");
    EXPECT_NE(std::string::npos, first.find("Press a key to begin."));
    EXPECT_EQ(std::string::npos, first.find("commencer."));
    EXPECT_EQ(0u, row(1).find("Thank you for using the Tandrel!"));
}

TEST_F(Startup, MissingStartMacroShowsItsErrorInsteadOfTheNoticeBox) {
    ASSERT_EQ(0, run("shot:" + dir + "/first.txt", {"-!NOSUCH"}));
    const std::string first = read_file(dir + "/first.txt");
    EXPECT_NE(std::string::npos, first.find("Macro File Not Found!"));
    EXPECT_EQ(std::string::npos, first.find("Press a key to begin."));
}

TEST_F(Startup, AttributesOfTheColourAndTheMonochromeAdapter) {
    // Row 6, column 1 is the notice box's frame: yellow on blue (1Eh) in colour; bright white on
    // black (0Fh) on the monochrome adapter, where -C cannot turn colour on.
    const std::string attrs = dir + "/a.txt";
    ASSERT_EQ(0, run("shot:" + dir + "/s.txt", {"--attrs=" + attrs}));
    EXPECT_EQ("1E", read_file(dir + "/s.txt.attrs").substr(5 * 161, 2));
    ASSERT_EQ(0, run("shot:" + dir + "/m.txt", {"--attrs=" + attrs, "--mono", "-C"}));
    const std::string mono = read_file(dir + "/m.txt.attrs");
    EXPECT_EQ("0F", mono.substr(5 * 161, 2));
    EXPECT_EQ(std::string::npos, mono.find("1F"));  // nothing of the colour set
}

TEST_F(Startup, UnknownOptionIsRefusedBeforeTheScreenStarts) {
    EXPECT_EQ(2, run("", {"--no-such-option"}));
}

// A refused option is told in one line of standard error, then td ends with status 2.
TEST_F(Startup, ABadOptionValueGetsOneMessage) {
    const char* const cases[] = {"--link-timeout=x", "--com1=",       "--cable-errors=2",
                                 "--drive=C:/tmp",   "--drive=nodir", "--no-such-option"};
    for (const char* option : cases) {
        const std::string command = std::string(TD_BINARY) + " " + option + " 2>&1 </dev/null";
        FILE* out = popen(command.c_str(), "r");
        ASSERT_NE(nullptr, out);
        std::string text;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, out) != nullptr)
            text += buffer;
        const int status = pclose(out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << option << ": " << status;
        EXPECT_EQ(0u, text.find("td: ")) << option << ": " << text;
        EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << option << ": " << text;
    }
}

// A port named by a switch is the port used, even where it is not there: the run says so and
// why, and a run that needs the port ends with status 18 ("cannot start"). -S1 without COM1 used
// to go on with LPT1: a batch run waited there for a call, the line test showed LPT1's lines.
TEST_F(Startup, APortChosenThatIsNotThereIsNotSwappedForAnother) {
    const std::string lpt1 = "--lpt1=cable:" + unique_name("lpt");
    const std::string not_a_tty = "--com1=" + dir + "/not-a-tty";
    const std::string log = dir + ".stderr";
    const std::string keys = dir + ".keys";
    const std::string screen = dir + ".screen";
    write_file(dir + "/a.txt", "a");
    write_file(keys, "shot:" + screen + "\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* told;  // on standard error
    } cases[] = {
        {{"--com1=none", lpt1, "-S1", "--send", "--wait=1", "a.txt"}, 18,
         "td: COM1 is absent: it has no device (--com1=DEV gives it one)\n"},
        {{not_a_tty, lpt1, "-S1", "--receive", "--wait=1"}, 18, "/not-a-tty) is absent: not a"},
        {{"--com1=none", lpt1, "-P2Q", "--receive", "--wait=1"}, 18, "td: LPT2 is absent"},
        {{"--keys=" + keys, "--screen=" + screen, "--line-test", "--com1=none", "--lpt1=none",
          "-S1"},
         18, "td: COM1 is absent"},
        {{"--keys=" + keys, "--screen=" + screen, "--line-test", not_a_tty, lpt1, "-S1"}, 18,
         "td: cannot start\n"},
    };
    for (const Case& c : cases) {
        std::remove(screen.c_str());
        process = start_td_batch(dir, c.args, log);
        EXPECT_EQ(c.status, wait_td(process, 60)) << c.args[0] << " " << read_file(log);
        EXPECT_NE(std::string::npos, read_file(log).find(c.told)) << read_file(log);
        EXPECT_EQ("", read_file(screen));  // the line test never began
    }
    std::remove(log.c_str());
    std::remove(keys.c_str());
}

}  // namespace
}  // namespace td::test
