// The macro menu: Trace toggles and stays, Execute and Record close it, also when cancelled.
#include "shell/macro_menu.h"

#include <gtest/gtest.h>

#include "keys/keys.h"
#include "keys/macro.h"
#include "menus/menu.h"
#include "state/language.h"
#include "support/fake_host.h"
#include "support/screen_fixture.h"

namespace td {
namespace {

class MacroMenu : public test::ScreenFixture {
  protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        settings.auto_receive = 0;
        set_display_language(settings.display_language);
    }
};

TEST_F(MacroMenu, TraceTogglesAndTheMenuStaysUntilEsc) {
    test::FakeHost host;
    host.key('t').key('T').key('t').key(kKeyEsc);
    macro_menu();
    EXPECT_EQ(1, settings.macro_trace);
    EXPECT_EQ(0u, host.pending());
}

TEST_F(MacroMenu, ExecuteAndRecordCloseTheMenuAlsoWhenTheirPromptIsCancelled) {
    for (const char entry : {'e', 'r'}) {
        test::FakeHost host;
        host.key(entry).key(kKeyEsc).key('t');  // the name prompt cancelled; 't' is left over
        macro_menu();
        EXPECT_EQ(1u, host.pending()) << entry;
        EXPECT_FALSE(macro.recording);
        EXPECT_FALSE(macro.playing);
        EXPECT_EQ(0, settings.macro_trace);
    }
}

}  // namespace
}  // namespace td
