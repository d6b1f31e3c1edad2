/*
 * Saves the current settings by patching them into the program file on disk. save_settings asks
 * for a name in a loop, program_file_host_path turns it into a host file, and save_settings_to
 * checks the markers there before it writes. The program_file calls form one session: open, read,
 * write, stamp, close, with close(true) ending a save and close(false) a refused one. Finding the
 * host directory moves the DOS drive and directory for a moment, then puts them back.
 */
#include "shell/save_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

// DOS packs the years since 1980, the month and the day: 9 * 512 + 11 * 32 + 23 = 4983, which is
// 0x1377.
static_assert(pack_dos_date(1989, 11, 23) == kSavedFileDate);

void default_program_file_name(char* out) {
    char path[81];
    std::snprintf(path, sizeof path, "%s", current_path);
    const size_t length = std::strlen(path);
    if (length > 0 && path[length - 1] == '\\') path[length - 1] = '\0';
    char name[96];
    std::snprintf(name, sizeof name, "%s\\TD.EXE", path);
    const size_t kept = std::min<size_t>(std::strlen(name), 64);
    std::memcpy(out, name, kept);
    out[kept] = '\0';
}

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// Raises only a to upper case, so b must be given in capitals. The last test makes a name that is
// merely longer or shorter unequal.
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
        const char letter = name[0] >= 'a' ? static_cast<char>(name[0] - 32) : name[0];
        drive = letter - 'A';
        start = 2;
    }
    if (!dos_drive_valid(drive)) return false;
    char saved_directory[64] = "";
    dos_current_directory(drive + 1, saved_directory);
    dos_select_drive(drive);

    bool ok = true;
    if (base > start) {
        // The directory part without its last separator, unless that is the root.
        char directory[81];
        size_t end = base;
        // C:\TD\TD.EXE has base 6 and gives C:\TD. C:\TD.EXE has base 3 and keeps its one
        // separator, since C: alone would not mean the root.
        if (end - start > 1 && name[end - 1] != ':') --end;
        std::snprintf(directory, sizeof directory, "%.*s", static_cast<int>(end), name);
        ok = dos_change_directory(directory) == 1;
    }
    ok = ok && dos_host_current_directory(out, size);

    char back[72];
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
    if (name[base] != '\0' && dos_get_attributes(name) >= 0) {
        char directory[4096];
        if (host_directory_of(name, base, directory, sizeof directory) &&
            find_host_entry(directory, name + base, out, size)) {
            return true;
        }
    }
    return upper_equal(name + base, "TD.EXE") && running_program_file(out, size);
}

int save_settings_to(const char* name) {
    char host_path[4096];
    if (!program_file_host_path(name, host_path, sizeof host_path) ||
        program_file_open(host_path) == 0) {
        return ProgramFileNotFound;
    }
    // Both markers must stand at the block's place before anything is written.
    const int64_t place = program_file_offset(&settings);
    // The sizes count the closing zero byte, so the markers are compared as 6 and 7 bytes.
    char first[6];
    char second[7];
    if (place < 0 || program_file_read(place, first, sizeof first) != sizeof first ||
        std::memcmp(first, "HERE:", sizeof first) != 0 ||
        program_file_read(place + kSecondMarkerOffset, second, sizeof second) != sizeof second ||
        std::memcmp(second, "HERE0:", sizeof second) != 0) {
        program_file_close(false);
        return WrongProgramVersion;
    }
    // The same offsets serve the file and the block in memory, so both need the same layout. Bytes
    // outside the two ranges stay as the file has them.
    const auto* block = reinterpret_cast<const uint8_t*>(&settings);
    program_file_write(place + kSettingsWordsOffset, block + kSettingsWordsOffset,
                       kSettingsWordsBytes);
    program_file_write(place + kPatternOffset, block + kPatternOffset, kPatternBytes);
    program_file_set_stamp(kSavedFileTime, kSavedFileDate);
    return program_file_close(true) == 1 ? 0 : DiskError;
}

void save_settings() {
    char name[65];
    default_program_file_name(name);
    // A wrong name or program version leads back to the prompt with the text still in name, ready
    // to be corrected.
    for (;;) {
        if (prompt_line(name, kProgramFileTitle, 64, 1) != 1) return;
        park_cursor();
        const int result = save_settings_to(name);
        if (result == 0) return;
        show_error(result);
        // A copy that could not be written is not a wrong name: asking again would not help.
        if (result == DiskError) return;
    }
}

}  // namespace td
