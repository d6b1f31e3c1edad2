#include "state/settings.h"

namespace td {

#define TD_DEFAULT_SETTINGS                                                                       \
    {                                                                                             \
        "HERE:", /*color_display*/ 1, /*fast_video*/ 1, /*baud_divisor*/ 1, /*port_index*/ 0,     \
            /*skip_duplicates*/ 0, /*auto_receive*/ 1, /*date_relation*/ 2, /*filter_month*/ 1,   \
            /*filter_day*/ 1, /*filter_year*/ 1980, /*display_language*/ 1, /*macro_trace*/ 0,    \
            /*parallel_type*/ 1, /*send_options_on*/ 0, /*modified_only*/ 1, /*reset_archive*/ 1, \
            /*hidden_mask*/ kHiddenOn, /*same_name_directory*/ 1, "HERE0:", "*.*"                 \
    }

// Kept in the initialised data of the program file; the settings writer patches it there.
__attribute__((used)) SettingsBlock settings = TD_DEFAULT_SETTINGS;

const SettingsBlock kDefaultSettings = TD_DEFAULT_SETTINGS;

#undef TD_DEFAULT_SETTINGS

void settings_pattern_text(char (&out)[kPatternBytes]) {
    int i = 0;
    for (; i < kPatternBytes - 1 && settings.wildcard_pattern[i] != 0; ++i)
        out[i] = settings.wildcard_pattern[i];
    out[i] = 0;
}

void reset_settings() {
    settings = kDefaultSettings;
}

}  // namespace td
