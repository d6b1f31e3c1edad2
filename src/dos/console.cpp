// Console, keyboard and clock services.
#include <time.h>

#include "dos/dos.h"
#include "pc/host.h"
#include "pc/keyboard.h"

namespace td {

void dos_console_output(char c) {
    if (c == 7) host_beep();
}

int dos_read_key() {
    return kbd_read_byte();
}

int dos_read_key_flushed() {
    kbd_flush();
    return kbd_read_byte();
}

int dos_key_if_any() {
    return kbd_read_byte_nowait();
}

namespace {

void local_now(tm* out, long* nanoseconds) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    localtime_r(&ts.tv_sec, out);
    *nanoseconds = ts.tv_nsec;
}

}  // namespace

void dos_get_date(DosDate* out) {
    tm t{};
    long ns = 0;
    local_now(&t, &ns);
    out->year = static_cast<uint16_t>(t.tm_year + 1900);
    out->month = static_cast<uint8_t>(t.tm_mon + 1);
    out->day = static_cast<uint8_t>(t.tm_mday);
    out->day_of_week = static_cast<uint8_t>(t.tm_wday);
}

void dos_get_time(DosTime* out) {
    tm t{};
    long ns = 0;
    local_now(&t, &ns);
    out->hour = static_cast<uint8_t>(t.tm_hour);
    out->minute = static_cast<uint8_t>(t.tm_min);
    out->second = static_cast<uint8_t>(t.tm_sec);
    out->hundredths = static_cast<uint8_t>(ns / 10000000);
}

}  // namespace td
