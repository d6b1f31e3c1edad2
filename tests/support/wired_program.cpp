// Every test runs with the subsystems wired as td_main wires them: the display language's
// follower, the painter of the status area and the settings panel, the menus' actions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "shell/wiring.h"

namespace td::test {
namespace {

class WiredProgram : public ::testing::Environment {
  public:
    void SetUp() override {
        // The user's state (the resume key) goes into a directory of the test's, never the home
        // directory's; every td a test starts takes it too.
        std::string pattern = (std::filesystem::temp_directory_path() / "td-state-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            state_ = pattern;
            setenv("XDG_STATE_HOME", state_.c_str(), 1);
        }
        wire_program();
    }
    void TearDown() override {
        std::error_code ignored;
        if (!state_.empty()) std::filesystem::remove_all(state_, ignored);
    }

  private:
    std::string state_;
};

[[maybe_unused]] ::testing::Environment* const wired =
    ::testing::AddGlobalTestEnvironment(new WiredProgram);

}  // namespace
}  // namespace td::test
