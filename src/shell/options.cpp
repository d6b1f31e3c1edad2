// The option menus: send options, receive options, port with its speed or parallel port type,
// video, and the save of the settings; and the F9 switch of the send options.
#include "shell/options.h"

#include "files/file_list.h"
#include "files/filters.h"
#include "files/sort.h"
#include "link/ports.h"
#include "link/serial.h"
#include "menus/menu.h"
#include "screen/error_line.h"
#include "screen/video.h"
#include "shell/save_settings.h"
#include "shell/settings_panel.h"
#include "state/redraw.h"
#include "state/settings.h"

namespace td {

namespace {

// A nonzero value counts as on and becomes 0, so a flag is 0 or 1 after each call, whatever it
// held before.
void toggle(int16_t& flag) {
    flag = flag == 0 ? 1 : 0;
}

void send_options_menu() {
    for (;;) {
        const int choice = run_menu(send_options_menu_def);
        if (choice < 0) return;
        // The bar stays on the screen unless the action itself blanks it (the prompts do).
        redraw_menu_bar = false;
        switch (choice) {
            case 0:
                toggle(settings.modified_only);
                break;
            case 1:
                toggle(settings.reset_archive);
                break;
            case 2:
                // A mask rather than a 0/1 flag, so toggle does not fit. The directory is read
                // again at once, so that the list follows the new mask.
                settings.hidden_mask = settings.hidden_mask == kHiddenOn ? kHiddenOff : kHiddenOn;
                scan_directory();
                break;
            case 3:
                toggle(settings.same_name_directory);
                break;
            case 4:
                enter_wildcard();
                break;
            case 5:
                enter_filter_date();
                break;
            default:
                break;
        }
        draw_send_option_rows();
    }
}

void receive_options_menu() {
    for (;;) {
        const int choice = run_menu(receive_options_menu_def);
        if (choice < 0) return;
        redraw_menu_bar = false;
        if (choice == 0) toggle(settings.auto_receive);
        if (choice == 1) toggle(settings.skip_duplicates);
        draw_receive_option_rows();
    }
}

void video_menu() {
    for (;;) {
        const int choice = run_menu(video_menu_def);
        if (choice < 0) return;
        redraw_menu_bar = false;
        if (choice == 0) {
            toggle(settings.color_display);
            video_init();  // blanks the screen; a monochrome adapter turns colour off again
            draw_status_area();
        }
        if (choice == 1) {
            toggle(settings.fast_video);
            // skip_retrace is the working copy of the setting and has to change with it; td_main
            // makes the same copy at start-up.
            skip_retrace = settings.fast_video;
        }
        draw_video_macro_rows();
    }
}

void port_menu() {
    const int choice = run_menu(port_menu_def);
    if (choice >= 0) select_port(choice);
    draw_port_line();
}

}  // namespace

void options_menu() {
    for (;;) {
        switch (run_menu(options_menu_def)) {
            case -1:
                return;
            case 0:
                send_options_menu();
                break;
            case 1:
                receive_options_menu();
                break;
            case 2:
                port_menu();
                break;
            case 3:
                video_menu();
                break;
            case 4:
                save_settings();
                break;
            default:
                break;
        }
    }
}

void speed_menu() {
    // In menu order, fastest first. Index 4 stores 12: 115,200 / 12 = 9,600 baud, the name that
    // serial_speed_name gives it.
    static const int16_t kDivisors[5] = {1, 2, 3, 6, 12};
    const int choice = run_menu(speed_menu_def);
    if (choice >= 0 && choice < 5) settings.baud_divisor = kDivisors[choice];
}

// The menu order is the reverse of the stored values: the first entry stores 1, which the panel
// shows as (IBM), the second 0, shown as (QUADRAM).
void port_type_menu() {
    const int choice = run_menu(port_type_menu_def);
    if (choice == 0) settings.parallel_type = 1;
    if (choice == 1) settings.parallel_type = 0;
}

// Looks for the port before link_kind or the settings change, so after an error the old choice
// still stands. Choice 4, for example, asks serial_port_installed(1) and ends as port_index 4.
int select_port(int choice) {
    if (choice >= 0 && choice <= 2) {
        if (find_parallel_port(choice) != 1) {
            show_error(PortNotAvailable);
            return 0;
        }
        link_kind = kParallelLink;
        // port_index still names the old port here. Assigned first, it would be below 3 and the
        // lines of the serial port being left would not be lowered.
        if (settings.port_index >= 3) lower_serial_lines();
        settings.port_index = static_cast<int16_t>(choice);
        port_type_menu();
        return 1;
    }
    if (choice < 3 || choice > 5) return 0;
    if (!serial_port_installed(choice - 3)) {
        show_error(PortNotAvailable);
        return 0;
    }
    if (settings.port_index >= 3) lower_serial_lines();
    find_serial_port(choice - 3);
    link_kind = kSerialLink;
    settings.port_index = static_cast<int16_t>(choice);
    speed_menu();
    lower_serial_lines();
    // Comes after the speed menu, so that the divisor just chosen is already stored; after Esc the
    // earlier one still is.
    set_up_serial_port();
    return 1;
}

// The check for marked files comes before the switch changes, so a refusal leaves the switch, the
// list and its marks alone.
void toggle_send_options() {
    if (count_marked() > 0) {
        show_error(UnmarkFirst);
        return;
    }
    toggle(settings.send_options_on);
    scan_directory();  // the search attributes depend on the switch
    // Sorting has to follow the scan, which fills the list; with a negative sort_key the list
    // stays in the order of the scan.
    if (sort_key >= 0) sort_file_list(sort_key);
    draw_send_option_rows();
}

}  // namespace td
