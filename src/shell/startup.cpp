#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dos/dos.h"
#include "doscmd/dos_command.h"
#include "files/file_list.h"
#include "files/filters.h"
#include "keys/keys.h"
#include "keys/macro.h"
#include "link/ports.h"
#include "pc/batch_host.h"
#include "pc/bios_ports.h"
#include "pc/host.h"
#include "pc/program_file.h"
#include "pc/video_memory.h"
#include "screen/boxes.h"
#include "screen/error_line.h"
#include "screen/video.h"
#include "shell/command_line.h"
#include "shell/line_test.h"
#include "shell/macro_menu.h"
#include "shell/main_menu.h"
#include "shell/save_settings.h"
#include "shell/shell_texts.h"
#include "shell/wiring.h"
#include "state/current_path.h"
#include "state/language.h"
#include "state/settings.h"
#include "frontend/batch.h"
#include "transfer/extension.h"
#include "transfer/link_control.h"
#include "transfer/receive.h"
#include "frontend/trace.h"

namespace td {

namespace {

// The version the main menu's title shows, and the manual page's footer.
constexpr const char* kTdVersion = "4.10";
// The exit status of a run that cannot begin (as a batch transfer's, td --help lists them).
constexpr int kCannotStartStatus = 18;

int mode_at_start = 3;

void draw_notice_box() {
    draw_box(5, 1, 20, 40, attribute_of(AttributeRole::Frame));
    for (int i = 0; i < kNoticeLineCount; ++i) {
        put_text(6 + i, 3, message_text(kNoticeLines[i]), AttributeRole::Normal);
    }
    put_text(16, 11, kMakerLine1, AttributeRole::Normal);
    put_text(17, 6, kMakerLine2, AttributeRole::Normal);
    put_text(18, 6, kMakerLine3, AttributeRole::Normal);
    put_text(19, 11, kMakerLine4, AttributeRole::Normal);
}

[[noreturn]] void finish_exit() {
    cursor_underline();
    clear_screen(0x07);
    put_text(1, 1, message_text(kFarewell), AttributeRole::Title);
    set_cursor(3, 1);
    if (link_kind == kSerialLink) lower_serial_lines();
    host_final_screen();
    // The terminal is given back first, so the farewell line stays printed in the shell; the
    // video mode found at start-up is then set again.
    host_stop();
    bios_set_video_mode(mode_at_start);
    ports_stop();
    std::exit(host_exit_status());
}

// The confirmed exit; also what SIGTERM, SIGHUP, a used-up headless key file and a failed
// headless run (a wait: that timed out, with its own exit status) lead to.
void confirmed_exit() {
    // Ended in the middle of a receive (a signal): no cut-off file is left as if complete.
    discard_partial_receive();
    if (macro.recording) macro_save(false);
    finish_exit();
}

// The port in use is not there: why, on standard error (a device that could not be used has
// told its reason already).
void tell_absent_port() {
    const bool serial = link_kind == kSerialLink;
    const int n = serial ? settings.port_index - 3 : settings.port_index;
    const char* kind = serial ? "COM" : "LPT";
    if (n < 0 || n > 2) {
        std::fprintf(stderr, "td: the saved port setting %d names no port (-S1..-S3, -P1..-P3)\n",
                     settings.port_index);
    } else if (!port_has_device(serial, n)) {
        std::fprintf(stderr, "td: %s%d is absent: it has no device (--%s%d=DEV gives it one)\n",
                     kind, n + 1, serial ? "com" : "lpt", n + 1);
    }
}

void print_usage() {
    std::printf(
        "usage: td [options] [switches]\n"
        "options (the machine under td):\n"
        "  --drive=D:DIR         add drive D: for the host directory DIR (C: is the start "
        "directory)\n"
        "  --com1=DEV .. --com3=DEV, --lpt1=DEV .. --lpt3=DEV\n"
        "                        DEV: cable:NAME, /dev/ttyS0, /dev/parport0, tcp:HOST:PORT,\n"
        "                        listen:PORT (on 127.0.0.1), listen:ADDR:PORT (on ADDR,\n"
        "                        0.0.0.0 for every interface) or none\n"
        "                        (default --com1=cable:com1 --lpt1=cable:lpt1)\n"
        "  --link-timeout=SECONDS  give up a byte or block after this long without a line\n"
        "                        change from the other side (default 30)\n"
        "  --lock-dir=DIR        serial ports' lock files go to DIR (default /var/lock)\n"
        "  --sys-dir=DIR         the system's device attributes are in DIR (default /sys)\n"
        "  --cable-unthrottled   virtual cables run as fast as they can (no serial timing)\n"
        "  --cable-errors=RATE[:SEED]  virtual cables (serial and parallel) flip bits at this\n"
        "                        rate per byte (0 to 1), from SEED, for tests\n"
        "  --keys=FILE --screen=FILE [--attrs=FILE] [--mono]   run headless\n"
        "  --trace=FILE          write every code, record and block of the link to FILE\n"
        "  --line-test           show the lines of the port live, to check a cable\n"
        "  --plain               no real names, CRC-32 checks, resume, compression or\n"
        "                        short serial blocks with another td: transfer exactly as\n"
        "                        with any other peer\n"
        "switches:\n"
        "  -0..-3 language, -A auto receive, -C colour, -D skip duplicates, -F fast video,\n"
        "  -H hidden files, -M modified only, -O send options on, -P1..-P3[Q] parallel port,\n"
        "  -R same-name directory, -S1..-S3 serial port, -T macro trace, -U update archive,\n"
        "  -V56|38|19|9 serial speed, '-!NAME' play macro NAME at start (quoted in bash)\n"
        "from scripts: td --send [options] [switches] FILE|DIR...  td --receive[=DIR] ...\n"
        "  --wait=SECONDS        give up when the other side has not answered by then\n"
        "  --quiet, --verbose    errors only; or every file as it begins too\n"
        "  --duplicates=skip|replace  a file the receiver has already (-D: skip)\n"
        "  --same-name-dir=on|off     send each file's directory first (-R)\n"
        "  --modified-only=on|off     only files whose archive bit is set (-M)\n"
        "  --update-archive=on|off    clear the archive bit of each file sent (-U)\n"
        "  --hidden=on|off            hidden and system files too (-H)\n"
        "  --wildcard=PATTERN         only the files the DOS pattern takes (*.TXT)\n"
        "  --date=RELATION:DATE       only files dated after, before, from, until, not or on\n"
        "                        DATE (MM-DD-YYYY or YYYY-MM-DD); each send filter turns -O on\n"
        "  --no-saved-settings   the built-in settings, not the saved ones (switches apply)\n"
        "  exit status:\n"
        "%s"
        "The manual page tells the whole of it: man td\n",
        batch_exit_statuses(78, 4).c_str());
}

// Splits the arguments: options configure the machine, everything else is a DOS switch.
// Returns -1 to go on, or the exit status.
int take_options(int argc, char** argv, std::vector<const char*>& switches) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "--", 2) != 0) {
            switches.push_back(arg);
            continue;
        }
        if (std::strcmp(arg, "--help") == 0) {
            print_usage();
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("td %s\n", kTdVersion);
            return 0;
        }
        bool refused = false;
        if (host_option(arg) || dos_drive_option(arg) || ports_option(arg, &refused) ||
            batch_option(arg, &refused) || trace_option(arg) || line_test_option(arg) ||
            extension_option(arg))
            continue;
        if (refused) return 2;  // its reason is told
        std::fprintf(stderr, "td: unknown option %s (td --help lists them)\n", arg);
        return 2;
    }
    return -1;
}

}  // namespace

int td_main(int argc, char** argv) {
    wire_program();
    std::vector<const char*> switches;
    if (const int status = take_options(argc, argv, switches); status >= 0) return status;
    if (const int status = trace_start(); status != 0) return status;
    remember_running_program_file();
    if (dos_start() != 0) return 2;
    ports_start();  // an unusable port is absent, with its reason on standard error
    // The settings: the program file's own block, then what the user saved where that file
    // could not be written, then the switches.
    load_user_settings();
    if (batch_ignores_saved_settings()) settings = kDefaultSettings;
    if (settings.port_index >= 3) link_kind = kSerialLink;
    StartMacro start_macro{};
    apply_switches(static_cast<int>(switches.size()), switches.data(), &start_macro);
    apply_batch_settings();
    if (language_switch_given()) set_batch_language(settings.display_language);
    if (!link_port_installed()) {
        tell_absent_port();
        // The line test has nothing to show of a port that is not there.
        if (line_test_requested()) {
            ports_stop();
            std::fprintf(stderr, "td: cannot start\n");
            return kCannotStartStatus;
        }
    }
    // A batch transfer has no screen: its host types only the Esc of a stop signal.
    if (const int status = batch_requested() ? batch_host_start() : host_start(); status != 0) {
        ports_stop();
        return status;
    }
    set_exit_handler(confirmed_exit);

    // The command interpreter, and the Cargo Bay from the current drive and directory.
    if (const char* comspec = std::getenv("COMSPEC"); comspec != nullptr) {
        std::snprintf(interpreter_path, sizeof interpreter_path, "%.80s", comspec);
    }
    char directory[65] = "";
    const int drive = dos_current_drive();
    dos_current_directory(0, directory);
    std::snprintf(current_path, sizeof current_path, "%c:\\%.63s", 'A' + drive, directory);

    skip_retrace = settings.fast_video;
    video_init();
    mode_at_start = start_mode;
    clear_screen(0x07);
    set_cursor(1, 1);
    dos_change_directory(current_path);
    scan_directory();
    prepare_wildcard();
    set_display_language(settings.display_language);
    format_filter_date(filter_date_text);
    pack_filter_date();

    if (batch_requested()) return run_batch(static_cast<int>(switches.size()), switches.data());
    if (line_test_requested()) {
        run_line_test();
        confirmed_exit();
    }

    if (start_macro.given) {
        std::snprintf(macro_name, sizeof macro_name, "%s", start_macro.name);
        macro_play(false);
    } else {
        // A key typed ahead is taken away with the notice box, as the box's acknowledgement.
        if (key_waiting() && read_key() == kKeyExtended) read_key();
        draw_notice_box();
    }

    for (;;) {
        open_link();
        main_menu();
        if (confirm(message_text(kConfirmExit)) == 1) break;
    }
    confirmed_exit();
    return 0;
}

}  // namespace td
