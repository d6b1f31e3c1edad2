// The main menu: send, options, drive and directory, receive.
#include "shell/main_menu.h"

#include "files/file_list.h"
#include "files/file_ops.h"
#include "menus/menu.h"
#include "panels/panel.h"
#include "screen/error_line.h"
#include "shell/options.h"
#include "shell/settings_panel.h"
#include "state/redraw.h"
#include "transfer/receive.h"

namespace td {

// Draws the lower part of the screen once, then runs the menu again after each action until
// run_menu gives -1. A value with no case of its own just brings the menu back.
void main_menu() {
    draw_status_area();
    redraw_menu_bar = true;
    for (;;) {
        switch (run_menu(main_menu_def)) {
            case -1:
                return;
            case 0:
                // An empty list gets the error line instead of the file panel, and the menu
                // follows again.
                if (file_list.entry_count > 0) {
                    file_panel();
                } else {
                    show_error(NoFilesOnDisk);
                }
                break;
            case 1:
                options_menu();
                break;
            case 2:
                enter_drive_directory();
                break;
            case 3:
                receive_files(false);
                break;
            default:
                break;
        }
    }
}

}  // namespace td
