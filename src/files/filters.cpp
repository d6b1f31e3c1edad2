// The send options' filters: date relation, wildcard pattern and archive bit, and their prompts.
#include "files/filters.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "files/files_texts.h"
#include "screen/error_line.h"
#include "screen/line_editor.h"
#include "state/redraw.h"
#include "state/settings.h"

namespace td {

// Narrows a send to the files that pass a date comparison, a wildcard pattern and, on request, the
// archive test. The stored settings are first turned into derived globals, the packed date and the
// two blank-padded pattern parts, and the tests compare entries with those globals, so a changed
// setting has no effect until its prepare or pack step has run. The prompts keep that order:
// accept the text, store it in the settings, refresh the derived value, then request the redraw.
// The relation is the exception, read straight from the settings at each comparison.
char filter_date_text[11] = "01-01-1980";
// 01-01-1980 in DOS packing: years since 1980 times 512, plus month times 32, plus day, so 0 + 32
// + 1 = 33.
uint16_t packed_filter_date = 33;
char pattern_name[9] = "????????";
char pattern_ext[4] = "???";

const char* const relation_table[6] = {">", "<", ">=", "<=", "<>", "="};

namespace {

const int kDaysInMonth[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                 {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

bool leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The number at positions first..last (0-based) of the text, or -1 when a position holds no digit.
int read_digits(const char* text, size_t length, size_t first, size_t last) {
    // A one-digit month shifts the text: in "1-01-1980" positions 0..1 hold "1-", which gives -1.
    // The length is tested before the character is read, so a short text also ends in -1.
    int value = 0;
    for (size_t i = first; i <= last; ++i) {
        if (i >= length || text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Compares the blank-padded parts position by position; "?" in the pattern matches anything.
bool part_matches(const char* name, const char* pattern, int length) {
    for (int i = 0; i < length; ++i) {
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    }
    return true;
}

}  // namespace

int days_in_month(int month, int year) {
    // The month is used as an index unchecked and must be 1..12.
    return kDaysInMonth[leap_year(year) ? 1 : 0][month - 1];
}

int check_filter_date(const char* text, int* month, int* day, int* year) {
    const size_t n = std::strlen(text);
    const int m = read_digits(text, n, 0, 1);
    const int d = read_digits(text, n, 3, 4);
    const int y = read_digits(text, n, 6, 9);
    // A part that could not be read is -1 and fails the same range check as a wrong number. Year
    // and month must pass before the day is checked, because days_in_month needs both: 02-29-1995
    // fails as a day, 02-29-1996 passes. The outputs are written only on success.
    if (y < 1980 || y > 2099) return YearOutOfRange;
    if (m < 1 || m > 12) return MonthOutOfRange;
    if (d < 1 || d > days_in_month(m, y)) return DayOutOfRange;
    *month = m;
    *day = d;
    *year = y;
    return 0;
}

int date_relation_holds(FileEntry& entry) {
    // The packed form has the year in the highest bits, then month, then day, so comparing the
    // plain numbers compares the dates: 01-31-1980 is 63 and 02-01-1980 is 65.
    const uint16_t date = entry.date;
    const uint16_t filter = packed_filter_date;
    bool holds = false;
    switch (settings.date_relation) {
        case 0:
            holds = date > filter;
            break;
        case 1:
            holds = date < filter;
            break;
        case 2:
            holds = date >= filter;
            break;
        case 3:
            holds = date <= filter;
            break;
        case 4:
            holds = date != filter;
            break;
        case 5:
            holds = date == filter;
            break;
        default:
            break;
    }
    // The result is the mark, not the comparison: when the relation does not hold, the mark stays
    // as it was.
    if (holds) entry.mark = 1;
    return entry.mark;
}

int wildcard_matches(FileEntry& entry) {
    char base[9];
    char ext[4];
    split_name(entry.name, base, ext);
    entry.mark = part_matches(base, pattern_name, 8) && part_matches(ext, pattern_ext, 3) ? 1 : 0;
    return entry.mark;
}

void apply_send_filters(FileEntry& entry) {
    // System files, and all files while the options are off, keep the mark they came with.
    if (is_system_file(entry) != 0) return;
    if (settings.send_options_on == 0) return;
    if (date_relation_holds(entry) == 0) return;
    if (wildcard_matches(entry) == 0) return;
    // This overwrites the mark, so it comes last, for entries that have already passed date and
    // name.
    if (settings.modified_only != 0) entry.mark = entry.attribute >= kAttrArchive ? 1 : 0;
}

void prepare_wildcard() {
    char pattern[kPatternBytes];
    settings_pattern_text(pattern);
    split_name(pattern, pattern_name, pattern_ext);
    if (char* star = std::strchr(pattern_ext, '*'); star != nullptr) {
        std::memset(star, '?', static_cast<size_t>(pattern_ext + 3 - star));
    }
    if (char* star = std::strchr(pattern_name, '*'); star != nullptr) {
        std::memset(star, '?', static_cast<size_t>(pattern_name + 8 - star));
    }
}

void format_filter_date(char* buffer) {
    // The remainders hold the numbers to 2, 2 and 4 digits, which with two dashes and the
    // terminator fills the 11 bytes.
    format_text(buffer, 11, "%02d-%02d-%04d", settings.filter_month % 100,
                settings.filter_day % 100, settings.filter_year % 10000);
}

void pack_filter_date() {
    packed_filter_date =
        pack_dos_date(settings.filter_year, settings.filter_month, settings.filter_day);
}

// The index found is stored as date_relation and selects the case in date_relation_holds, so the
// table and that switch must keep the same order.
int find_relation(const char* text) {
    for (int i = 0; i < 6; ++i) {
        if (std::strcmp(text, relation_table[i]) == 0) return i;
    }
    return -1;
}

void enter_wildcard() {
    char text[kPatternBytes];
    settings_pattern_text(text);
    if (prompt_line(text, kPatternPrompt, 12, 1) != 1) return;
    // The copy brings no terminator, and a shorter pattern would otherwise keep the end of the
    // longer one before it.
    std::memset(settings.wildcard_pattern, 0, sizeof settings.wildcard_pattern);
    std::memcpy(settings.wildcard_pattern, text, std::strlen(text));
    prepare_wildcard();
    request_areas(kAreaSendOptionRows);
}

void enter_filter_date() {
    char text[11];
    format_filter_date(text);
    // A rejected text stays in the buffer for the next round of the prompt. Leaving the prompt
    // returns at once, with the settings unchanged and the relation not asked for.
    for (;;) {
        if (prompt_line(text, kDatePrompt, 10, 1) != 1) return;
        int month = 0;
        int day = 0;
        int year = 0;
        if (const int error = check_filter_date(text, &month, &day, &year); error != 0) {
            show_error(error);
            continue;
        }
        settings.filter_month = static_cast<int16_t>(month);
        settings.filter_day = static_cast<int16_t>(day);
        settings.filter_year = static_cast<int16_t>(year);
        format_text(filter_date_text, sizeof filter_date_text, "%s", text);
        pack_filter_date();
        request_areas(kAreaSendOptionRows);
        break;
    }
    enter_relation();
}

void enter_relation() {
    char text[3];
    const int current =
        settings.date_relation >= 0 && settings.date_relation < 6 ? settings.date_relation : 2;
    // A stored relation outside 0..5 is offered as entry 2, ">=". The longest relation texts have
    // two characters, which with the terminator fill the 3 bytes.
    format_text(text, sizeof text, "%s", relation_table[current]);
    for (;;) {
        if (prompt_line(text, kRelationPrompt, 2, 1) != 1) return;
        const int index = find_relation(text);
        if (index < 0) {
            show_error(InvalidDateRelation);
            continue;
        }
        settings.date_relation = static_cast<int16_t>(index);
        request_areas(kAreaSendOptionRows);
        return;
    }
}

void prepare_send_filters() {
    // Each step reads only the settings, so this can be run again whenever they have been replaced
    // as a whole.
    prepare_wildcard();
    format_filter_date(filter_date_text);
    pack_filter_date();
}

}  // namespace td
