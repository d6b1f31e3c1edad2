// Every test runs with the subsystems wired as td_main wires them: the display language's
// follower, the painter of the status area and the settings panel, the menus' actions.
#include <gtest/gtest.h>

#include "shell/wiring.h"

namespace td::test {
namespace {

class WiredProgram : public ::testing::Environment {
  public:
    void SetUp() override { wire_program(); }
};

[[maybe_unused]] ::testing::Environment* const wired =
    ::testing::AddGlobalTestEnvironment(new WiredProgram);

}  // namespace
}  // namespace td::test
