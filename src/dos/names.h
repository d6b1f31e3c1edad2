// The 8.3 view of host names and DOS wildcard matching (pure functions, no files touched).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace td {

// Whether `c` may stand in a DOS name part (upper-cased letters; no dot, colon or backslash).
bool is_short_name_char(unsigned char c);
// Whether a host name, upper-cased, is a valid 8.3 name ("README.TXT", not ".PROFILE").
bool is_valid_short_name(std::string_view name);
// The alias a host name gets before clashes are counted: two characters of the name, four
// base-36 characters of its hash, "~", `digit`, and the extension's first three characters.
std::string short_alias(std::string_view host_name, int digit, uint32_t hash_bump = 0);
// The names DOS shows for one directory's host names: view[i] belongs to names[i]. Valid 8.3
// names are upper-cased and win; the others get aliases, bumped on a clash in byte order of
// the host names. No two results are equal, and the same names give the same view.
std::vector<std::string> short_name_view(const std::vector<std::string>& names);

// The 11-character blank-padded FCB form of a name or a pattern ("*" fills with "?").
std::string fcb_form(std::string_view name);
// Whether a DOS name matches a DOS pattern ("????????.???", "*.TXT", "A?C").
bool dos_pattern_match(std::string_view pattern, std::string_view name);

std::string upper_ascii(std::string_view text);
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace td
