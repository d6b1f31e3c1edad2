#include "pc/child_console.h"

#include <curses.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pc/cp437.h"
#include "pc/host.h"

namespace td {

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

void child_console_prompt(const char* text) {
    // Only a terminal that the full screen has left (endwin) belongs to the child.
    if (host_headless() || !isatty(STDOUT_FILENO) || stdscr == nullptr || !isendwin()) return;
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '\r' || byte == '\n') {
            out += static_cast<char>(byte);
        } else {
            append_utf8(out, kCp437ToUnicode[byte]);
        }
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    // The program's terminal modes (raw, no echo) without its screen: the screen comes back with
    // host_resume.
    reset_prog_mode();
}

}  // namespace td
