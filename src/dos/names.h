// The 8.3 view of host names and DOS wildcard matching (pure functions, no files touched).
//
// DOS names are CP437 bytes; host names are UTF-8. A DOS name's bytes 80h-FFh (accented letters
// and the other characters of the code page) stand on the host as their Unicode characters, so
// "\x90T\x90.DOC" is the host file "ÉTÉ.DOC", and that host file shows as that DOS name again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace td {

// Whether `c` may stand in a DOS name part: the ASCII letters, digits and punctuation DOS takes
// (upper-cased letters; no dot, colon or backslash), 7Fh as FAT has it, and every byte 80h-FFh.
bool is_short_name_char(unsigned char c);
// Whether a DOS name (CP437 bytes), upper-cased, is a valid 8.3 name ("README.TXT", not
// ".PROFILE").
bool is_valid_short_name(std::string_view name);
// The host name of a DOS name: ASCII as it is, bytes 80h-FFh as the UTF-8 of their CP437
// characters.
std::string host_name_of(std::string_view dos_name);
// The DOS spelling of a host name whose characters all have a CP437 form (ASCII as it is, any
// other character as its byte 80h-FFh); none for a name with another character or not UTF-8.
std::optional<std::string> dos_spelling_of(std::string_view host_name);
// The alias a host name gets before clashes are counted: two characters of the name, four
// base-36 characters of its hash, "~", `digit`, and the extension's first three characters.
std::string short_alias(std::string_view host_name, int digit, uint32_t hash_bump = 0);
// The names DOS shows for one directory's host names: view[i] belongs to names[i]. Names whose
// DOS spelling is a valid 8.3 name show as it, upper-cased, and win; the others get aliases,
// bumped on a clash in byte order of the host names. No two results are equal, and the same
// names give the same view. It is short_view's (dos/short_view.h), as strings.
std::vector<std::string> short_name_view(const std::vector<std::string>& names);

// The 11-character blank-padded FCB form of a name or a pattern ("*" fills with "?").
std::string fcb_form(std::string_view name);
// Whether a DOS name matches a DOS pattern ("????????.???", "*.TXT", "A?C").
bool dos_pattern_match(std::string_view pattern, std::string_view name);

std::string upper_ascii(std::string_view text);
// DOS upper case of CP437 text: the ASCII letters, and the accented small letters whose capitals
// the code page has (ç ü é ä å æ ö ñ). Small letters without a capital stay as they are.
std::string upper_dos(std::string_view text);
// Whether two DOS names are equal in DOS upper case.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace td
