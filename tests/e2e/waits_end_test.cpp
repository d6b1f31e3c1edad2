// Waits of the real program that must end: a wait for a call whose key file is used up ends td
// as a confirmed exit does, and a transfer on a port that is not there says so at once. Each run
// is bounded well below the minute a wait: token would take to fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/td_process.h"

namespace td::test {
namespace {

constexpr int kBoundSeconds = 20;

struct HeadlessTd {
    std::string dir = make_temp_directory("waits");
    TdProcess process;
    ~HeadlessTd() {
        discard_state(process);
        remove_tree(dir);
    }
    int run(const std::string& keys, std::vector<std::string> args) {
        process = start_td(dir, keys, args);
        return wait_td(process, kBoundSeconds);
    }
};

TEST(WaitsEnd, UsedUpKeyFileEndsAWaitForACall) {
    const struct {
        const char* what;
        const char* keys;
        const char* auto_switch;
    } cases[] = {
        {"the receive's wait for the call", "\"i\"", "-0"},
        {"a menu's automatic receive", "", "-A"},
    };
    for (const auto& c : cases) {
        HeadlessTd r;
        const std::vector<std::string> args = {"--lpt1=cable:" + unique_name("waits"),
                                               "--com1=none", "-0", c.auto_switch};
        ASSERT_EQ(0, r.run(c.keys, args)) << c.what;
        EXPECT_EQ(0u, last_screen(r.process).find("Thank you for using the Tandrel!")) << c.what;
    }
}

TEST(WaitsEnd, TransferOnAnAbsentPortSaysSoAtOnce) {
    const struct {
        const char* what;
        const char* keys;
    } cases[] = {
        {"send from the file panel",
         "\"o\" Space Enter wait:\"Confirm Launch\" Enter wait:\"Port Not Available\""},
        {"send from the directory tree",
         "F6 F10 Enter wait:\"Confirm Launch\" Enter wait:\"Port Not Available\""},
        {"receive", "\"i\" wait:\"Port Not Available\""},
    };
    for (const auto& c : cases) {
        HeadlessTd r;
        write_file(r.dir + "/A.TXT", "some text");
        std::filesystem::create_directory(r.dir + "/SUB");
        write_file(r.dir + "/SUB/B.TXT", "more text");
        // A wait: that did not see its text would end with 3.
        EXPECT_EQ(0, r.run(c.keys, {"--lpt1=none", "--com1=none", "-0"})) << c.what;
    }
}

}  // namespace
}  // namespace td::test
