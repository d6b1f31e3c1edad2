// Placeholder until the selection filters are built.
#include "files/filters.h"

#include <cstdio>

#include "shell/settings.h"

namespace td {

char filter_date_text[11] = "01-01-1980";
uint16_t packed_filter_date = 33;

void apply_send_filters(FileEntry&) {}
void prepare_wildcard() {}
void format_filter_date(char* buffer) {
    std::snprintf(buffer, 11, "%02d-%02d-%04d", settings.filter_month % 100,
                  settings.filter_day % 100, settings.filter_year % 10000);
}
void pack_filter_date() {}
void enter_wildcard() {}
void enter_filter_date() {}
void enter_relation() {}

}  // namespace td
