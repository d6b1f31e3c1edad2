/*
 * Turns the leading "-" arguments into settings. apply_switches hands each argument to
 * apply_switch_argument, which walks its letters, so "-CFA" sets three switches at once and a
 * later switch overrides an earlier one for the same field. Some letters take the characters after
 * them as their value, and the port letters also choose link_kind. The macro name goes to the
 * caller's StartMacro, not to the settings.
 */
#include "shell/command_line.h"

#include <cctype>
#include <cstring>

#include "link/ports.h"
#include "state/settings.h"

namespace td {

namespace {

// Kept apart from settings.display_language, whose value alone cannot tell a language asked for
// from one already set.
bool language_given = false;

// The whole text must match: "38.4" gives 3, while "38400", an empty text or any other gives 1.
int16_t divisor_for_speed(const char* text) {
    struct Speed {
        const char* text;
        int16_t divisor;
    };
    static const Speed kSpeeds[] = {{"56", 2}, {"56.0", 2}, {"38", 3}, {"38.4", 3},
                                    {"19", 6}, {"19.2", 6}, {"9", 12}, {"9.6", 12}};
    for (const Speed& s : kSpeeds) {
        if (std::strcmp(text, s.text) == 0) return s.divisor;
    }
    return 1;
}

void apply_switch_argument(const char* arg, StartMacro* start_macro) {
    for (size_t i = 1; arg[i] != 0; ++i) {
        // toupper is undefined for negative values, which a plain char above 7Fh can have, hence
        // the cast.
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[i])));
        switch (c) {
            case '!':
                // The rest of the argument is the name, its case kept, so no switch can follow.
                // strncpy adds no zero after 64 characters; the next line does. `given` is only
                // ever set to true here, so the caller must clear it beforehand.
                std::strncpy(start_macro->name, arg + i + 1, 64);
                start_macro->name[64] = 0;
                start_macro->given = true;
                return;
            case '0':
            case '1':
            case '2':
            case '3':
                settings.display_language = static_cast<int16_t>(c - '0');
                language_given = true;
                break;
            case 'A':
                settings.auto_receive = 1;
                break;
            case 'C':
                settings.color_display = 1;
                break;
            case 'D':
                settings.skip_duplicates = 1;
                break;
            case 'F':
                settings.fast_video = 1;
                break;
            case 'H':
                settings.hidden_mask = kHiddenOn;
                break;
            case 'M':
                settings.modified_only = 1;
                break;
            case 'O':
                settings.send_options_on = 1;
                break;
            case 'R':
                settings.same_name_directory = 1;
                break;
            case 'T':
                settings.macro_trace = 1;
                break;
            case 'U':
                settings.reset_archive = 1;
                break;
            case 'V':
                // Takes the rest of the argument as the speed: "-V38" passes "38" and sets 3.
                settings.baud_divisor = divisor_for_speed(arg + i + 1);
                return;
            case 'P': {
                const char digit = arg[i + 1];
                // Stops at the end of the text; stepping on would carry the loop past the closing
                // zero.
                if (digit == 0) return;
                ++i;  // the character after "P" is consumed in every case
                if (digit >= '1' && digit <= '3') {
                    // The port named is the port used, installed or not: a link on a port
                    // that is not there says so (the panel's port line, the transfers).
                    find_parallel_port(digit - '1');
                    link_kind = kParallelLink;
                    settings.port_index = static_cast<int16_t>(digit - '1');
                    const char type = arg[i + 1];
                    // "-P2Q" sets port_index 1 and type 0; any other letter, or none, sets type 1.
                    settings.parallel_type = (type == 'Q' || type == 'q') ? 0 : 1;
                    if (type == 0) return;
                    ++i;  // the type letter is not read as a switch
                }
                break;
            }
            case 'S': {
                const char digit = arg[i + 1];
                if (digit == 0) return;
                ++i;
                if (digit >= '1' && digit <= '3') {
                    find_serial_port(digit - '1');
                    link_kind = kSerialLink;
                    // Serial ports come after the three parallel ones: "-S1" gives 3 and "-S3"
                    // gives 5.
                    settings.port_index = static_cast<int16_t>(digit - '1' + 3);
                }
                break;
            }
            default:
                break;  // letters without a meaning are ignored
        }
    }
}

}  // namespace

void apply_switches(int count, const char* const* args, StartMacro* start_macro) {
    language_given = false;
    for (int a = 0; a < count; ++a) {
        // args[0] is already taken as a switch, so a program name passed there would end the
        // processing at once.
        if (args[a][0] != '-') return;
        apply_switch_argument(args[a], start_macro);
    }
}

bool language_switch_given() {
    return language_given;
}

}  // namespace td
