// A fixture for file selection tests: settings, screen, keys and file selection reset, a blank
// colour adapter, and helpers that build lists in memory or on a temporary drive C:.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "files/file_list.h"
#include "files/filters.h"
#include "files/tree.h"
#include "keys/keys.h"
#include "panels/panel.h"
#include "pc/video_memory.h"
#include "screen/video.h"
#include "state/current_path.h"
#include "state/settings.h"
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
        reset_file_screens();
        prepare_send_filters();
        video_hw_reset(false);
        video_init();
    }
    void TearDown() override {
        reset_files();
        reset_file_screens();
        dos_reset();
        if (!top_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(top_dir, ec);
        }
        reset_keys();
        reset_screen();
        reset_settings();
        prepare_send_filters();
    }

    // A fresh temporary directory as drive C:, the current drive, at its root.
    void use_drive() {
        char pattern[] = "/tmp/td_files_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        top_dir = pattern;
        root = top_dir + "/c";
        std::filesystem::create_directory(root);
        dos_reset();
        ASSERT_EQ(0, dos_add_drive('C', root.c_str()));
        dos_select_drive(2);
    }
    // A second drive D: beside C:.
    void add_drive_d() {
        std::filesystem::create_directory(top_dir + "/d");
        ASSERT_EQ(0, dos_add_drive('D', (top_dir + "/d").c_str()));
    }
    std::string host(const std::string& rel) const { return root + "/" + rel; }
    void write_host(const std::string& rel, const std::string& content = "x") const {
        std::ofstream(host(rel), std::ios::binary) << content;
    }
    void mkdir_host(const std::string& rel) const {
        std::filesystem::create_directories(host(rel));
    }
    bool exists_host(const std::string& rel) const { return std::filesystem::exists(host(rel)); }
    void read_only_host(const std::string& rel) const { chmod(host(rel).c_str(), 0444); }
    // Sets a host file's modification time (local time).
    void stamp_host(const std::string& rel, int year, int month, int day, int hour, int minute) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_isdst = -1;
        const std::time_t when = std::mktime(&t);
        struct timespec times[2] = {{when, 0}, {when, 0}};
        utimensat(AT_FDCWD, host(rel).c_str(), times, 0);
    }
    // Sets current_path and scans it.
    static void scan(const char* path) {
        std::strcpy(current_path, path);
        scan_directory();
    }
    static std::string listed_names() {
        std::string out;
        for (const FileEntry* e = file_list.head; e != nullptr; e = e->next) {
            if (!out.empty()) out += ' ';
            out += e->name;
        }
        return out;
    }
    static FileEntry* find_entry(const char* name) {
        for (FileEntry* e = file_list.head; e != nullptr; e = e->next) {
            if (std::strcmp(e->name, name) == 0) return e;
        }
        return nullptr;
    }

    std::string top_dir;
    std::string root;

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

    // A key of the lists: an extended key's scan code, or a character.
    struct ListKeyPress {
        int code;
        bool extended;
    };
    static void type_keys(FakeHost& host, const std::vector<ListKeyPress>& keys) {
        for (const ListKeyPress& k : keys) {
            if (k.extended) {
                host.extended(k.code);
            } else {
                host.key(k.code);
            }
        }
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
