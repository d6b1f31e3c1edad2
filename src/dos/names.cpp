// 8.3 names: the view of host names that DOS callers see, and wildcard matching.
#include "dos/names.h"

#include "pc/cp437.h"
#include "pc/render.h"

namespace td {

namespace {

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// DOS upper case of one CP437 byte: the small letters with a capital in the code page.
char upper_dos_char(char c) {
    switch (static_cast<unsigned char>(c)) {
        case 0x87:  // ç
            return '\x80';
        case 0x81:  // ü
            return '\x9A';
        case 0x82:  // é
            return '\x90';
        case 0x84:  // ä
            return '\x8E';
        case 0x86:  // å
            return '\x8F';
        case 0x91:  // æ
            return '\x92';
        case 0x94:  // ö
            return '\x99';
        case 0xA4:  // ñ
            return '\xA5';
        default:
            return upper(c);
    }
}

// The ASCII characters of DOS names: an alias is made of these only.
bool is_ascii_name_char(unsigned char c) {
    return c < 0x80 && is_short_name_char(c);
}

// 32-bit FNV-1a; the multiplication wraps modulo 2^32, as the hash intends.
uint32_t fnv1a(std::string_view text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// The number of values four base-36 digits can hold, 1679616.
constexpr uint32_t kHashRange = 36u * 36u * 36u * 36u;

}  // namespace

bool is_short_name_char(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    return c == 0x21 || (c >= 0x23 && c <= 0x29) || c == 0x2D || (c >= 0x30 && c <= 0x39) ||
           (c >= 0x40 && c <= 0x5A) || (c >= 0x5E && c <= 0x60) || c == 0x7B || c == 0x7D ||
           c == 0x7E || c == 0x7F || c >= 0x80;
}

std::string host_name_of(std::string_view dos_name) {
    std::string out;
    for (const unsigned char c : dos_name) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            append_utf8(out, kCp437ToUnicode[c]);
        }
    }
    return out;
}

// The reverse of host_name_of: UTF-8 to CP437 bytes, or nullopt when the text is malformed or has
// a character the code page lacks.
std::optional<std::string> dos_spelling_of(std::string_view host_name) {
    std::string out;
    std::size_t i = 0;
    while (i < host_name.size()) {
        const std::size_t start = i;
        // decode_utf8 moves `i` past the character, which is what advances the loop.
        const char32_t c = decode_utf8(host_name.data(), host_name.size(), i);
        // Only the one shortest encoding of a character counts: no other bytes read as a name.
        std::string again;
        append_utf8(again, c);
        if (c == 0xFFFD || host_name.substr(start, i - start) != again) return std::nullopt;
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        const int b = unicode_to_cp437(c);
        // A character outside ASCII must land in the upper half, or it would read back as a
        // different, ASCII one.
        if (b < 0x80) return std::nullopt;
        out += static_cast<char>(b);
    }
    return out;
}

bool is_valid_short_name(std::string_view name) {
    // The split is at the first dot; a second one falls into the extension, where
    // is_short_name_char refuses it, so "A.B.C" is not valid.
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string_view::npos && ext.empty()) return false;  // "NAME." is not "NAME"
    for (unsigned char c : base)
        if (!is_short_name_char(c)) return false;
    for (unsigned char c : ext)
        if (!is_short_name_char(c)) return false;
    return true;
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = upper(c);
    return out;
}

std::string upper_dos(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = upper_dos_char(c);
    return out;
}

// Compares CP437 bytes with the DOS capitals, so accented letters that have a capital match it
// too.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper_dos_char(a[i]) != upper_dos_char(b[i])) return false;
    return true;
}

// Builds two letters, four hash digits, '~' and one digit, which fill the eight places of the
// base, then up to three extension characters. "my long file.text" with digit 1 becomes MY, four
// digits, ~1.TEX. `digit` must be 0 to 9 to stay one character; changing it or `hash_bump` gives
// another alias for the same name.
std::string short_alias(std::string_view host_name, int digit, uint32_t hash_bump) {
    std::string_view stem = host_name;
    // Leading dots are dropped so that ".profile" gives a base of "profile" rather than an empty
    // base with an extension.
    while (!stem.empty() && stem.front() == '.')
        stem.remove_prefix(1);
    size_t dot = stem.rfind('.');
    std::string_view base = dot == std::string_view::npos ? stem : stem.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : stem.substr(dot + 1);

    std::string out;
    for (unsigned char c : base) {
        if (out.size() == 2) break;
        if (is_ascii_name_char(c)) out += upper(static_cast<char>(c));
    }
    // A base with fewer than two usable characters is padded, which keeps the alias length fixed.
    while (out.size() < 2)
        out += '_';
    // The hash covers the whole host name, case and leading dots included, so names that share
    // their first letters usually still differ.
    uint32_t h = (fnv1a(host_name) + hash_bump) % kHashRange;
    char digits[4];
    // Digits are filled from the right with leading zeros: 37 gives "0011".
    for (int i = 3; i >= 0; --i) {
        uint32_t d = h % 36;
        digits[i] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        h /= 36;
    }
    out.append(digits, 4);
    out += '~';
    out += static_cast<char>('0' + digit);
    std::string e;
    for (unsigned char c : ext) {
        if (e.size() == 3) break;
        if (is_ascii_name_char(c)) e += upper(static_cast<char>(c));
    }
    if (!e.empty()) out += '.' + e;
    return out;
}

std::string fcb_form(std::string_view name) {
    std::string out(11, ' ');
    // These would otherwise be split at their first dot and lose it.
    if (name == "." || name == "..") {
        out.replace(0, name.size(), name);
        return out;
    }
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    auto fill = [&](std::string_view part, size_t at, size_t width) {
        for (size_t i = 0; i < part.size() && i < width; ++i) {
            if (part[i] == '*') {
                for (size_t j = i; j < width; ++j)
                    out[at + j] = '?';
                return;
            }
            out[at + i] = upper_dos_char(part[i]);
        }
    };
    fill(base, 0, 8);
    fill(ext, 8, 3);
    return out;
}

// Compares column by column, where '?' also matches the blank padding: "A?.TXT" matches "A.TXT". A
// bare "*" leaves the extension columns blank and so matches only names without an extension.
bool dos_pattern_match(std::string_view pattern, std::string_view name) {
    std::string p = fcb_form(pattern);
    std::string n = fcb_form(name);
    for (size_t i = 0; i < 11; ++i)
        if (p[i] != '?' && p[i] != n[i]) return false;
    return true;
}

}  // namespace td
