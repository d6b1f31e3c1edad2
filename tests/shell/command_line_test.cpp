/*
 * Feeds argument lists to apply_switches and checks what they leave in the global settings, the
 * port choice and the macro start request. Switch letters can share one argument and are read from
 * left to right, except that a speed or a macro name takes the rest of its argument.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/ports.h"
#include "state/settings.h"

namespace td {
namespace {

class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_settings();
        reset_ports();
        start = {};
    }
    void TearDown() override { reset_settings(); }
    // The list starts with the first switch; no program name goes in front.
    void apply(std::vector<const char*> args) {
        apply_switches(static_cast<int>(args.size()), args.data(), &start);
    }
    StartMacro start{};
};

// "-V38" gives divisor 3, but "-V382" compares the whole "382", matches nothing and leaves divisor
// 1. The 2 is not read as a language either. In "-2V38" the language comes before the V and
// counts.
TEST_F(CommandLine, SpeedTextEndsTheArgumentAndIsComparedExactly) {
    struct Case {
        std::vector<const char*> args;
        int divisor;
        int language;
    } cases[] = {
        {{"-V38"}, 3, 1},    {{"-V38", "-2"}, 3, 2}, {{"-V115"}, 1, 1},
        {{"-V"}, 1, 1},      {{"-V56.0"}, 2, 1},     {{"-v9.6"}, 12, 1},
        {{"-V19.20"}, 1, 1}, {{"-2V38"}, 3, 2},      {{"-V382"}, 1, 1},
    };
    for (const Case& c : cases) {
        // The framework calls SetUp once per test, so each case calls it again to start from
        // defaults.
        SetUp();
        apply(c.args);
        EXPECT_EQ(c.divisor, settings.baud_divisor) << c.args[0];
        EXPECT_EQ(c.language, settings.display_language) << c.args[0];
    }
}

TEST_F(CommandLine, LettersSetTheirFieldsInAnyCase) {
    // Cleared so that the ones found below can only come from the switches.
    settings.color_display = 0;
    settings.fast_video = 0;
    settings.auto_receive = 0;
    settings.modified_only = 0;
    settings.reset_archive = 0;
    settings.same_name_directory = 0;
    settings.hidden_mask = kHiddenOff;
    apply({"-cfa", "-DHMORTU", "-3", "-zq"});
    EXPECT_EQ(1, settings.color_display);
    EXPECT_EQ(1, settings.fast_video);
    EXPECT_EQ(1, settings.auto_receive);
    EXPECT_EQ(1, settings.skip_duplicates);
    EXPECT_EQ(kHiddenOn, settings.hidden_mask);
    EXPECT_EQ(1, settings.modified_only);
    EXPECT_EQ(1, settings.send_options_on);
    EXPECT_EQ(1, settings.same_name_directory);
    EXPECT_EQ(1, settings.macro_trace);
    EXPECT_EQ(1, settings.reset_archive);
    EXPECT_EQ(3, settings.display_language);
}

TEST_F(CommandLine, FirstNonSwitchArgumentEndsProcessing) {
    settings.fast_video = 0;
    // "-F" stands behind the file name and is not read, while "-1" before it is.
    apply({"-1", "A.TXT", "-F"});
    EXPECT_EQ(1, settings.display_language);
    EXPECT_EQ(0, settings.fast_video);
}

TEST_F(CommandLine, MacroSwitchTakesTheRestOfTheArgument) {
    // The 3 after KEY belongs to the name; the language 3 comes from the second argument.
    apply({"-2!DEMO.KEY3", "-3"});
    EXPECT_TRUE(start.given);
    EXPECT_STREQ("DEMO.KEY3", start.name);
    EXPECT_EQ(3, settings.display_language);  // the next argument is read again

    SetUp();
    std::string long_name(100, 'X');
    std::string arg = "-!" + long_name;
    apply({arg.c_str()});
    // A name of 100 characters is cut to 64.
    EXPECT_EQ(64u, std::strlen(start.name));
}

TEST_F(CommandLine, AbsentPortsChangeNothingAndConsumeTheirCharacter) {
    // No LPT2 and no COM1 are installed here: the digit is consumed, the rest still read.
    settings.color_display = 0;
    // The link kind is still parallel below, so "-S1" did not switch to a serial port that is not
    // there.
    apply({"-P2C", "-S1", "-PC", "-P4"});
    EXPECT_EQ(0, settings.port_index);
    EXPECT_EQ(kParallelLink, link_kind);
    EXPECT_EQ(1, settings.color_display);  // the C after the absent LPT2's digit
    settings.color_display = 0;
    apply({"-PC"});
    EXPECT_EQ(0, settings.color_display);  // here the C is the consumed character
    apply({"-P", "-S"});                   // a P or S at the end simply ends the argument
    EXPECT_EQ(0, settings.port_index);
}

}  // namespace
}  // namespace td
