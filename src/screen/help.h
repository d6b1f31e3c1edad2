// The help screen: a full-screen page of key help in the current display language.
#pragma once

namespace td {

// Which screen asked for help: 0 the main menu, 3 any other menu, 1 the directory tree,
// 2 the file list.
enum ScreenContext : int {
    kScreenMainMenu = 0,
    kScreenTree = 1,
    kScreenFileList = 2,
    kScreenOtherMenu = 3,
};

extern int current_screen;

// Shows the page for current_screen; Alt+E/S/F/D switch the language on the page, any other key
// closes it; then the screen is cleared, and every area, the status box too, asked to redraw.
void show_help();

}  // namespace td
