// The DOS command in the real program: F4 in the main menu runs a command in the Cargo Bay, the
// key prompt follows it, and the file list shows what the command made.
#include <gtest/gtest.h>

#include <string>

#include "support/td_process.h"

namespace td {
namespace {

TEST(DosCommandRun, TouchFromTheMainMenuShowsInTheFileList) {
    const std::string dir = test::make_temp_directory("f4");
    test::write_file(dir + "/A.TXT", "a");
    const std::string prompt = dir + "-prompt";
    const std::string list = dir + "-list";
    test::TdProcess p = test::start_td(
        dir, "F4 \"touch X\" Enter shot:" + prompt + " Space \"S\" shot:" + list + " Esc Esc Enter",
        {"--com1=none", "--lpt1=cable:" + test::unique_name("f4")});
    ASSERT_EQ(0, test::wait_td(p, 60));
    test::discard_state(p);
    EXPECT_NE(std::string::npos, test::read_file(prompt).find("Tandrel: Press a key to continue"));
    const std::string screen = test::read_file(list);
    EXPECT_NE(std::string::npos, screen.find("│ A        TXT"));
    EXPECT_NE(std::string::npos, screen.find("│ X       "));
    test::remove_tree(prompt);
    test::remove_tree(list);
    test::remove_tree(dir);
}

}  // namespace
}  // namespace td
