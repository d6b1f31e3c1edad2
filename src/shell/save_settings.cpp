/*
 * Moves the settings between memory, the program file on disk and a name=value text file of the
 * user. A save asks for a DOS name, turns it into a host path, checks two markers at the block's
 * place and patches the settings there. When the file is the running program's own and cannot be
 * opened, the settings go to the user's text file instead. That text is written and read back
 * through one field table, so both directions use the same names. At start, load_user_settings
 * lays each accepted line over what settings already holds.
 */
#include "shell/save_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "pc/program_file.h"
#include "screen/error_line.h"
#include "screen/line_editor.h"
#include "screen/video.h"
#include "state/current_path.h"
#include "state/settings.h"

namespace td {

const MessageRow kProgramFileTitle = {{
    "Enter─Location─of─TD.EXE──(Drive─and─Directory)"_cp,
    nullptr,
    "Entrez─l'Emplacement─du─TD.EXE──(Lecteur─et─Répertoire)"_cp,
    "Position-von-TD.EXE-angeben-(Laufwerk-Verzeichnis)"_cp,
}};

const MessageRow kSavedForUserNote = {{
    "Flight Plan Saved in"_cp,
    "Options Saved in"_cp,
    "Options Enregistrées dans"_cp,
    "Optionen gespeichert in"_cp,
}};

// DOS packs a date as (year - 1980) * 512 + month * 32 + day: 9 * 512 + 11 * 32 + 23 = 4983 =
// 0x1377.
static_assert(pack_dos_date(1989, 11, 23) == kSavedFileDate);

void default_program_file_name(char* out) {
    char path[81];
    std::snprintf(path, sizeof path, "%s", current_path);
    const size_t length = std::strlen(path);
    // Only a root such as "C:\" is expected to end this way; without the cut the name would become
    // "C:\\TD.EXE" with two backslashes.
    if (length > 0 && path[length - 1] == '\\') path[length - 1] = '\0';
    char name[96];
    std::snprintf(name, sizeof name, "%s\\TD.EXE", path);
    // 64 characters and the terminator fill the 65 bytes of out, and 64 is also the length that
    // save_settings gives the prompt.
    const size_t kept = std::min<size_t>(std::strlen(name), 64);
    std::memcpy(out, name, kept);
    out[kept] = '\0';
}

namespace {

// The colon counts too, so "C:TD.EXE" splits into "C:" and "TD.EXE".
bool is_separator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// Folds only a, so b must be given in upper case. The last comparison is true only when both
// strings end together, which keeps "TD.EX" from matching "TD.EXE".
bool upper_equal(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char ua = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
        if (ua != *b) return false;
    }
    return *a == *b;
}

// The host directory behind the directory part of a DOS name, found by visiting it; the current
// drive and the current directory of the visited drive are put back afterwards.
bool host_directory_of(const char* name, size_t base, char* out, size_t size) {
    const int saved_drive = dos_current_drive();
    int drive = saved_drive;
    size_t start = 0;
    if (base >= 2 && name[1] == ':') {
        // Drives count from 0 for A: "c:" becomes 'C' and then 2.
        const char letter = name[0] >= 'a' ? static_cast<char>(name[0] - 32) : name[0];
        drive = letter - 'A';
        start = 2;
    }
    if (!dos_drive_valid(drive)) return false;
    char saved_directory[64] = "";
    // Numbered from 1 here, since 0 means the current drive. The directory is read before any
    // change, as it is needed for the way back.
    dos_current_directory(drive + 1, saved_directory);
    dos_select_drive(drive);

    bool ok = true;
    if (base > start) {
        // The directory part without its last separator, unless that is the root.
        char directory[81];
        size_t end = base;
        // "C:\TOOLS\TD.EXE" has base 9 and gives "C:\TOOLS", while "C:\TD.EXE" has base 3 and
        // keeps "C:\", because "C:" alone would not mean the root. "C:TD.EXE" has base equal to
        // start and skips this block, so the drive's current directory is used.
        if (end - start > 1 && name[end - 1] != ':') --end;
        std::snprintf(directory, sizeof directory, "%.*s", static_cast<int>(end), name);
        ok = dos_change_directory(directory) == 1;
    }
    ok = ok && dos_host_current_directory(out, size);

    char back[72];
    // This runs after a failed change as well, so no path past the drive check leaves the DOS
    // state moved. The saved directory has no leading backslash, hence the one in the format.
    std::snprintf(back, sizeof back, "%c:\\%s", 'A' + drive, saved_directory);
    dos_change_directory(back);
    dos_select_drive(saved_drive);
    return ok;
}

}  // namespace

bool program_file_host_path(const char* name, char* out, size_t size) {
    size_t base = 0;
    for (size_t i = 0; name[i] != '\0'; ++i) {
        if (is_separator(name[i])) base = i + 1;
    }
    // A name ending in a separator has an empty last part: it fails this test and the TD.EXE
    // comparison below, so the result is false.
    if (name[base] != '\0' && dos_get_attributes(name) >= 0) {
        char directory[4096];
        if (host_directory_of(name, base, directory, sizeof directory) &&
            find_host_entry(directory, name + base, out, size)) {
            return true;
        }
    }
    return upper_equal(name + base, "TD.EXE") && running_program_file(out, size);
}

namespace {

// One word of the settings block in the user's settings file: its name there and the values it
// may hold (from `low` to `high`, or only those of `only` where that is given).
struct Field {
    const char* name;
    // A pointer to member lets the same table read a word for user_settings_text and store one for
    // apply_user_settings_text.
    int16_t SettingsBlock::*word;
    int low;
    int high;
    const int* only = nullptr;
    int only_count = 0;
};

constexpr int kDivisors[] = {1, 2, 3, 6, 12};
constexpr int kHiddenMasks[] = {kHiddenOff, kHiddenOn};
constexpr const char* kPatternName = "wildcard_pattern";

// The order here is the order of the lines written, and the names are the keys of files already
// saved: after a rename, old lines are refused as unknown. A word missing from the table is
// neither written to the user's file nor taken from it. The pattern is text and is handled
// separately.
const Field kFields[] = {
    {"color_display", &SettingsBlock::color_display, 0, 1},
    {"fast_video", &SettingsBlock::fast_video, 0, 1},
    {"baud_divisor", &SettingsBlock::baud_divisor, 1, 12, kDivisors, 5},
    {"port_index", &SettingsBlock::port_index, 0, 5},
    {"skip_duplicates", &SettingsBlock::skip_duplicates, 0, 1},
    {"auto_receive", &SettingsBlock::auto_receive, 0, 1},
    {"date_relation", &SettingsBlock::date_relation, 0, 5},
    {"filter_month", &SettingsBlock::filter_month, 1, 12},
    {"filter_day", &SettingsBlock::filter_day, 1, 31},
    {"filter_year", &SettingsBlock::filter_year, 1980, 2099},
    {"display_language", &SettingsBlock::display_language, 0, 3},
    {"macro_trace", &SettingsBlock::macro_trace, 0, 1},
    {"parallel_type", &SettingsBlock::parallel_type, 0, 1},
    {"send_options_on", &SettingsBlock::send_options_on, 0, 1},
    {"modified_only", &SettingsBlock::modified_only, 0, 1},
    {"reset_archive", &SettingsBlock::reset_archive, 0, 1},
    {"hidden_mask", &SettingsBlock::hidden_mask, 16, 22, kHiddenMasks, 2},
    {"same_name_directory", &SettingsBlock::same_name_directory, 0, 1},
};

// Takes a long so that the range is checked before the value is narrowed to 16 bits. A
// baud_divisor of 4 lies within 1 to 12 but is refused, as kDivisors does not list it.
bool holds(const Field& field, long value) {
    if (value < field.low || value > field.high) return false;
    if (field.only == nullptr) return true;
    return std::find(field.only, field.only + field.only_count, value) != field.only + field.only_count;
}

std::string trimmed(const std::string& text) {
    // Including the carriage return lets a file with CR LF line ends be read like any other.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A value of `field` from its text, or false.
bool parse_word(const Field& field, const std::string& text, int16_t& out) {
    // Six characters are enough for any 16-bit value ("-32768") and too few to overflow strtol.
    if (text.empty() || text.size() > 6) return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Text left after the digits, as in "12x", refuses the whole value; out is written only on
    // success.
    if (*end != '\0' || !holds(field, value)) return false;
    out = static_cast<int16_t>(value);
    return true;
}

// The pattern as the wildcard prompt keeps it: at most 12 characters, upper case, no blanks.
bool parse_pattern(const std::string& text, char (&out)[kPatternBytes]) {
    if (text.size() > kPatternBytes - 1) return false;
    // Zeroing the whole array supplies the terminator and leaves no stray bytes behind a short
    // pattern, since the caller copies all kPatternBytes. An empty text is accepted and clears the
    // pattern.
    std::memset(out, 0, sizeof out);
    for (size_t i = 0; i < text.size(); ++i) {
        // As unsigned, bytes from 0x80 up compare above a blank instead of as negative numbers, so
        // they are kept.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c == 0x7F) return false;
        out[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return true;
}

// Whether a user's settings file is there, and if so puts the settings into it.
int keep_user_settings_file() {
    std::string text;
    std::string error;
    // A failed read without an error text means that there is no file, and none is created. In the
    // other cases the file is written anew from the current settings.
    if (!read_user_settings(text, error) && error.empty()) return 0;
    return write_user_settings(user_settings_text(), error) ? 0 : DiskError;
}

}  // namespace

std::string user_settings_text() {
    std::string text =
        "# td settings, saved by Options > Update where the td program file could not be\n"
        "# written, and by every save once it is here; read at start after the settings\n"
        "# inside the program file. One name=value a line.\n";
    for (const Field& field : kFields) {
        text += field.name;
        text += '=';
        text += std::to_string(settings.*field.word);
        text += '\n';
    }
    char pattern[kPatternBytes];
    settings_pattern_text(pattern);
    // An empty pattern gives "wildcard_pattern=", which parse_pattern takes back as empty.
    text += std::string(kPatternName) + "=" + pattern + "\n";
    return text;
}

void apply_user_settings_text(const std::string& text, std::string& complaints) {
    int number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(at, end - at));
        // Moved on before any continue, so skipped lines cannot hold the loop; a last line without
        // a newline puts it past the end.
        at = end + 1;
        // Blank and comment lines count too, so the number in a complaint is the line's place in
        // the file.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        const std::string name = trimmed(line.substr(0, equals));
        const std::string value = equals == std::string::npos ? "" : trimmed(line.substr(equals + 1));
        const Field* field = nullptr;
        for (const Field& f : kFields) {
            if (name == f.name) field = &f;
        }
        const std::string where = std::to_string(number) + ": ";
        // Past this test a null field can only mean the pattern. Lines apply in order, so when a
        // name is repeated the last accepted value stands.
        if (equals == std::string::npos || (field == nullptr && name != kPatternName)) {
            complaints += where + "not a td setting: " + line + "\n";
            continue;
        }
        bool taken = false;
        if (field != nullptr) {
            int16_t word = 0;
            taken = parse_word(*field, value, word);
            if (taken) settings.*field->word = word;
        } else {
            char pattern[kPatternBytes];
            taken = parse_pattern(value, pattern);
            if (taken) std::memcpy(settings.wildcard_pattern, pattern, sizeof pattern);
        }
        if (!taken) complaints += where + name + " cannot be " + value + "\n";
    }
}

void load_user_settings() {
    std::string text;
    std::string error;
    if (!read_user_settings(text, error)) {
        // No file at all is the ordinary case and stays silent.
        if (!error.empty()) std::fprintf(stderr, "td: %s\n", error.c_str());
        return;
    }
    std::string complaints;
    apply_user_settings_text(text, complaints);
    const std::string path = user_settings_path();
    for (size_t at = 0; at < complaints.size();) {
        // Each complaint ends in a newline, so the search always finds one. "3: baud_divisor
        // cannot be 4" is printed with the file's path before it and "(left as it was)" after it.
        const size_t end = complaints.find('\n', at);
        std::fprintf(stderr, "td: %s:%s (left as it was)\n", path.c_str(),
                     complaints.substr(at, end - at).c_str());
        at = end + 1;
    }
}

int save_settings_to(const char* name) {
    char host_path[4096];
    if (!program_file_host_path(name, host_path, sizeof host_path)) return ProgramFileNotFound;
    if (program_file_open(host_path) == 0) {
        // The running td where the user cannot write it (installed for all users): its next
        // start reads the user's settings file after its own block.
        if (!is_running_program_file(host_path)) return ProgramFileNotFound;
        std::string error;
        if (write_user_settings(user_settings_text(), error)) return kSavedForUser;
        // An empty path means that the user's file has no place to go, so the program file is the
        // thing to report; with a path, it was the write that failed.
        return user_settings_path().empty() ? ProgramFileNotFound : DiskError;
    }
    // Both markers must stand at the block's place before anything is written.
    const int64_t place = program_file_offset(&settings);
    char first[6];
    char second[7];
    // The sizes include the terminators: 6 bytes for "HERE:" and 7 for "HERE0:". A short read
    // counts as a mismatch.
    if (place < 0 || program_file_read(place, first, sizeof first) != sizeof first ||
        std::memcmp(first, "HERE:", sizeof first) != 0 ||
        program_file_read(place + kSecondMarkerOffset, second, sizeof second) != sizeof second ||
        std::memcmp(second, "HERE0:", sizeof second) != 0) {
        program_file_close(false);
        return WrongProgramVersion;
    }
    const auto* block = reinterpret_cast<const uint8_t*>(&settings);
    // The same offset serves the block in memory and its place in the file, so the two must share
    // one layout.
    program_file_write(place + kSettingsWordsOffset, block + kSettingsWordsOffset,
                       kSettingsWordsBytes);
    program_file_write(place + kPatternOffset, block + kPatternOffset, kPatternBytes);
    program_file_set_stamp(kSavedFileTime, kSavedFileDate);
    if (program_file_close(true) != 1) return DiskError;
    // A DiskError from here means that the program file is already saved and only the user's file
    // could not be written.
    return keep_user_settings_file();
}

void save_settings() {
    char name[65];
    // Filled once, before the loop, so after an error the prompt comes back with the name last
    // entered. A wrong name or version asks again; leaving the prompt saves nothing.
    default_program_file_name(name);
    for (;;) {
        if (prompt_line(name, kProgramFileTitle, 64, 1) != 1) return;
        park_cursor();
        const int result = save_settings_to(name);
        if (result == 0) return;
        if (result == kSavedForUser) {
            show_note((std::string(message_text(kSavedForUserNote)) + " " + user_settings_path())
                          .c_str());
            return;
        }
        show_error(result);
        // A copy that could not be written is not a wrong name: asking again would not help.
        if (result == DiskError) return;
    }
}

}  // namespace td
