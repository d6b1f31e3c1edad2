// Test helpers for anything that draws: video memory as UTF-8 text, the attribute of a cell, and
// conversions between UTF-8 and CP437 at run time.
#pragma once

#include <cstdint>
#include <string>

#include "pc/cp437.h"
#include "pc/video_memory.h"

namespace td::test {

inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character byte and the attribute of a cell; rows 1-25, columns 1-80.
inline uint8_t char_at(int row, int column) {
    return video_hw.memory[((row - 1) * kScreenCols + (column - 1)) * 2];
}
inline uint8_t attribute_at(int row, int column) {
    return video_hw.memory[((row - 1) * kScreenCols + (column - 1)) * 2 + 1];
}

// `length` cells from (row, column) as UTF-8 (each CP437 byte as its glyph; 00h as a blank).
inline std::string screen_text(int row, int column, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) {
        const int cell = (row - 1) * kScreenCols + (column - 1) + i;
        if (cell < 0 || cell >= kScreenRows * kScreenCols) break;
        append_utf8(out, kCp437ToUnicode[video_hw.memory[cell * 2]]);
    }
    return out;
}

// One whole row (80 cells, trailing blanks kept).
inline std::string screen_line(int row) {
    return screen_text(row, 1, kScreenCols);
}

// The screen as 25 lines of UTF-8 text, each ended by '\n'.
inline std::string screen_dump() {
    std::string out;
    for (int row = 1; row <= kScreenRows; ++row)
        out += screen_line(row) + '\n';
    return out;
}

// A row with its trailing blanks cut, for comparisons that do not care about them.
inline std::string trimmed_line(int row) {
    std::string line = screen_line(row);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// Whether every cell of the range holds `attribute`.
inline bool attributes_are(int row, int column, int length, uint8_t attribute) {
    for (int i = 0; i < length; ++i) {
        if (attribute_at(row, column + i) != attribute) return false;
    }
    return true;
}

// The CP437 bytes of a UTF-8 string (characters without a glyph become '?').
inline std::string to_cp437(const std::string& utf8) {
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const int b = unicode_to_cp437(decode_utf8(utf8.data(), utf8.size(), i));
        out += static_cast<char>(b < 0 ? '?' : b);
    }
    return out;
}

// The UTF-8 text of CP437 bytes.
inline std::string from_cp437(const char* cp437) {
    std::string out;
    for (const char* p = cp437; *p != 0; ++p) {
        append_utf8(out, kCp437ToUnicode[static_cast<uint8_t>(*p)]);
    }
    return out;
}

}  // namespace td::test
