// The send options' selection filters and their prompts.
#pragma once

#include <cstdint>

#include "files/file_list.h"

namespace td {

extern char filter_date_text[11];  // MM-DD-YYYY
extern uint16_t packed_filter_date;

void apply_send_filters(FileEntry& entry);
void prepare_wildcard();
void format_filter_date(char* buffer);
void pack_filter_date();
void enter_wildcard();
void enter_filter_date();  // followed by the relation prompt
void enter_relation();

}  // namespace td
