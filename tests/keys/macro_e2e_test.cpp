// Macros in the real program: a recording made with the macro menu and F7, played back at the
// start of a second run with the "!" switch.
#include <gtest/gtest.h>

#include <string>

#include "support/td_process.h"

namespace td {
namespace {

class MacroRuns : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = test::make_temp_directory("macro-e2e"); }
    void TearDown() override { test::remove_tree(dir_); }
    // Runs td to its end; the screen files named in `keys` by shot: are read afterwards.
    int run(const std::string& keys, const std::vector<std::string>& args = {}) {
        std::vector<std::string> all = {"--com1=none", "--lpt1=cable:" + test::unique_name("m")};
        all.insert(all.end(), args.begin(), args.end());
        test::TdProcess p = test::start_td(dir_, keys, all);
        const int status = test::wait_td(p, 60);
        last_ = test::last_screen(p);
        test::discard_state(p);
        return status;
    }
    std::string shot(const std::string& name) { return dir_ + "-" + name; }
    std::string dir_;
    std::string last_;
};

TEST_F(MacroRuns, ARecordingPlayedAtStartEndsOnTheSameScreen) {
    const std::string recorded = shot("recorded");
    const std::string played = shot("played");
    // Record from the macro menu, switch to French and move the highlight, stop with F7.
    ASSERT_EQ(0, run("F7 \"R\" \"DEMO\" Enter Alt+F Right Right F7 Enter shot:" + recorded +
                     " Esc Enter"));
    EXPECT_EQ(6u, test::read_file(dir_ + "/DEMO.MAC").size());
    ASSERT_EQ(0, run("shot:" + played + " Esc Enter", {"-!DEMO"}));
    const std::string after_recording = test::read_file(recorded);
    ASSERT_FALSE(after_recording.empty());
    EXPECT_EQ(test::steady_rows(after_recording), test::steady_rows(test::read_file(played)));
    test::remove_tree(recorded);
    test::remove_tree(played);
}

// Neither a missing start macro nor an empty one brings up the notice box; only the missing one
// is reported.
TEST_F(MacroRuns, StartMacroMissingOrEmpty) {
    test::write_file(dir_ + "/EMPTY.MAC", "");
    const struct {
        const char* name;
        bool reported;
    } cases[] = {{"NONE", true}, {"EMPTY", false}};
    for (const auto& c : cases) {
        const std::string start = shot("start");
        ASSERT_EQ(0, run("shot:" + start + " Esc Enter", {std::string("-!") + c.name})) << c.name;
        const std::string screen = test::read_file(start);
        test::remove_tree(start);
        ASSERT_FALSE(screen.empty()) << c.name;
        EXPECT_EQ(c.reported, screen.find("Macro File Not Found!") != std::string::npos) << c.name;
        // The notice box would frame rows 5-20 from column 1.
        size_t row5 = 0;
        for (int row = 1; row < 5; ++row)
            row5 = screen.find('\n', row5) + 1;
        EXPECT_NE(0, screen.compare(row5, 3, "┌")) << c.name;
    }
}

}  // namespace
}  // namespace td
