// The send options' selection filters and their prompts.
#pragma once

#include <cstdint>

#include "files/file_list.h"

namespace td {

extern char filter_date_text[11];  // MM-DD-YYYY
extern uint16_t packed_filter_date;
// The pattern's parts, blank-padded, "*" expanded to "?".
extern char pattern_name[9];
extern char pattern_ext[4];
// The relation texts, indexed by the settings' date_relation.
extern const char* const relation_table[6];

void apply_send_filters(FileEntry& entry);
int date_relation_holds(FileEntry& entry);  // the date stage: may set the mark; gives the mark
int wildcard_matches(FileEntry& entry);     // the name stage: sets or clears the mark
void prepare_wildcard();
void format_filter_date(char* buffer);  // 11 bytes
void pack_filter_date();
// The derived values from the stored settings, as start-up computes them.
void prepare_send_filters();
void enter_wildcard();
void enter_filter_date();  // followed by the relation prompt
void enter_relation();
int find_relation(const char* text);  // index of the relation text, or -1

int days_in_month(int month, int year);
// Reads a date text at its fixed positions (MM-DD-YYYY): 0 with the date, or the ErrorCode of
// the first range check that fails (year, then month, then day).
int check_filter_date(const char* text, int* month, int* day, int* year);

}  // namespace td
