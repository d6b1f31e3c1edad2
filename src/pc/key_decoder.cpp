#include "pc/key_decoder.h"

#include <climits>
#include <cstdlib>

#include "pc/cp437.h"

namespace td {

namespace {

enum class Key : uint8_t {
    None,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    Home,
    Up,
    PgUp,
    Left,
    Right,
    End,
    Down,
    PgDn,
    Ins,
    Del,
};

// Scan codes of each extended key: plain, with Shift, with Ctrl, with Alt (enhanced keyboard).
struct ScanCodes {
    uint8_t plain, shift, ctrl, alt;
};
constexpr ScanCodes kScanCodes[] = {
    {0, 0, 0, 0},                                                // None
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},   // F1-F3
    {62, 87, 97, 107},  {63, 88, 98, 108},  {64, 89, 99, 109},   // F4-F6
    {65, 90, 100, 110}, {66, 91, 101, 111}, {67, 92, 102, 112},  // F7-F9
    {68, 93, 103, 113},                                          // F10
    {71, 71, 119, 151}, {72, 72, 141, 152}, {73, 73, 132, 153},  // Home Up PgUp
    {75, 75, 115, 155}, {77, 77, 116, 157}, {79, 79, 117, 159},  // Left Right End
    {80, 80, 145, 154}, {81, 81, 118, 161}, {82, 82, 146, 162},  // Down PgDn Ins
    {83, 83, 147, 163},                                          // Del
};

// ESC [ n ~ (and rxvt's ESC [ n ^ and ESC [ n $): the key of n.
struct TildeKey {
    int number;
    Key key;
};
constexpr TildeKey kTildeKeys[] = {
    {1, Key::Home}, {2, Key::Ins}, {3, Key::Del}, {4, Key::End}, {5, Key::PgUp}, {6, Key::PgDn},
    {7, Key::Home}, {8, Key::End}, {11, Key::F1}, {12, Key::F2}, {13, Key::F3},  {14, Key::F4},
    {15, Key::F5},  {17, Key::F6}, {18, Key::F7}, {19, Key::F8}, {20, Key::F9},  {21, Key::F10},
};

// ESC [ x and ESC O x with a letter final: the key of x.
struct FinalKey {
    uint8_t final_byte;
    Key key;
};
constexpr FinalKey kFinalKeys[] = {
    {'A', Key::Up},  {'B', Key::Down}, {'C', Key::Right}, {'D', Key::Left}, {'H', Key::Home},
    {'F', Key::End}, {'P', Key::F1},   {'Q', Key::F2},    {'R', Key::F3},   {'S', Key::F4},
};

// ESC O x of the numeric keypad in application mode: the character of the key.
struct KeypadKey {
    uint8_t final_byte;
    uint8_t character;
};
constexpr KeypadKey kKeypadKeys[] = {
    {'M', 13},  {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'},
    {'o', '/'}, {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'},
    {'u', '5'}, {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'}, {'X', '='},
};

constexpr uint8_t kLetterScanCodes[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A-M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N-Z
};

enum : int { kShift = 1, kAlt = 2, kCtrl = 4 };

// The xterm modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
int modifier_bits(int parameter) {
    if (parameter <= 1) return 0;
    const int bits = parameter - 1;
    return (bits & 1 ? kShift : 0) | (bits & (2 | 8) ? kAlt : 0) | (bits & 4 ? kCtrl : 0);
}

void emit_key(Key key, int modifiers, std::vector<uint8_t>& out) {
    if (key == Key::None) return;
    const ScanCodes& codes = kScanCodes[static_cast<int>(key)];
    out.push_back(0);
    out.push_back(modifiers & kCtrl    ? codes.ctrl
                  : modifiers & kAlt   ? codes.alt
                  : modifiers & kShift ? codes.shift
                                       : codes.plain);
}

bool is_letter(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

void emit_alt_letter(uint8_t letter, std::vector<uint8_t>& out) {
    out.push_back(0);
    out.push_back(letter_scan_code(letter));
}

// An ordinary byte in the ground state, not ESC and not the start of a UTF-8 character.
void emit_plain(uint8_t b, std::vector<uint8_t>& out) {
    if (b == 0) {
        // Ctrl+Space or Ctrl+@: the PC's Ctrl+2, an extended key (0, scan code 3). A lone 0
        // would make the next key read as a scan code.
        out.push_back(0);
        out.push_back(3);
    } else if (b == '\r' || b == '\n') {
        out.push_back(13);
    } else if (b == 0x7F || b == 0x08) {
        out.push_back(8);
    } else if (b < 0x80) {
        out.push_back(b);
    }
}

void begin_sequence(KeyDecoder& d, KeyDecoderState state) {
    d.state = state;
    d.overflow = false;
    d.intermediate = false;
    d.private_prefix = 0;
    d.param_count = 0;
    for (int& p : d.params)
        p = 0;
}

int param(const KeyDecoder& d, int index, int fallback) {
    return index < d.param_count && d.params[index] > 0 ? d.params[index] : fallback;
}

void finish_csi(KeyDecoder& d, uint8_t final_byte, std::vector<uint8_t>& out) {
    d.state = KeyDecoderState::Ground;
    if (d.overflow || d.intermediate || d.private_prefix != 0) return;
    const int alt = d.alt ? kAlt : 0;
    if (final_byte == '~' || final_byte == '^' || final_byte == '$' || final_byte == '@') {
        const int number = param(d, 0, 0);
        int modifiers = modifier_bits(param(d, 1, 1)) | alt;
        if (final_byte == '^') modifiers |= kCtrl;   // rxvt: Ctrl
        if (final_byte == '$') modifiers |= kShift;  // rxvt: Shift
        if (final_byte == '@') modifiers |= kCtrl | kShift;
        for (const TildeKey& t : kTildeKeys) {
            if (t.number == number) emit_key(t.key, modifiers, out);
        }
        return;
    }
    for (const FinalKey& f : kFinalKeys) {
        if (f.final_byte == final_byte) {
            emit_key(f.key, modifier_bits(param(d, 1, 1)) | alt, out);
            return;
        }
    }
    // Anything else (mouse reports, focus events, Shift+Tab, ...) is not a key of ours.
}

void finish_ss3(KeyDecoder& d, uint8_t final_byte, std::vector<uint8_t>& out) {
    d.state = KeyDecoderState::Ground;
    if (d.overflow) return;
    const int modifiers = modifier_bits(param(d, 0, 1)) | (d.alt ? kAlt : 0);
    for (const FinalKey& f : kFinalKeys) {
        if (f.final_byte == final_byte) {
            emit_key(f.key, modifiers, out);
            return;
        }
    }
    for (const KeypadKey& k : kKeypadKeys) {
        if (k.final_byte == final_byte) {
            out.push_back(k.character);
            return;
        }
    }
}

void collect_param(KeyDecoder& d, uint8_t b) {
    if (b >= '0' && b <= '9') {
        if (d.param_count == 0) d.param_count = 1;
        int& p = d.params[d.param_count - 1];
        if (p < 10000) p = p * 10 + (b - '0');
    } else if (b == ';' || b == ':') {
        if (d.param_count == 0) d.param_count = 1;
        if (d.param_count == 4) {
            d.overflow = true;
        } else {
            ++d.param_count;
        }
    } else if (d.param_count == 0 && d.private_prefix == 0) {
        d.private_prefix = b;  // < = > ?
    } else {
        d.overflow = true;
    }
}

// The character of a finished UTF-8 sequence, as its CP437 byte; characters without a glyph are
// dropped.
void finish_utf8(KeyDecoder& d, std::vector<uint8_t>& out) {
    std::size_t i = 0;
    const char32_t c = decode_utf8(reinterpret_cast<const char*>(d.utf8),
                                   static_cast<std::size_t>(d.utf8_length), i);
    d.state = KeyDecoderState::Ground;
    const int b = c == 0xFFFD ? -1 : unicode_to_cp437(c);
    if (b >= 0x80) out.push_back(static_cast<uint8_t>(b));
}

// A lead byte that no continuation followed: a meta character (Alt+letter with the eighth bit).
void abandon_utf8(KeyDecoder& d, std::vector<uint8_t>& out) {
    d.state = KeyDecoderState::Ground;
    const uint8_t low = d.utf8[0] & 0x7F;
    if (d.utf8_length == 1 && is_letter(low)) emit_alt_letter(low, out);
}

int utf8_continuations(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return -1;
}

void feed_ground(KeyDecoder& d, uint8_t b, std::vector<uint8_t>& out) {
    if (b == 0x1B) {
        d.state = KeyDecoderState::Escape;
        d.alt = false;
        return;
    }
    if (b >= 0x80) {
        const int needed = utf8_continuations(b);
        if (needed < 0) {
            if (is_letter(b & 0x7F)) emit_alt_letter(b & 0x7F, out);
            return;
        }
        d.state = KeyDecoderState::Utf8;
        d.utf8[0] = b;
        d.utf8_length = 1;
        d.utf8_needed = needed;
        return;
    }
    emit_plain(b, out);
}

}  // namespace

uint8_t letter_scan_code(uint8_t letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<uint8_t>(letter - 'a' + 'A');
    return letter >= 'A' && letter <= 'Z' ? kLetterScanCodes[letter - 'A'] : 0;
}

int64_t key_esc_timeout_ms(const char* escdelay) {
    if (escdelay == nullptr) return kKeyEscTimeoutMs;
    char* end = nullptr;
    const long long value = std::strtoll(escdelay, &end, 0);
    if (end == escdelay || *end != '\0' || value < 0 || value > INT_MAX) return kKeyEscTimeoutMs;
    return value < 1 ? 1 : value;
}

void key_decoder_reset(KeyDecoder& d) {
    const int64_t timeout = d.esc_timeout_ms;
    d = KeyDecoder{};
    d.esc_timeout_ms = timeout;
}

int64_t key_decoder_deadline(const KeyDecoder& d) {
    return d.state == KeyDecoderState::Ground ? -1 : d.last_byte_ms + d.esc_timeout_ms;
}

void key_decoder_expire(KeyDecoder& d, int64_t now_ms, std::vector<uint8_t>& out) {
    if (d.state == KeyDecoderState::Ground || now_ms - d.last_byte_ms < d.esc_timeout_ms) return;
    switch (d.state) {
        case KeyDecoderState::Escape:
            out.push_back(27);
            if (d.alt) out.push_back(27);
            break;
        case KeyDecoderState::Utf8:
            abandon_utf8(d, out);
            break;
        case KeyDecoderState::Ss3:
            if (d.param_count == 0) emit_alt_letter('O', out);  // Alt+Shift+O, not SS3
            break;
        default:
            break;  // an unfinished sequence is dropped
    }
    d.state = KeyDecoderState::Ground;
    d.alt = false;
}

void key_decoder_feed(KeyDecoder& d, uint8_t b, int64_t now_ms, std::vector<uint8_t>& out) {
    key_decoder_expire(d, now_ms, out);
    d.last_byte_ms = now_ms;
    switch (d.state) {
        case KeyDecoderState::Ground:
            feed_ground(d, b, out);
            return;
        case KeyDecoderState::Escape:
            if (b == '[') {
                begin_sequence(d, KeyDecoderState::Csi);
            } else if (b == 'O') {
                begin_sequence(d, KeyDecoderState::Ss3);
            } else if (b == 0x1B && !d.alt) {
                d.alt = true;  // ESC ESC [ A: Alt with a sequence key (or two Escs)
            } else if (b == 0x1B) {
                out.push_back(27);  // three Escs in a row: the first is a key of its own
            } else if (is_letter(b)) {
                if (d.alt) out.push_back(27);
                emit_alt_letter(b, out);
                d.state = KeyDecoderState::Ground;
            } else if (b < 0x20 || b >= 0x80) {
                // Esc, then a control key or a character, faster than the timeout.
                out.push_back(27);
                if (d.alt) out.push_back(27);
                d.state = KeyDecoderState::Ground;
                feed_ground(d, b, out);
            } else {
                d.state = KeyDecoderState::Ground;  // Alt with a key of no code of ours
            }
            if (d.state == KeyDecoderState::Ground) d.alt = false;
            return;
        case KeyDecoderState::Csi:
            if (b == '[' && d.param_count == 0 && d.private_prefix == 0 && !d.intermediate) {
                d.state = KeyDecoderState::CsiBracket;  // Linux console F1-F5: ESC [ [ A..E
            } else if (b >= 0x30 && b <= 0x3F) {
                if (d.intermediate) d.overflow = true;
                collect_param(d, b);
            } else if (b >= 0x20 && b <= 0x2F) {
                d.intermediate = true;
            } else if (b >= 0x40 && b <= 0x7E) {
                finish_csi(d, b, out);
            } else {
                d.state = KeyDecoderState::Ground;  // broken sequence: drop it, keep the byte
                feed_ground(d, b, out);
            }
            return;
        case KeyDecoderState::CsiBracket:
            d.state = KeyDecoderState::Ground;
            if (b >= 'A' && b <= 'E') {
                emit_key(static_cast<Key>(static_cast<int>(Key::F1) + (b - 'A')), d.alt ? kAlt : 0,
                         out);
            } else if (b < 0x20 || b >= 0x80) {
                feed_ground(d, b, out);
            }
            return;
        case KeyDecoderState::Ss3:
            if (b >= '0' && b <= '9') {
                collect_param(d, b);
            } else if (b >= 0x40 && b <= 0x7E) {
                finish_ss3(d, b, out);
            } else {
                d.state = KeyDecoderState::Ground;
                if (b < 0x20 || b >= 0x80) feed_ground(d, b, out);
            }
            return;
        case KeyDecoderState::Utf8:
            if ((b & 0xC0) != 0x80) {
                abandon_utf8(d, out);
                feed_ground(d, b, out);
                return;
            }
            d.utf8[d.utf8_length++] = b;
            if (d.utf8_length == d.utf8_needed + 1) finish_utf8(d, out);
            return;
    }
}

}  // namespace td
