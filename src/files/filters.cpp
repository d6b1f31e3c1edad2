// Placeholder until the selection filters are built.
#include "files/filters.h"

#include <cstring>

namespace td {

char filter_date_text[11] = "01-01-1980";
uint16_t packed_filter_date = 33;

void apply_send_filters(FileEntry&) {}
void prepare_wildcard() {}
void format_filter_date(char* buffer) { std::strcpy(buffer, "01-01-1980"); }
void pack_filter_date() {}
void enter_wildcard() {}
void enter_filter_date() {}
void enter_relation() {}

}  // namespace td
