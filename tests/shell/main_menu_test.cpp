/*
 * Runs the main menu on scripted keys and checks the screens it went through. The host keeps a
 * copy of text and attributes at each key wait, so index 0 is the menu as first shown and index n
 * the screen after n keys. The language must be set before main_menu is called, because the entry
 * letters depend on it.
 */
#include "shell/main_menu.h"

#include <gtest/gtest.h>

#include "files/file_list.h"
#include "keys/keys.h"
#include "keys/macro.h"
#include "link/ports.h"
#include "menus/menu.h"
#include "menus/snapshot_host.h"
#include "screen/messages.h"
#include "screen/video.h"
#include "state/language.h"
#include "state/settings.h"
#include "support/screen_fixture.h"

namespace td {
namespace {

using test::SnapshotHost;

class MainMenuTest : public test::ScreenFixture {
  protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        settings.auto_receive = 0;  // no link in these tests
        reset_ports();
        reset_menus();
        // Nothing to send, which is the case the first test needs.
        file_list.entry_count = 0;
    }
    void TearDown() override {
        macro_reset();
        reset_ports();
        ScreenFixture::TearDown();
        reset_menus();
    }
    SnapshotHost host;
};

TEST_F(MainMenuTest, SendWithAnEmptyListShowsNoFilesOnDiskAndStays) {
    set_display_language(kFrench);
    // E picks Expédition, the French send entry; Esc then leaves the menu.
    host.text("e").key(kKeyEsc);
    main_menu();
    // Two waits: the menu stayed open after the failed send.
    ASSERT_EQ(2u, host.screens().size());
    const std::string& after = host.screens()[1];
    EXPECT_EQ("    Pas de Fichiers sur le Disc!", SnapshotHost::line_of(after, 25));
    EXPECT_EQ("│  Expédition  Options  Lecteur  Réception  │", SnapshotHost::line_of(after, 2));
    // The whole main screen is up: the status box and the settings panel.
    EXPECT_NE(std::string::npos, SnapshotHost::line_of(after, 5).find("┌─Options─"));
    EXPECT_NE(std::string::npos, SnapshotHost::line_of(after, 21).find("┌─Le─Lecteur"));
}

TEST_F(MainMenuTest, ComesBackWithTheChosenEntryHighlighted) {
    set_display_language(kThemedEnglish);
    host.text("f").key(kKeyEsc).key(kKeyEsc);  // Flight Plan, leave it, leave the main menu
    main_menu();
    // One screen each for the menu, the Flight Plan and the menu again.
    ASSERT_EQ(3u, host.screens().size());
    EXPECT_TRUE(SnapshotHost::line_of(host.screens()[1], 1).starts_with("┌─Flight─Plan─"));
    const std::string& back = host.screens()[2];
    EXPECT_EQ("│  Out Bound  Flight Plan  Cargo Bay  In Bound  │", SnapshotHost::line_of(back, 2));
    // "Out Bound" fills columns 4 to 12 and two blanks follow, so "Flight Plan" starts in column
    // 15.
    EXPECT_EQ(attribute_of(AttributeRole::Field), test::attribute_in(host.attributes()[2], 2, 15));
    EXPECT_EQ(attribute_of(AttributeRole::Normal), test::attribute_in(host.attributes()[2], 2, 4));
    // The hint on row 4 also belongs to the entry that was chosen.
    EXPECT_EQ(" Transfer Options and Program Configuration", SnapshotHost::line_of(back, 4));
}

}  // namespace
}  // namespace td
