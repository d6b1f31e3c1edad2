// Every test, and every td a test starts, has a configuration directory of its own with nothing
// in it: a settings file that the user running the tests saved with an installed td would
// otherwise be read by every td started here, after its built-in settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/td_process.h"

namespace td::test {
namespace {

class PrivateConfig : public ::testing::Environment {
  public:
    void SetUp() override {
        directory_ = make_temp_directory("config");
        setenv("XDG_CONFIG_HOME", directory_.c_str(), 1);
    }
    void TearDown() override { remove_tree(directory_); }

  private:
    std::string directory_;
};

[[maybe_unused]] ::testing::Environment* const private_config =
    ::testing::AddGlobalTestEnvironment(new PrivateConfig);

}  // namespace
}  // namespace td::test
