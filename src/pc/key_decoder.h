// Turns the bytes a terminal sends for its keys into the DOS key byte stream: ordinary keys as
// their CP437 byte, extended keys as 0 and the PC scan code. Fed one byte at a time; the caller
// owns the clock, so a lone Esc is told from the start of a sequence by the time that passes.
#pragma once

#include <cstdint>
#include <vector>

namespace td {

// A lone Esc (or an unfinished sequence) is taken as complete after this long without a byte,
// unless the ESCDELAY environment variable says otherwise.
inline constexpr int64_t kKeyEscTimeoutMs = 25;

// The lone-Esc timeout that an ESCDELAY value asks for: milliseconds, read as ncurses reads it (a
// whole number of 0 or more); kKeyEscTimeoutMs when `escdelay` is null or not such a number. At
// least 1 ms, so the bytes of one read always belong together.
int64_t key_esc_timeout_ms(const char* escdelay);

enum class KeyDecoderState : uint8_t { Ground, Escape, Csi, CsiBracket, Ss3, Utf8 };

struct KeyDecoder {
    KeyDecoderState state = KeyDecoderState::Ground;
    int64_t esc_timeout_ms = kKeyEscTimeoutMs;  // kept by key_decoder_reset
    int64_t last_byte_ms = 0;
    bool alt = false;            // the sequence came after an extra ESC (Alt held)
    bool overflow = false;       // too many parameter bytes: drop the sequence at its end
    bool intermediate = false;   // an intermediate byte (20h-2Fh) was seen: no key of ours
    uint8_t private_prefix = 0;  // '<', '=', '>' or '?' at the start of the parameters
    int param_count = 0;
    int params[4] = {};
    uint8_t utf8[4] = {};
    int utf8_length = 0, utf8_needed = 0;
};

void key_decoder_reset(KeyDecoder& d);

// Decodes one byte that arrived at `now_ms`; appends the DOS bytes of finished keys to `out`.
void key_decoder_feed(KeyDecoder& d, uint8_t byte, int64_t now_ms, std::vector<uint8_t>& out);

// Finishes what the timeout finishes at `now_ms` (a lone Esc, a meta character).
void key_decoder_expire(KeyDecoder& d, int64_t now_ms, std::vector<uint8_t>& out);

// When key_decoder_expire will next have something to do, or -1.
int64_t key_decoder_deadline(const KeyDecoder& d);

// The PC scan code of a letter key (for Alt+letter), or 0.
uint8_t letter_scan_code(uint8_t letter);

}  // namespace td
