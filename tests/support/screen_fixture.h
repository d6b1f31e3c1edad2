// A fixture for screen tests: settings, screen, keys and a blank colour adapter, video_init run.
// No host is installed: a key read on an empty buffer gives Esc. Script keys with FakeHost.
#pragma once

#include <gtest/gtest.h>

#include "keys/keys.h"
#include "pc/video_memory.h"
#include "screen/video.h"
#include "state/settings.h"
#include "support/screen_dump.h"

namespace td::test {

class ScreenFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_settings();
        reset_screen();
        reset_keys();
        video_hw_reset(false);
        video_init();
    }
    void TearDown() override {
        reset_keys();
        reset_screen();
        reset_settings();
    }
};

}  // namespace td::test
