// The one conversion between host times and the DOS date and time words.
#include "pc/dos_stamp.h"

#include <ctime>

namespace td {

void dos_stamp_of(int64_t seconds, uint16_t* time, uint16_t* date) {
    time_t t = static_cast<time_t>(seconds);
    tm lt{};
    // tm_year counts from 1900, so 80 is 1980, the earliest year the date word can hold.
    if (!localtime_r(&t, &lt) || lt.tm_year < 80) {
        *date = pack_dos_date(1980, 1, 1);
        *time = 0;
        return;
    }
    // Seven year bits end at 1980 + 127 = 2107.
    if (lt.tm_year + 1900 > 2107) {
        *date = pack_dos_date(2107, 12, 31);
        *time = pack_dos_time(23, 59, 58);
        return;
    }
    *date = pack_dos_date(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    *time = pack_dos_time(lt.tm_hour, lt.tm_min, lt.tm_sec);
}

int64_t dos_stamp_seconds(uint16_t time, uint16_t date) {
    tm lt{};
    lt.tm_year = 80 + (date >> 9);
    // The word counts months from 1, tm from 0.
    lt.tm_mon = ((date >> 5) & 15) - 1;
    lt.tm_mday = date & 31;
    lt.tm_hour = time >> 11;
    lt.tm_min = (time >> 5) & 63;
    lt.tm_sec = (time & 31) * 2;
    // -1 makes mktime work out daylight saving itself; 0 would shift summer stamps.
    lt.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&lt));
}

}  // namespace td
