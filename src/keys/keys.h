// Key input: the one key stream of every screen, with keystroke macro recording and playback.
// A read gives one byte 0-255; an extended key gives 0 and, at the next read, its scan code.
#pragma once

namespace td {

// Ordinary keys (character codes).
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyTab = 9;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEsc = 27;
inline constexpr int kKeySpace = 32;
inline constexpr int kKeySlash = 47;
inline constexpr int kKeyQuestion = 63;
inline constexpr int kKeyExtended = 0;  // the lead byte of an extended key

// Scan codes of extended keys (the byte after the 0).
inline constexpr int kScanAltE = 18;
inline constexpr int kScanAltS = 31;
inline constexpr int kScanAltD = 32;
inline constexpr int kScanAltF = 33;
inline constexpr int kScanF1 = 59;
inline constexpr int kScanF2 = 60;
inline constexpr int kScanF4 = 62;
inline constexpr int kScanF5 = 63;
inline constexpr int kScanF6 = 64;
inline constexpr int kScanF7 = 65;
inline constexpr int kScanF9 = 67;
inline constexpr int kScanF10 = 68;
inline constexpr int kScanHome = 71;
inline constexpr int kScanUp = 72;
inline constexpr int kScanPgUp = 73;
inline constexpr int kScanLeft = 75;
inline constexpr int kScanRight = 77;
inline constexpr int kScanEnd = 79;
inline constexpr int kScanDown = 80;
inline constexpr int kScanPgDn = 81;
inline constexpr int kScanIns = 82;
inline constexpr int kScanDel = 83;
inline constexpr int kScanCtrlEnd = 117;

// Whether a scan code is one of the four display language keys.
constexpr bool is_language_key(int scan_code) {
    return scan_code == kScanAltE || scan_code == kScanAltS || scan_code == kScanAltD ||
           scan_code == kScanAltF;
}

// The display language of a language key's scan code: Alt+E plain English, Alt+F French, Alt+D
// German, anything else themed English.
int language_for_key(int scan_code);

// A key is in the keyboard buffer (it stays there).
bool key_waiting();

// The next byte of the key stream: from a playing macro, else from the keyboard (waiting for a
// key); a recording stores every byte read live.
int read_key();

// As read_key, but a live read first empties the type-ahead, so only a key pressed after the
// call counts (the confirm box).
int read_key_flushed();

// The abort test of macro playback: a waiting key is read; Esc, or 0 followed by F2, means abort
// (1) and ends playback; any other key is swallowed (0).
int macro_abort_pressed();

// How long a wait for a key that also watches the link for a call (a menu's with the automatic
// receive, the receive's wait for the other machine) sleeps between two looks at the link: a call
// is noticed within 20 ms, and an idle program costs next to nothing.
inline constexpr int kCallPollMs = 15;

// Length of the trace pause before each played byte, in milliseconds.
inline constexpr int kTracePauseMs = 100;

// Macro state idle and the keyboard buffer empty (tests).
void reset_keys();

}  // namespace td
