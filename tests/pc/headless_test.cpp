/*
 * Checks how a key file becomes a list of steps and how the headless driver plays that list to the
 * program. parse_key_file fills a KeyStep vector, and the fixture's tests put that vector in
 * headless.steps. Calls to headless_wait, headless_poll and headless_tick then stand for the
 * program's key waits, polls and timer, and typed() collects the keyboard bytes they released. The
 * driver, the video memory, the keyboard buffer and the fake clock are globals, so the fixture
 * resets them and installs its hooks before a test loads its file.
 */
#include "pc/headless.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/host.h"
#include "pc/keyboard.h"
#include "pc/video_memory.h"

namespace td {
namespace {

// Flattens steps to one string so that a whole parse can be compared at once. Bytes within one key
// are joined by a bare comma and a blank closes the step: F1 gives "0,59, " while two separate
// keys a and b give "97, 98, ".
std::string keys_of(const std::vector<KeyStep>& steps) {
    std::string s;
    for (const KeyStep& k : steps) {
        switch (k.kind) {
            case KeyStepKind::Key:
                // The cast keeps CP437 bytes above 127 positive where char is signed: é must print
                // as 130, not -126.
                for (const char c : k.text)
                    s += std::to_string(static_cast<uint8_t>(c)) + ",";
                s += " ";
                break;
            case KeyStepKind::WaitText:
                s += "wait[" + k.text + "] ";
                break;
            case KeyStepKind::Sleep:
                s += "sleep[" + std::to_string(k.ms) + "] ";
                break;
            case KeyStepKind::Shot:
                s += "shot[" + k.text + "] ";
                break;
        }
    }
    return s;
}

TEST(KeyFile, EveryTokenForm) {
    struct Case {
        const char* file;
        const char* expected;
    };
    // Typed and awaited text is converted from UTF-8 to CP437 (─ becomes 196, C4h), the form video
    // memory holds, but a shot path keeps its UTF-8 bytes for the file system. The byte order mark
    // is a literal of its own because the E of Enter would otherwise be read as another hex digit
    // of \xbf.
    const Case cases[] = {
        {"\"ab c\"", "97, 98, 32, 99, "},
        {"\"say \\\"hi\\\" \\\\\"", "115, 97, 121, 32, 34, 104, 105, 34, 32, 92, "},
        {"\"é─\"", "130, 196, "},
        {"Enter Esc Space Tab Backspace", "13, 27, 32, 9, 8, "},
        {"F1 F2 F10 Home End PgUp PgDn", "0,59, 0,60, 0,68, 0,71, 0,79, 0,73, 0,81, "},
        {"Up Down Left Right Ins Del Ctrl+End", "0,72, 0,80, 0,75, 0,77, 0,82, 0,83, 0,117, "},
        {"Alt+E Alt+S Alt+F Alt+D", "0,18, 0,31, 0,33, 0,32, "},
        {"wait:\"Main Menu\" sleep:250 shot:/tmp/a.txt",
         "wait[Main Menu] sleep[250] shot[/tmp/a.txt] "},
        {"wait:\"Flight─Plan\"", "wait[Flight\xc4Plan] "},
        {"shot:\"/tmp/a b/é.txt\" Esc", "shot[/tmp/a b/é.txt] 27, "},
        {"\xef\xbb\xbf"
         "Enter\r\nEsc\r\n",
         "13, 27, "},
        {"# a comment \"with quotes\"\nEnter # another\n  Esc", "13, 27, "},
        {"\"\"", ""},
    };
    for (const Case& c : cases) {
        std::vector<KeyStep> steps;
        std::string error;
        EXPECT_TRUE(parse_key_file(c.file, "k", steps, error)) << c.file << ": " << error;
        EXPECT_EQ(c.expected, keys_of(steps)) << c.file;
    }
}

TEST(KeyFile, ErrorsNameTheLine) {
    struct Case {
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {"Enter\n\nEnterr", "keys:3: unknown key \"Enterr\""},
        {"Enter \"abc", "keys:1: text without its closing quote"},
        {"\"a\\nb\"", "keys:1: unknown escape"},
        {"\n\"€\"", "keys:2: character U+20AC has no CP437 glyph"},
        {"\"tab\there\"", "keys:1: character U+0009 has no CP437 glyph"},
        {"sleep:", "keys:1: sleep: needs a number"},
        {"sleep:12x", "keys:1: sleep: needs a number"},
        {"shot:", "keys:1: shot: needs a path"},
        {"shot:\"\"", "keys:1: shot: needs a path"},
        {"wait:Menu", "keys:1: wait: needs a quoted text"},
        {"\"ab\"cd", "keys:1: text must be followed by a blank"},
        {"Alt+1", "keys:1: unknown key \"Alt+1\""},
    };
    for (const Case& c : cases) {
        std::vector<KeyStep> steps;
        std::string error;
        EXPECT_FALSE(parse_key_file(c.file, "keys", steps, error)) << c.file;
        EXPECT_EQ(0u, error.find(c.error)) << c.file << " gave: " << error;
        // A failed parse leaves no partial list, even where a valid Enter came before the bad
        // token.
        EXPECT_TRUE(steps.empty());
    }
}

int64_t fake_time = 0;
int64_t fake_now() {
    return fake_time;
}
// Sleeping just moves the clock that fake_now reads, so long holds take no real time and end on
// exact milliseconds.
void fake_sleep(int64_t ms) {
    fake_time += ms;
}
std::vector<std::string> failures;
// Returns to the driver, unlike the default failure action, which ends the process; a test can
// therefore look at the state after a timeout.
void record_failure(const std::string& message) {
    failures.push_back(message);
}
int exits = 0;
void record_exit() {
    ++exits;
}

class HeadlessTyping : public testing::Test {
  protected:
    void SetUp() override {
        reset_host();
        kbd_reset();
        video_hw_reset(false);
        headless.now_ms = fake_now;
        headless.sleep_ms = fake_sleep;
        headless.fail = record_failure;
        // The tests state absolute times counted from this start, such as 1010 after one wait of
        // 10 ms.
        fake_time = 1000;
        failures.clear();
        exits = 0;
        set_exit_handler(record_exit);
        dir = std::filesystem::temp_directory_path() /
              ("td_headless_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        reset_host();
        kbd_reset();
    }

    // Replaces the steps but not the position or a hold in progress, so a test that loads a second
    // file must set headless.next back to 0 itself. A failed ASSERT here leaves only this helper,
    // not the calling test.
    void load(const char* file) {
        std::string error;
        ASSERT_TRUE(parse_key_file(file, "k", headless.steps, error)) << error;
    }

    // The bytes typed so far (the host input is not installed, so reading asks no one).
    static std::string typed() {
        std::string s;
        // Reading removes the bytes, so each call returns just what was typed since the one
        // before; a negative result means the buffer is empty.
        for (int b; (b = kbd_read_byte_nowait()) >= 0;)
            s += static_cast<char>(b);
        return s;
    }

    // A row is 80 cells of two bytes, character then attribute. Only the even bytes are written,
    // so the attributes stay as they were.
    static void put(int row, const char* text) {
        for (int i = 0; text[i] != 0; ++i)
            video_hw.memory[row * 160 + i * 2] = text[i];
    }

    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir;
};

TEST_F(HeadlessTyping, KeysAreTypedOnlyWhenTheProgramWaitsForOne) {
    load("\"ab\" F1");
    headless_poll();
    headless_tick();
    EXPECT_EQ("", typed());  // a look for type-ahead finds nothing
    headless_wait(-1);
    EXPECT_EQ("a", typed());
    headless_wait(10);
    headless_poll();
    EXPECT_EQ("b", typed());
    headless_wait(-1);
    // F1 is the pair 0, 59, and 59 is ';'. The explicit length is needed because the leading zero
    // would otherwise end the string.
    EXPECT_EQ(std::string("\0;", 2), typed());
    EXPECT_EQ(0, exits);
    EXPECT_EQ(1000, fake_time);  // no key was held: nobody slept
}

// The hold runs from the first poll after Enter, at 1000, to 4000. At 3999 neither poll nor tick
// may release Esc; at 4000 the tick does. Only the key directly after sleep: gets this treatment,
// so the last Enter needs a key wait.
TEST_F(HeadlessTyping, SleepReleasesItsKeyToThePolls) {
    load("Enter sleep:3000 Esc Enter");
    headless_wait(-1);
    EXPECT_EQ("\r", typed());
    headless_poll();  // the transfer starts: the hold begins now
    fake_time += 2999;
    headless_poll();
    headless_tick();
    EXPECT_EQ("", typed());
    fake_time += 1;
    headless_tick();
    EXPECT_EQ("\x1b", typed());  // reaches the abort poll three seconds in
    headless_poll();
    EXPECT_EQ("", typed());  // the key after it waits for a key wait again
    headless_wait(-1);
    EXPECT_EQ("\r", typed());
}

// With 25 ms to hold, the waits of 10 ms end at 1010, 1020 and 1025: the third is cut short
// because the key falls due.
TEST_F(HeadlessTyping, AHeldKeyLetsAMenuWaitReturnAfterItsTime) {
    load("sleep:25 \"x\"");
    headless_wait(10);  // the menu's wait while it watches the link
    EXPECT_EQ("", typed());
    EXPECT_EQ(1010, fake_time);
    headless_wait(10);
    EXPECT_EQ("", typed());
    headless_wait(10);  // the hold ends 5 ms into this wait
    EXPECT_EQ("x", typed());
    EXPECT_EQ(1025, fake_time);
    // A blocking key read sleeps out the whole hold.
    load("sleep:500 \"y\"");
    headless.next = 0;
    headless_wait(-1);
    EXPECT_EQ("y", typed());
    EXPECT_EQ(1525, fake_time);
}

TEST_F(HeadlessTyping, WaitForTextHoldsUntilTheScreenShowsIt) {
    load("wait:\"Ready\" \"r\"");
    headless_wait(10);
    headless_poll();
    EXPECT_EQ("", typed());
    put(5, "  Ready now");
    headless_poll();
    EXPECT_EQ("r", typed());
    EXPECT_TRUE(failures.empty());
}

// Each wait adds 10 ms, and the loop also stops on the first failure, so the exact final time
// shows that the driver gave up neither early nor late.
TEST_F(HeadlessTyping, WaitForTextGivesUpAfterAMinute) {
    load("wait:\"Never\" \"n\"");
    while (fake_time < 1000 + kWaitTextTimeoutMs && failures.empty())
        headless_wait(10);
    ASSERT_EQ(1u, failures.size());
    EXPECT_NE(std::string::npos, failures[0].find("wait:\"Never\""));
    EXPECT_EQ(1000 + kWaitTextTimeoutMs, fake_time);
    // Throws away whatever was typed once the wait had failed, so the next check sees only keys of
    // the second file.
    typed();

    // At a blocking key read the screen cannot change any more: no use waiting the minute out.
    failures.clear();
    load("\"a\" wait:\"Never\" \"n\"");
    headless.next = 0;
    // The first file ended inside a hold; left set, it could be taken for a hold of the new steps.
    headless.holding = false;
    headless_wait(-1);
    EXPECT_EQ("a", typed());
    const int64_t before = fake_time;
    headless_wait(-1);
    EXPECT_EQ(1u, failures.size());
    EXPECT_EQ(before, fake_time);
}

// record_exit returns, so the run goes on after the exit handler. That shows both that the handler
// is called once and that every later key wait is given an Esc.
TEST_F(HeadlessTyping, UsedUpKeyFileEndsTheProgramOnce) {
    load("\"q\"");
    headless_wait(-1);
    EXPECT_EQ("q", typed());
    headless_poll();
    EXPECT_EQ(0, exits);  // only a key wait finds the file used up
    headless_wait(-1);
    EXPECT_EQ(1, exits);
    EXPECT_EQ("\x1b", typed());
    // The exit's own questions get Esc; the handler is never called twice.
    headless_wait(-1);
    headless_wait(10);
    EXPECT_EQ("\x1b\x1b", typed());
    EXPECT_EQ(1, exits);
}

// The first wait saves the screen and types a. The second saves the changed screen, takes the shot
// and types b, all in one call, which is why the shot shows "second" and equals the screen file.
TEST_F(HeadlessTyping, ScreenFilesAtEachKeyWaitAndShots) {
    headless.screen_path = (dir / "screen.txt").string();
    headless.attrs_path = (dir / "screen.attrs").string();
    const std::string shot = (dir / "shot1.txt").string();
    const std::string file = "\"a\" shot:" + shot + " \"b\"";
    load(file.c_str());
    put(0, "first");
    headless_wait(-1);
    EXPECT_EQ(0u, read(dir / "screen.txt").find("first   "));
    EXPECT_FALSE(std::filesystem::exists(shot));  // the shot waits for the program's answer
    put(0, "second");
    video_hw.memory[1] = 0x4F;
    headless_wait(-1);
    EXPECT_EQ("ab", typed());
    EXPECT_EQ(0u, read(shot).find("second  "));
    EXPECT_EQ(read(dir / "screen.txt"), read(shot));
    // Attributes are written as two hex digits per cell: 4F is the cell changed above, 07 its
    // untouched neighbour.
    EXPECT_EQ(0u, read(shot + ".attrs").find("4F07"));
    // 25 rows of 80 cells at two digits each, plus a line end: 161 bytes a row.
    EXPECT_EQ(25u * 161u, read(dir / "screen.attrs").size());
}

}  // namespace
}  // namespace td
