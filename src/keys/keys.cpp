/*
 * Delivers keys one byte at a time, from a playing macro or from the keyboard, so that callers
 * need not know which. Both read functions go through next_key, which shares the macro state's
 * position and limit with the code that loads and stores macros. Playback takes precedence, and
 * bytes it delivers are not recorded.
 */
#include "keys/keys.h"

#include <cstdint>

#include "dos/dos.h"
#include "keys/macro.h"
#include "pc/host.h"
#include "pc/keyboard.h"
#include "state/language.h"
#include "state/settings.h"

namespace td {

namespace {

// The next byte of the key stream; `flushed` empties the type-ahead before a live read.
int next_key(bool flushed) {
    // A macro loaded with limit 0 ends here, before its buffer is touched, and the call falls
    // through to a live read.
    if (macro.playing && macro.position >= macro.limit) macro.playing = false;
    if (macro.playing) {
        if (settings.macro_trace != 0) {
            // Let the user watch each step: show the screen, then pause.
            host_tick();
            host_sleep_us(int64_t{kTracePauseMs} * 1000);
        }
        // The caller receives the abort as an ordinary Esc, and the macro byte that was due is not
        // consumed.
        if (macro_abort_pressed() != 0) return kKeyEsc;
        const int byte = macro.buffer[macro.position];
        ++macro.position;
        // Playback ends as the last byte is handed out, so the flag is already false while the
        // caller acts on that byte.
        if (macro.position >= macro.limit) macro.playing = false;
        return byte;
    }
    const int byte = (flushed ? dos_read_key_flushed() : dos_read_key()) & 0xFF;
    if (macro.recording) {
        if (macro.position >= 0 && macro.position < kMacroBufferSize) {
            macro.buffer[macro.position] = static_cast<uint8_t>(byte);
            ++macro.position;
        }
        // A full buffer ends the recording silently.
        if (macro.position >= kMacroBufferSize) macro.recording = false;
    }
    return byte;
}

}  // namespace

int language_for_key(int scan_code) {
    switch (scan_code) {
        case kScanAltE:
            return kPlainEnglish;
        case kScanAltF:
            return kFrench;
        case kScanAltD:
            return kGerman;
        default:
            return kThemedEnglish;
    }
}

bool key_waiting() {
    return kbd_key_waiting();
}

int read_key() {
    return next_key(false);
}

int read_key_flushed() {
    return next_key(true);
}

int macro_abort_pressed() {
    // Without this test the read below would wait for a key and stall playback.
    if (!key_waiting()) return 0;
    const int key = dos_read_key();
    // The second read happens only after a 0, so an extended key is taken whole and its scan code
    // is not left behind as a separate key.
    const bool abort = key == kKeyEsc || (key == kKeyExtended && dos_read_key() == kScanF2);
    if (!abort) return 0;
    macro.playing = false;
    return 1;
}

void reset_keys() {
    macro.recording = false;
    macro.playing = false;
    macro.position = 0;
    macro.limit = kMacroBufferSize;
    macro_name[0] = 0;
    kbd_reset();
}

}  // namespace td
