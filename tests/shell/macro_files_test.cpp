// Macro files: recording into a file with F7, playing it back, names and extensions, failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "keys/keys.h"
#include "keys/macro.h"
#include "shell/macro_menu.h"
#include "state/current_path.h"
#include "support/fake_host.h"
#include "support/screen_fixture.h"
#include "support/td_process.h"

namespace td {
namespace {

// Gives each test an empty temporary directory mounted as drive C, so that files written through
// the DOS layer can also be checked directly in dir_.
class MacroFiles : public test::ScreenFixture {
  protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        dir_ = test::make_temp_directory("macro");
        dos_reset();
        ASSERT_EQ(0, dos_add_drive('C', dir_.c_str()));
        // Drives count from 0, so 2 is C.
        dos_select_drive(2);
        // current_path is a separate global, set here to match the selected drive.
        std::snprintf(current_path, sizeof current_path, "C:\\");
    }
    void TearDown() override {
        // The drive is dropped before its directory is deleted, and the base class cleans up last.
        dos_reset();
        test::remove_tree(dir_);
        ScreenFixture::TearDown();
    }
    // Reads `count` bytes of the key stream.
    static std::string read_keys(int count) {
        // An extended key arrives as two bytes, 0 and its scan code, so it uses up two of the
        // count.
        std::string bytes;
        for (int i = 0; i < count; ++i)
            bytes += static_cast<char>(read_key());
        return bytes;
    }
    std::string dir_;
};

TEST_F(MacroFiles, RecordedKeysAreSavedWithoutTheF7AndPlayBack) {
    test::FakeHost host;
    // The keys for both prompts and for the recording itself are queued in advance and used up in
    // this order.
    host.text("demo").key(13);                // the name prompt of Record
    host.key('a').extended(80).extended(65);  // a, Down, F7
    host.key(13);                             // the save prompt offers DEMO
    ASSERT_EQ(1, macro_record());
    EXPECT_TRUE(macro.recording);
    // Five bytes: a, then 0 and 0x50 for Down, then 0 and 0x41 for F7. The length is given because
    // the text contains zeros.
    EXPECT_EQ(std::string("a\0\x50\0\x41", 5), read_keys(5));
    // Reading F7 does not stop the recording; this call does, and it asks for the name to save
    // under.
    macro_key(false);
    EXPECT_FALSE(macro.recording);
    EXPECT_STREQ("DEMO", macro_name);
    // The last two recorded bytes, the F7, are cut off before saving: 5 - 2 = 3.
    EXPECT_EQ(std::string("a\0\x50", 3), test::read_file(dir_ + "/DEMO.MAC"));

    macro_play(false);
    EXPECT_TRUE(macro.playing);
    // Playback ends by itself with the third byte.
    EXPECT_EQ(std::string("a\0\x50", 3), read_keys(3));
    EXPECT_FALSE(macro.playing);
    EXPECT_EQ(0u, host.pending());
}

TEST_F(MacroFiles, F7AtOnceWritesAnEmptyMacroThatPlaysNothing) {
    test::FakeHost host;
    host.text("EMPTY").key(13).extended(65).key(13).key('z');
    ASSERT_EQ(1, macro_record());
    // Just the two bytes of F7, so nothing is left to save once they are cut off.
    read_keys(2);
    macro_key(false);
    EXPECT_EQ("", test::read_file(dir_ + "/EMPTY.MAC"));
    macro_play(false);
    EXPECT_EQ('z', read_key());  // straight from the keyboard
    EXPECT_FALSE(macro.playing);
}

TEST_F(MacroFiles, ACancelledSaveWritesNothingAndEndsTheRecording) {
    test::FakeHost host;
    host.text("GONE").key(13).key('q').extended(65).key(27);
    ASSERT_EQ(1, macro_record());
    // q and the two bytes of F7; the 27 stays queued and cancels the save prompt.
    read_keys(3);
    macro_key(false);
    EXPECT_FALSE(macro.recording);
    EXPECT_EQ(0, macro.position);
    // A negative result means that the file does not exist.
    EXPECT_LT(dos_get_attributes("C:\\GONE.MAC"), 0);
}

TEST_F(MacroFiles, NamesTakeMacUnlessTheyHoldAFullStop) {
    ASSERT_GE(dos_make_directory("C:\\SUB"), 0);
    // The three files have different lengths, so macro.limit tells which one was loaded.
    test::write_file(dir_ + "/DEMO.MAC", "1");
    test::write_file(dir_ + "/DEMO.KEY", "22");
    test::write_file(dir_ + "/DEMO", "333");
    ASSERT_EQ(1, dos_change_directory("C:\\SUB"));
    // The stops in "..\" already count: "..\DEMO" gets no extension and loads the 3-byte DEMO, not
    // DEMO.MAC.
    const struct {
        const char* typed;
        const char* stored;
        int length;  // of the file played
    } cases[] = {{"..\\demo.key", "..\\DEMO.KEY", 2}, {"..\\DEMO", "..\\DEMO", 3}};
    for (const auto& c : cases) {
        test::FakeHost host;
        // Emptied so that no name is left over from the case before.
        macro_name[0] = 0;
        host.text(c.typed).key(13);
        macro_play(true);
        EXPECT_STREQ(c.stored, macro_name) << c.typed;
        EXPECT_TRUE(macro.playing) << c.typed;
        EXPECT_EQ(c.length, macro.limit) << c.typed;
    }
    ASSERT_EQ(1, dos_change_directory("C:\\"));
    test::FakeHost host;
    macro_name[0] = 0;
    // Without a stop, .MAC is added for opening the file only; the stored name stays DEMO.
    host.text("demo").key(13);
    macro_play(true);
    EXPECT_STREQ("DEMO", macro_name);
    EXPECT_EQ(1, macro.limit);  // DEMO.MAC
}

TEST_F(MacroFiles, AMissingMacroShowsMacroFileNotFoundAndPlaysNothing) {
    // macro_play(false) takes the name from this global without asking, so it is set directly.
    std::snprintf(macro_name, sizeof macro_name, "NONE");
    macro_play(false);
    EXPECT_FALSE(macro.playing);
    EXPECT_EQ("    Macro File Not Found!", test::trimmed_line(25));
}

}  // namespace
}  // namespace td
