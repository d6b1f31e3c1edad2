// DOS date and time words: how they pack, and the one conversion between them and host times
// (local time), for the DOS services and for the program file's stamp.
#pragma once

#include <cstdint>

namespace td {

constexpr uint16_t pack_dos_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t pack_dos_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The DOS date and time words of a host time (local time, held to 1980-2107).
void dos_stamp_of(int64_t seconds, uint16_t* time, uint16_t* date);
// The host time of DOS date and time words, read as local time.
int64_t dos_stamp_seconds(uint16_t time, uint16_t date);

}  // namespace td
