/*
 * Shows an emulated 80 x 25 text screen on a real terminal through ncurses and feeds what the user
 * types to the emulated keyboard. Output goes one way: render compares video memory with a shadow
 * of what was last drawn, puts the differing cells into stdscr and sends them in one update. Input
 * goes the other way: read_keys takes raw bytes from the terminal, a KeyDecoder turns them into
 * key bytes, and those go to kbd_type. One global, term, holds all state between calls. Until
 * terminal_start has succeeded, and again after terminal_stop, term.screen is null and drawing
 * does nothing; between suspend and resume the terminal is left alone.
 */
#include "pc/terminal.h"

// Must stand before curses.h, which otherwise may not declare cchar_t, setcchar and mvwadd_wch.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/host.h"
#include "pc/key_decoder.h"
#include "pc/keyboard.h"
#include "pc/render.h"
#include "pc/video_memory.h"

namespace td {

namespace {

// Least time between two repaints made from terminal_tick; terminal_wait repaints without this
// limit.
constexpr int64_t kTickRenderMs = 50;

struct Terminal {
    SCREEN* screen = nullptr;
    FILE* out = nullptr;
    FILE* in = nullptr;
    ColorDepth depth = ColorDepth::Mono;
    bool too_small = false;
    bool suspended = false;
    // False makes the next render draw every cell, whatever shadow holds; set so whenever the real
    // screen may no longer match it.
    bool have_shadow = false;
    // Video memory as last drawn: character and attribute bytes alternating, two per cell.
    uint8_t shadow[kVideoBytes] = {};
    int drawn_row = -1, drawn_col = -1;
    int64_t last_render_ms = 0;
    CursorShape drawn_shape = CursorShape::Underline;
    // False when the cursor was changed behind set_cursor_shape's back, so that the next call
    // sends the shape even if it equals drawn_shape.
    bool shape_known = false;
    const char* cursor_style = nullptr;  // terminfo Ss (DECSCUSR), or null
    const char* cursor_reset = nullptr;  // terminfo Se: the terminal's own cursor again
    KeyDecoder decoder;
    std::vector<uint8_t> keys;
};

Terminal term;

// nl_langinfo answers for the current LC_CTYPE, so this means something only after setlocale.
bool utf8_locale() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// Colour pair numbers: light grey on black is pair 0 (made so with assume_default_colors), so the
// 8 x 8 combinations fit the 64 pairs of an 8-colour terminal and 16 x 8 fit 128.
short pair_of(const CellStyle& s) {
    // The XOR swaps 0 and 7, which puts foreground 7 on background 0 at pair 0. With 16 colours,
    // foreground 14 on background 1 gives 16 + (14 ^ 7) = 25. init_colors must number its pairs
    // the same way.
    const int colors = term.depth == ColorDepth::Colors16 ? 16 : 8;
    return static_cast<short>(s.bg * colors + (s.fg ^ 7));
}

// Leaves the depth at Mono on every early return, so it rises only once the terminal has shown
// enough colours and pairs.
void init_colors() {
    term.depth = ColorDepth::Mono;
    if (!has_colors() || start_color() == ERR || COLORS < 8) return;
    if (assume_default_colors(COLOR_WHITE, COLOR_BLACK) == ERR) return;
    // Both limits count: a terminal with 256 colours but only 64 pairs gets 8 colours, and one
    // with fewer than 64 pairs stays Mono.
    const int colors = COLORS >= 16 && COLOR_PAIRS >= 128 ? 16 : COLOR_PAIRS >= 64 ? 8 : 0;
    if (colors == 0) return;
    term.depth = colors == 16 ? ColorDepth::Colors16 : ColorDepth::Colors8;
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < colors; ++fg) {
            const short pair = static_cast<short>(bg * colors + (fg ^ 7));
            if (pair != 0) init_pair(pair, static_cast<short>(fg), static_cast<short>(bg));
        }
    }
}

// Changes stdscr only; nothing reaches the terminal before render refreshes it.
void draw_cell(int row, int col) {
    const uint8_t ch = video_hw.memory[(row * kScreenCols + col) * 2];
    const uint8_t attribute = video_hw.memory[(row * kScreenCols + col) * 2 + 1];
    // An emulated monochrome adapter is drawn with attributes alone, even on a colour terminal.
    const ColorDepth depth = video_hw.monochrome_adapter ? ColorDepth::Mono : term.depth;
    const CellStyle s = terminal_style(attribute, depth);
    attr_t a = A_NORMAL;
    if (s.bold) a |= A_BOLD;
    if (s.blink) a |= A_BLINK;
    if (s.reverse) a |= A_REVERSE;
    if (s.underline) a |= A_UNDERLINE;
    wchar_t text[2] = {s.invisible ? L' ' : static_cast<wchar_t>(cell_glyph(ch)), 0};
    cchar_t cell;
    setcchar(&cell, text, a, depth == ColorDepth::Mono ? 0 : pair_of(s), nullptr);
    mvwadd_wch(stdscr, row, col, &cell);
}

// Decides whether the screen fits and shows a message in its place if not. The message is cut to
// the terminal's width.
void check_size() {
    int rows = 0, cols = 0;
    getmaxyx(stdscr, rows, cols);
    const bool small = rows < kScreenRows || cols < kScreenCols;
    if (small) {
        werase(stdscr);
        char line[128];
        std::snprintf(line, sizeof line, "Please enlarge the terminal to 80 x 25 (now %d x %d).",
                      cols, rows);
        mvwaddnstr(stdscr, 0, 0, line, cols > 0 ? cols : 0);
        curs_set(0);
        wrefresh(stdscr);
    }
    // While too small, render returns before drawing, so the message has replaced cells the shadow
    // still counts as shown.
    if (term.too_small && !small) term.have_shadow = false;  // it fits again: draw all of it
    term.too_small = small;
    term.shape_known = false;
}

// If the new size cannot be read, or is reported as zero, curses keeps its old size, but the
// screen is still repainted in full.
void handle_resize() {
    if (!host_take_resize()) return;
    winsize ws{};
    if (ioctl(fileno(term.out), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        resizeterm(ws.ws_row, ws.ws_col);
    }
    clearok(curscr, TRUE);
    term.have_shadow = false;
    check_size();
}

// Sends nothing when the shape is already set. Without a style capability, Half and Underline look
// the same, as curs_set tells only normal from very visible.
void set_cursor_shape(CursorShape shape) {
    if (term.shape_known && shape == term.drawn_shape) return;
    term.shape_known = true;
    term.drawn_shape = shape;
    if (shape == CursorShape::Hidden) {
        curs_set(0);
        return;
    }
    if (term.cursor_style != nullptr) {
        // DECSCUSR: 1 blinking block, 3 blinking underline, 5 blinking bar.
        const int style = shape == CursorShape::Block ? 1 : shape == CursorShape::Half ? 5 : 3;
        // The style sequence sets the form, not the visibility, so a cursor hidden before has to
        // be shown here.
        curs_set(1);
        putp(tiparm(term.cursor_style, style));
    } else {
        curs_set(shape == CursorShape::Block ? 2 : 1);
    }
}

// tigetstr gives null for a capability the terminal lacks and -1 for a name that is not a string
// capability; both become null here.
const char* string_capability(const char* name) {
    const char* value = tigetstr(name);
    return value != nullptr && value != reinterpret_cast<char*>(-1) ? value : nullptr;
}

// Gives the user's cursor back before curses leaves the screen; style 0 is the DECSCUSR default,
// used when there is no Se.
void reset_cursor_style() {
    if (term.cursor_reset != nullptr) {
        putp(term.cursor_reset);
    } else if (term.cursor_style != nullptr) {
        putp(tiparm(term.cursor_style, 0));
    }
    term.shape_known = false;
    curs_set(1);
}

// Draws the cells that differ from what the terminal shows, and the cursor. Video memory is
// compared itself, so a write that did not bump the generation still shows.
void render(bool force) {
    if (term.screen == nullptr || term.suspended) return;
    // Comes before the size test, because only a resize can end the too-small state.
    handle_resize();
    if (term.too_small) return;
    const CursorShape shape =
        cursor_shape(video_hw.cursor_start, video_hw.cursor_end, video_hw.monochrome_adapter);
    bool changed = force || !term.have_shadow || !term.shape_known || shape != term.drawn_shape ||
                   term.drawn_row != video_hw.cursor_row || term.drawn_col != video_hw.cursor_col;
    for (int i = 0; i < kVideoBytes; i += 2) {
        if (term.have_shadow && !force && term.shadow[i] == video_hw.memory[i] &&
            term.shadow[i + 1] == video_hw.memory[i + 1]) {
            continue;
        }
        // i counts bytes: with 80 columns, i = 162 is cell 81, thus row 1, column 1.
        draw_cell(i / 2 / kScreenCols, i / 2 % kScreenCols);
        changed = true;
    }
    // Returns without touching last_render_ms, so after an idle spell terminal_tick shows the next
    // change without a delay.
    if (!changed) return;
    std::memcpy(term.shadow, video_hw.memory, kVideoBytes);
    term.have_shadow = true;
    term.drawn_row = video_hw.cursor_row;
    term.drawn_col = video_hw.cursor_col;
    set_cursor_shape(shape);  // before the update, which sends what putp buffered
    wmove(stdscr, video_hw.cursor_row, video_hw.cursor_col);
    wnoutrefresh(stdscr);
    doupdate();
    std::fflush(term.out);
    term.last_render_ms = host_millis();
}

void type_decoded() {
    for (const uint8_t b : term.keys)
        kbd_type(b);
    term.keys.clear();
}

// Reads what the terminal has sent without waiting and decodes it. A terminal that is gone (read
// gives end of file or an error other than a pending signal) ends the program.
void read_keys() {
    const int fd = fileno(term.in);
    uint8_t buf[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        // A hangup with input still waiting is not the end yet: that input is read first.
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0) {
            host_request_exit();
            return;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            host_request_exit();
            return;
        }
        const int64_t now = host_millis();
        for (ssize_t i = 0; i < n; ++i)
            key_decoder_feed(term.decoder, buf[i], now, term.keys);
        // A short read means the input was drained; a full buffer may have more behind it.
        if (static_cast<std::size_t>(n) < sizeof buf) break;
    }
    // Runs even when nothing arrived, since a lone Esc can be told from the start of a sequence
    // only by time passing.
    key_decoder_expire(term.decoder, host_millis(), term.keys);
    type_decoded();
}

}  // namespace

// Returns 0, or 2 with the reason in error; monochrome is set only on success. The locale comes
// before newterm because ncurses encodes wide characters by it.
int terminal_start(bool force_mono, bool& monochrome, std::string& error) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "stdin and stdout must be a terminal (or give --keys=FILE for a headless run)";
        return 2;
    }
    // Only the character type: the rest of the program formats numbers and compares names the C
    // way.
    std::setlocale(LC_CTYPE, "");
    if (!utf8_locale()) {
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr || !utf8_locale()) {
            error = "no UTF-8 locale (not even C.UTF-8) is available";
            return 2;
        }
    }
    term = Terminal{};
    term.out = stdout;
    term.in = stdin;
    // newterm returns null on failure, where initscr would end the program.
    term.screen = newterm(nullptr, term.out, term.in);
    if (term.screen == nullptr) {
        error = "cannot use this terminal (is TERM set?)";
        return 2;
    }
    set_term(term.screen);
    // Without cursor addressing (TERM=dumb, a printing terminal) no screen can be drawn.
    if (string_capability("cup") == nullptr) {
        endwin();
        delscreen(term.screen);
        term.screen = nullptr;
        const char* name = std::getenv("TERM");
        error = std::string("this terminal (TERM=") + (name != nullptr ? name : "") +
                ") cannot move the cursor; td needs a full-screen terminal";
        return 2;
    }
    // Ctrl-C and the like arrive as bytes instead of raising signals.
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // Escape sequences are left whole for the KeyDecoder, which gets its bytes from read and not
    // from getch.
    keypad(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    init_colors();
    if (force_mono) term.depth = ColorDepth::Mono;
    monochrome = term.depth == ColorDepth::Mono;
    term.cursor_style = string_capability("Ss");
    term.cursor_reset = string_capability("Se");
    key_decoder_reset(term.decoder);
    term.decoder.esc_timeout_ms = key_esc_timeout_ms(std::getenv("ESCDELAY"));
    werase(stdscr);
    check_size();
    return 0;
}

void terminal_stop() {
    if (term.screen == nullptr) return;
    // When suspended, terminal_suspend has already restored the cursor and called endwin.
    if (!term.suspended) {
        reset_cursor_style();
        endwin();
    }
    std::fflush(term.out);
    delscreen(term.screen);
    term.screen = nullptr;
}

void terminal_suspend() {
    if (term.screen == nullptr || term.suspended) return;
    reset_cursor_style();
    endwin();
    std::fflush(term.out);
    term.suspended = true;
}

void terminal_resume() {
    if (term.screen == nullptr || !term.suspended) return;
    // Cleared first, because render does nothing while it is set.
    term.suspended = false;
    reset_prog_mode();
    clearok(curscr, TRUE);
    // Other output may have covered the screen meanwhile, so both the cells and the cursor are
    // sent anew.
    term.have_shadow = false;
    term.shape_known = false;
    key_decoder_reset(term.decoder);
    check_size();
    render(true);
}

void terminal_poll() {
    if (host_check_exit() || term.suspended) return;
    read_keys();
}

void terminal_tick() {
    if (host_check_exit() || term.suspended) return;
    if (host_millis() - term.last_render_ms >= kTickRenderMs) render(false);
    read_keys();
}

// Returns once a key is buffered, an exit is pending or max_ms has passed; a negative max_ms waits
// without limit, and 0 still reads the input once.
void terminal_wait(int max_ms) {
    if (host_check_exit()) {
        kbd_type(27);  // the exit sequence's own questions are answered with Esc
        return;
    }
    render(false);
    const int64_t start = host_millis();
    for (;;) {
        read_keys();
        if (host_check_exit()) {
            kbd_type(27);
            return;
        }
        if (kbd_buffered() > 0) return;
        const int64_t now = host_millis();
        int timeout = -1;
        if (max_ms >= 0) {
            if (now - start >= max_ms) return;
            // With start 1000, max_ms 200 and now 1050, 150 ms are left.
            timeout = static_cast<int>(start + max_ms - now);
        }
        const int64_t deadline = key_decoder_deadline(term.decoder);
        // Wakes in time for the decoder to settle an unfinished sequence: in that example a
        // deadline of 1075 cuts the wait from 150 to 25 ms.
        if (deadline >= 0) {
            const int until = static_cast<int>(deadline > now ? deadline - now : 0);
            timeout = timeout < 0 ? until : std::min(timeout, until);
        }
        // The signal descriptor lets a signal end the wait; when it is negative, only the first
        // entry is polled.
        pollfd p[2] = {{fileno(term.in), POLLIN, 0}, {host_signal_fd(), POLLIN, 0}};
        ::poll(p, host_signal_fd() >= 0 ? 2 : 1, timeout);
        if (host_signal_fd() >= 0 && (p[1].revents & POLLIN) != 0) host_drain_signal_fd();
        render(false);  // a resize repaints at once
    }
}

void terminal_beep() {
    if (term.screen != nullptr && !term.suspended) beep();
}

}  // namespace td
