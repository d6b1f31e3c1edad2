// The keyboard as DOS delivers it: a type-ahead buffer of bytes, where an extended key is the
// byte 0 followed by its scan code. The host input (a terminal, or the key file of a headless run)
// types keys into the buffer; the program reads them through the DOS and BIOS services.
#pragma once

#include <cstdint>

namespace td {

// INT 16h 01h: whether a key is in the buffer. Looks at the host input without waiting, so only
// keys already typed count.
bool kbd_key_waiting();

// DOS 07h: the next byte, waiting for a key when the buffer is empty.
int kbd_read_byte();

// DOS 06h with DL = FFh: the next byte, or -1 when no key is waiting.
int kbd_read_byte_nowait();

// DOS 0Ch: empties the type-ahead buffer. In a headless run it keeps the buffer: the key file's
// keys are typed for the program, never ahead of it.
void kbd_flush();

// The program waits for a key or for the other machine (a menu's wait): returns when a key is in
// the buffer or after at most `max_ms` milliseconds. The host renders the screen first.
void kbd_idle(int max_ms);

// Puts bytes into the type-ahead buffer (the host input, and tests).
void kbd_type(uint8_t byte);
void kbd_type_extended(uint8_t scan_code);

// How many bytes are in the buffer, without asking the host.
int kbd_buffered();

// Empties the buffer without asking the host (tests).
void kbd_reset();

}  // namespace td
