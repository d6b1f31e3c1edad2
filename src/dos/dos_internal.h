// Pieces of the DOS layer shared between its files and its tests.
#pragma once

#include <cstdint>

#include "dos/dos.h"

namespace td {

// The DOS date and time words of a host time (local time, held to 1980-2107).
void dos_stamp_of(int64_t seconds, uint16_t* time, uint16_t* date);
// The host time of DOS date and time words, read as local time.
int64_t dos_stamp_seconds(uint16_t time, uint16_t date);
// The four words of 36h for a disk's free and total bytes.
void disk_free_words(uint64_t free_bytes, uint64_t total_bytes, DiskFree* out);
// Forgets the --drive options seen and the exec settings (part of dos_reset).
void dos_reset_start();

}  // namespace td
