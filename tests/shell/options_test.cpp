/*
 * Plays queued keys into the options menu and its submenus, then checks the global settings and
 * the marks drawn in the panel. The keys, including the Esc that closes each level, are queued
 * before the menu is called, because the call comes back only once they have led out of it. In the
 * panel, column 68 stands for On and column 73 for Off. A half block (0xDF) marks a value in
 * force, an X a send option that is not.
 */
#include "shell/options.h"

#include <gtest/gtest.h>

#include <cstring>

#include "files/file_list.h"
#include "keys/keys.h"
#include "keys/macro.h"
#include "link/ports.h"
#include "menus/menu.h"
#include "menus/snapshot_host.h"
#include "pc/keyboard.h"
#include "pc/video_memory.h"
#include "screen/messages.h"
#include "screen/video.h"
#include "shell/settings_panel.h"
#include "state/language.h"
#include "state/settings.h"
#include "support/fake_host.h"
#include "support/screen_dump.h"
#include "support/screen_fixture.h"

namespace td {
namespace {

using test::char_at;

class OptionsTest : public test::ScreenFixture {
  protected:
    // The language is set before draw_status_area(), so the first drawing already has the texts
    // the tests compare.
    void SetUp() override {
        ScreenFixture::SetUp();
        settings.auto_receive = 0;  // no link in these tests
        reset_ports();
        reset_menus();
        set_display_language(kThemedEnglish);
        draw_status_area();
    }
    void TearDown() override {
        macro_reset();
        reset_ports();
        ScreenFixture::TearDown();
        reset_menus();
    }
    test::FakeHost host;
};

// Mod, Update and Directory start at 1 and one key each takes them to 0. Hidden starts on, so its
// two keys bring it back and its X stays at column 68 while the others move to 73.
TEST_F(OptionsTest, SendOptionTogglesChangeTheFieldsAlsoWhenNotInForce) {
    // Flight Plan > Out Bound: Mod, Update, Hidden twice, Directory.
    host.text("o").text("muhhd").key(kKeyEsc).key(kKeyEsc);
    options_menu();
    EXPECT_EQ(0, settings.modified_only);
    EXPECT_EQ(0, settings.reset_archive);
    EXPECT_EQ(kHiddenOn, settings.hidden_mask);
    EXPECT_EQ(0, settings.same_name_directory);
    EXPECT_EQ(0, settings.send_options_on);
    // The panel shows the new values, marked as not in force.
    EXPECT_EQ('X', char_at(12, 73));
    EXPECT_EQ('X', char_at(13, 73));
    EXPECT_EQ('X', char_at(14, 68));
    EXPECT_EQ('X', char_at(15, 73));
}

TEST_F(OptionsTest, ReceiveOptionsAndTheirMarks) {
    // Typed ahead, so no wait of a menu looks at the link while Auto is on.
    settings.auto_receive = 1;
    // These keys go into the keyboard buffer instead of the fake host's queue. Auto goes from 1 to
    // 0 and Dups from 0 to 1, then one Esc leaves the submenu and one the options menu.
    for (const char c : {'i', 'a', 'd', '\x1b', '\x1b'})
        kbd_type(static_cast<uint8_t>(c));
    options_menu();
    EXPECT_EQ(0, settings.auto_receive);
    EXPECT_EQ(1, settings.skip_duplicates);
    EXPECT_EQ(0xDF, char_at(6, 73));
    EXPECT_EQ(0xDF, char_at(7, 68));
}

TEST_F(OptionsTest, FastTogglesTheRetraceWait) {
    host.text("v").text("f").key(kKeyEsc).key(kKeyEsc);
    options_menu();
    EXPECT_EQ(0, settings.fast_video);
    EXPECT_EQ(0, skip_retrace);
    EXPECT_EQ(0xDF, char_at(8, 73));
}

// Mode 2 is the BIOS 80-column text mode in greys, and 0x07 is light grey on black.
TEST_F(OptionsTest, ColorSetsTheVideoModeAgain) {
    host.text("v").text("c").key(kKeyEsc).key(kKeyEsc);
    options_menu();
    EXPECT_EQ(0, settings.color_display);
    EXPECT_EQ(2, video_hw.mode);
    EXPECT_EQ(0x07, attribute_of(AttributeRole::Normal));
    // The status box and the panel came back after the mode change blanked the screen.
    EXPECT_EQ("┌─Flight─Plan", test::screen_text(5, 46, 13));
    EXPECT_EQ(0xDA, char_at(21, 5));
}

// Mode 7 is the BIOS monochrome text mode; choosing Color must not leave it.
TEST_F(OptionsTest, ColorStaysOffOnAMonochromeAdapter) {
    video_hw_reset(true);
    video_init();
    host.text("v").text("c").key(kKeyEsc).key(kKeyEsc);
    options_menu();
    EXPECT_EQ(0, settings.color_display);
    EXPECT_EQ(7, video_hw.mode);
}

TEST_F(OptionsTest, SpeedMenuSetsTheDivisor) {
    const struct {
        const char* key;
        int16_t divisor;
    } cases[] = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 6}, {"e", 12}, {"\x1b", 6}};
    settings.baud_divisor = 6;
    for (const auto& c : cases) {
        // Set again for each row, or the Esc row would start from the 12 left by "e" and could not
        // show that Esc keeps 6.
        settings.baud_divisor = 6;
        host.text(c.key);
        speed_menu();
        EXPECT_EQ(c.divisor, settings.baud_divisor) << c.key;
    }
}

TEST_F(OptionsTest, PortTypeMenu) {
    host.text("q");
    port_type_menu();
    EXPECT_EQ(0, settings.parallel_type);
    host.key(kKeyEsc);
    port_type_menu();
    EXPECT_EQ(0, settings.parallel_type);
    host.text("i");
    port_type_menu();
    EXPECT_EQ(1, settings.parallel_type);
}

// run_menu() gives -1 when left by Esc.
TEST_F(OptionsTest, F9InAnyMenuSwitchesTheSendOptions) {
    host.extended(kScanF9).key(kKeyEsc);
    EXPECT_EQ(-1, run_menu(video_menu_def));
    EXPECT_EQ(1, settings.send_options_on);
    EXPECT_EQ(0xDF, char_at(11, 68));
    EXPECT_EQ(0xDF, char_at(12, 68));  // Mod now in force: a mark in place of the X
    host.extended(kScanF9).key(kKeyEsc);
    run_menu(options_menu_def);
    EXPECT_EQ(0, settings.send_options_on);
    EXPECT_EQ('X', char_at(12, 68));
}

TEST_F(OptionsTest, F9WithMarkedFilesShowsUnmarkFirstAndChangesNothing) {
    FileEntry* entry = append_entry();
    ASSERT_NE(nullptr, entry);
    std::strcpy(entry->name, "A.TXT");
    entry->mark = 1;
    test::SnapshotHost snapshots;
    snapshots.extended(kScanF9).key(kKeyEsc);
    run_menu(options_menu_def);
    // The list is global, so it is emptied before the ASSERT below, which would end the test early
    // on failure.
    free_file_list();
    EXPECT_EQ(0, settings.send_options_on);
    ASSERT_EQ(2u, snapshots.screens().size());
    // One screen is kept per key wait: [0] is from before F9, [1] from after it, while the menu
    // waits for Esc.
    EXPECT_EQ("    Unmark Files Before Setting Send Options!",
              test::SnapshotHost::line_of(snapshots.screens()[1], 25));
    EXPECT_EQ('X', char_at(12, 68));
}

}  // namespace
}  // namespace td
