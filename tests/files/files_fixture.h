// A fixture for file selection tests: settings, screen, keys and file selection reset, a blank
// colour adapter, and helpers that build lists in memory or on a temporary drive C:.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/file_list.h"
#include "files/filters.h"
#include "files/panel.h"
#include "files/tree.h"
#include "keys/keys.h"
#include "pc/video_memory.h"
#include "screen/video.h"
#include "shell/settings.h"
#include "support/fake_host.h"
#include "support/screen_dump.h"

namespace td::test {

class FilesFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_settings();
        reset_screen();
        reset_keys();
        reset_files();
        prepare_send_filters();
        video_hw_reset(false);
        video_init();
    }
    void TearDown() override {
        reset_files();
        reset_keys();
        reset_screen();
        reset_settings();
        prepare_send_filters();
    }

    // Appends an entry to the file list as a scan would have read it.
    static FileEntry* add(const char* name, uint8_t attribute = 0x20, uint32_t size = 0,
                          uint16_t date = 0, uint16_t time = 0) {
        FileEntry* e = append_entry();
        std::strcpy(e->name, name);
        e->attribute = attribute;
        e->size = size;
        e->date = date;
        e->time = time;
        ++file_list.entry_count;
        if (attribute != 0x10) ++file_list.file_count;
        if (file_list.cursor == nullptr) file_list.cursor = e;
        return e;
    }

    // Video memory as it stood before each key was typed, and once more when the keys ran out.
    std::vector<std::vector<uint8_t>> shots;
    void record_screens(FakeHost& host) {
        host.on_wait(
            [this] { shots.emplace_back(video_hw.memory, video_hw.memory + kVideoBytes); });
    }
    // `length` cells of a shot from (row, column), as UTF-8.
    static std::string text_in(const std::vector<uint8_t>& shot, int row, int column, int length) {
        std::string out;
        for (int i = 0; i < length; ++i) {
            const size_t cell = static_cast<size_t>((row - 1) * kScreenCols + column - 1 + i);
            append_utf8(out, kCp437ToUnicode[shot[cell * 2]]);
        }
        return out;
    }
    static uint8_t attribute_in(const std::vector<uint8_t>& shot, int row, int column) {
        return shot[static_cast<size_t>(((row - 1) * kScreenCols + column - 1) * 2 + 1)];
    }
};

}  // namespace td::test
