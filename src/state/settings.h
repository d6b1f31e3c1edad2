// The settings block: every user setting, in the persisted layout that the program file carries
// behind the "HERE:" marker. The in-memory record is that layout, byte for byte, so the settings
// writer can copy it into the program file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace td {

struct SettingsBlock {
    char first_marker[6];  // "HERE:" and NUL
    int16_t color_display;
    int16_t fast_video;
    int16_t baud_divisor;
    int16_t port_index;
    int16_t skip_duplicates;
    int16_t auto_receive;
    int16_t date_relation;
    int16_t filter_month;
    int16_t filter_day;
    int16_t filter_year;
    int16_t display_language;
    int16_t macro_trace;
    int16_t parallel_type;
    int16_t send_options_on;
    int16_t modified_only;
    int16_t reset_archive;
    int16_t hidden_mask;
    int16_t same_name_directory;
    char second_marker[7];  // "HERE0:" and NUL
    char wildcard_pattern[13];
};

static_assert(sizeof(SettingsBlock) == 62);
static_assert(offsetof(SettingsBlock, color_display) == 6);
static_assert(offsetof(SettingsBlock, same_name_directory) == 40);
static_assert(offsetof(SettingsBlock, second_marker) == 42);
static_assert(offsetof(SettingsBlock, wildcard_pattern) == 49);

inline constexpr int kSettingsWordsOffset = 6;
inline constexpr int kSettingsWordsBytes = 38;  // the 18 words and "HE" of the second marker
inline constexpr int kSecondMarkerOffset = 42;
inline constexpr int kPatternOffset = 49;
inline constexpr int kPatternBytes = 13;

// Values of hidden_mask: the DOS search attributes of the directory scan.
inline constexpr int16_t kHiddenOn = 22;   // 16h: directories, hidden and system files
inline constexpr int16_t kHiddenOff = 16;  // 10h: directories only besides normal files

// The one settings record, an initialised object of the program file.
extern SettingsBlock settings;

// The settings as built into the program file.
extern const SettingsBlock kDefaultSettings;

// The wildcard pattern of `settings` as a text of at most 12 characters, also when a program file
// carries the field without its NUL.
void settings_pattern_text(char (&out)[kPatternBytes]);

// Puts the built-in defaults back into `settings` (tests).
void reset_settings();

}  // namespace td
