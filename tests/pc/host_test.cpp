/*
 * Checks how the host starts from its options and how keyboard reads reach it once it runs.
 * host_option only records a setting; host_start then reads the key file, sets up the adapter and
 * installs the host input, or reports why it cannot. After that, kbd_read_byte and kbd_key_waiting
 * drive the headless run by themselves, on the real clock. Host and keyboard are global state, so
 * reset_host must come before each new start.
 */
#include "pc/host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pc/headless.h"
#include "pc/keyboard.h"
#include "pc/video_memory.h"

namespace td {
namespace {

int exits = 0;
void record_exit() {
    ++exits;
}

class HostStart : public testing::Test {
  protected:
    void SetUp() override {
        reset_host();
        kbd_reset();
        exits = 0;
        dir = std::filesystem::temp_directory_path() / ("td_host_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        reset_host();
        kbd_reset();
        std::filesystem::remove_all(dir);
    }
    // The temporary stream is closed at the end of its statement, so the contents are on disk
    // before host_start opens the path.
    std::string file(const char* name, const char* contents) {
        const std::string path = (dir / name).string();
        std::ofstream(path) << contents;
        return path;
    }
    std::filesystem::path dir;
};

// The result tells the caller whether the option was taken. Matching is exact: --keys without its
// equals sign and --monochrome are both left to others.
TEST_F(HostStart, TakesOnlyItsOwnOptions) {
    EXPECT_TRUE(host_option("--keys=a.keys"));
    EXPECT_TRUE(host_option("--screen=s.txt"));
    EXPECT_TRUE(host_option("--attrs=s.attrs"));
    EXPECT_TRUE(host_option("--mono"));
    EXPECT_FALSE(host_option("--monochrome"));
    EXPECT_FALSE(host_option("-C"));
    EXPECT_FALSE(host_option("--com1=cable:x"));
    EXPECT_FALSE(host_option("--keys"));
}

TEST_F(HostStart, HeadlessRunIsAColourAdapterUnlessMono) {
    const std::string keys = "--keys=" + file("k", "Enter");
    const std::string screen = "--screen=" + (dir / "screen.txt").string();
    ASSERT_TRUE(host_option(keys.c_str()));
    ASSERT_TRUE(host_option(screen.c_str()));
    ASSERT_EQ(0, host_start());
    EXPECT_TRUE(host_headless());
    EXPECT_FALSE(video_hw.monochrome_adapter);
    // Modes 3 and 7 are the BIOS numbers of the 80x25 colour and monochrome text modes.
    EXPECT_EQ(3, video_hw.mode);
    // No key has been read yet, so the start itself must already have written the screen file.
    EXPECT_TRUE(std::filesystem::exists(dir / "screen.txt"));
    EXPECT_EQ(13, kbd_read_byte());  // through the installed host input

    reset_host();
    ASSERT_TRUE(host_option(keys.c_str()));
    ASSERT_TRUE(host_option("--mono"));
    ASSERT_EQ(0, host_start());
    EXPECT_TRUE(video_hw.monochrome_adapter);
    EXPECT_EQ(7, video_hw.mode);
}

TEST_F(HostStart, RefusesWhatItCannotUse) {
    const std::string bad_token = "--keys=" + file("bad", "Enter\nF11\n");
    const std::string bad_glyph = "--keys=" + file("glyph", "\"\xe2\x82\xac\"");
    const std::string missing = "--keys=" + (dir / "missing").string();
    // The parent directories are never created, so opening this file fails whatever rights the
    // user has.
    const std::string unwritable = "--screen=" + (dir / "no" / "such" / "dir.txt").string();
    const std::string good = "--keys=" + file("good", "Enter");
    struct Case {
        std::string keys, screen;
    };
    // The last case has a valid key file, so only the screen path can make the start fail.
    const Case cases[] = {{bad_token, ""}, {bad_glyph, ""}, {missing, ""}, {good, unwritable}};
    for (const Case& c : cases) {
        reset_host();
        host_option(c.keys.c_str());
        if (!c.screen.empty()) host_option(c.screen.c_str());
        testing::internal::CaptureStderr();
        EXPECT_NE(0, host_start()) << c.keys;
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(0u, message.find("td: ")) << message;
        EXPECT_EQ(1, std::count(message.begin(), message.end(), '\n')) << message;
        // A refused start must leave no input installed, or later keyboard reads would go to a
        // host that is not running.
        EXPECT_EQ(nullptr, host_input());
    }
}

TEST_F(HostStart, NoTerminalWithoutKeyFile) {
    // On a real terminal the start could succeed and take over the screen, so there is nothing to
    // check.
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) GTEST_SKIP() << "runs on a terminal";
    testing::internal::CaptureStderr();
    EXPECT_NE(0, host_start());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("terminal"));
}

TEST_F(HostStart, AFlushNeverThrowsAKeyOfTheFileAway) {
    const std::string keys = "--keys=" + file("k", "Enter sleep:5 \"y\"");
    ASSERT_TRUE(host_option(keys.c_str()));
    ASSERT_EQ(0, host_start());
    EXPECT_EQ(13, kbd_read_byte());
    EXPECT_FALSE(kbd_key_waiting());  // the hold starts
    // This is real time and must outlast the 5 ms hold, so that y is already due when the flush
    // runs.
    usleep(20000);
    kbd_flush();  // a confirm box, drawn after the hold has ended
    EXPECT_EQ('y', kbd_read_byte());
}

// The keys b and c stay unread on purpose: once the exit has begun, reads return Esc instead of
// the rest of the file. Because record_exit returns, the test can also see that the second signal
// does not call the handler again.
TEST_F(HostStart, TerminationSignalEndsTheProgramAsAConfirmedExit) {
    const std::string keys = "--keys=" + file("k", "\"a\" \"b\" \"c\"");
    ASSERT_TRUE(host_option(keys.c_str()));
    ASSERT_EQ(0, host_start());
    set_exit_handler(record_exit);
    EXPECT_EQ('a', kbd_read_byte());
    raise(SIGTERM);  // the handler only notes it
    EXPECT_EQ(0, exits);
    EXPECT_FALSE(kbd_key_waiting());  // the next poll acts on it
    EXPECT_EQ(1, exits);
    raise(SIGHUP);
    EXPECT_EQ(27, kbd_read_byte());  // the exit's questions are answered with Esc
    EXPECT_EQ(27, kbd_read_byte());
    EXPECT_EQ(1, exits);
}

}  // namespace
}  // namespace td
