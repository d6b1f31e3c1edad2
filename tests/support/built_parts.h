// End-to-end tests of screens that other parts of the program bring (the menus, the file list
// panel) run only once the program has them: until then such a test is skipped. Remove these
// guards when every part is built.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/td_process.h"

namespace td::test {

// Whether the program, after the keys `keys`, shows `text` (checked once per pair).
inline bool td_shows(const std::string& keys, const std::string& text) {
    static std::map<std::string, bool> known;
    const std::string key = keys + '\n' + text;
    if (const auto it = known.find(key); it != known.end()) return it->second;
    const std::string dir = make_temp_directory("built");
    write_file(dir + "/A.TXT", "a");
    const std::string shot = dir + "-shot";
    TdProcess p = start_td(dir, keys + " shot:" + shot + " Esc Esc Esc Enter Esc Enter",
                           {"--com1=none", "--lpt1=none"});
    wait_td(p, 60);
    discard_state(p);
    const bool shown = read_file(shot).find(text) != std::string::npos;
    remove_tree(shot);
    remove_tree(dir);
    return known[key] = shown;
}

inline bool td_has_main_menu() {
    return td_shows("", "Tandrel─V4.10");
}
inline bool td_has_file_panel() {
    return td_shows("\"S\"", "A        TXT");
}

}  // namespace td::test

#define TD_SKIP_UNLESS(built, what)                             \
    do {                                                        \
        if (!(built)) GTEST_SKIP() << what << " not built yet"; \
    } while (false)
