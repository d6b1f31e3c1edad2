#include "pc/render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "pc/cp437.h"
#include "pc/video_memory.h"

namespace td {

int pc_to_ansi_color(int pc_color) {
    return (pc_color & 0x0A) | ((pc_color & 1) << 2) | ((pc_color & 4) >> 2);
}

CellStyle attribute_style(uint8_t attribute, ColorDepth depth) {
    CellStyle s;
    s.blink = (attribute & 0x80) != 0;
    if (depth == ColorDepth::Mono) {
        // The monochrome adapter: foreground 0 on background 7 is reverse video, foreground 1 is
        // underlined, 0 on 0 shows nothing; bit 3 is high intensity.
        const int fg = attribute & 7;
        const int bg = (attribute >> 4) & 7;
        s.bold = (attribute & 0x08) != 0;
        if (fg == 0 && bg == 7) {
            s.reverse = true;
        } else if (fg == 0 && bg == 0) {
            s.invisible = true;
            s.bold = false;
        } else if (fg == 1) {
            s.underline = true;
        }
        return s;
    }
    s.fg = pc_to_ansi_color(attribute & 0x0F);
    s.bg = pc_to_ansi_color((attribute >> 4) & 7);
    if (depth == ColorDepth::Colors8 && s.fg >= 8) {
        s.fg -= 8;
        s.bold = true;
    }
    return s;
}

CellStyle terminal_style(uint8_t attribute, ColorDepth depth) {
    CellStyle s = attribute_style(attribute, depth);
    if (s.blink) {
        // An underlined cell of the monochrome adapter (foreground 1) is never a reversed one.
        if (s.underline) {
            s.reverse = true;
        } else {
            s.underline = true;
        }
    }
    return s;
}

char32_t cell_glyph(uint8_t cp437) {
    return kCp437ToUnicode[cp437];
}

void append_utf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string screen_row_text(int row) {
    std::string s;
    for (int c = 0; c < kScreenCols; ++c) {
        append_utf8(s, cell_glyph(video_hw.memory[(row * kScreenCols + c) * 2]));
    }
    return s;
}

std::string screen_text() {
    std::string s;
    for (int r = 0; r < kScreenRows; ++r) {
        s += screen_row_text(r);
        s += '\n';
    }
    return s;
}

std::string attrs_text() {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (int r = 0; r < kScreenRows; ++r) {
        for (int c = 0; c < kScreenCols; ++c) {
            const uint8_t a = video_hw.memory[(r * kScreenCols + c) * 2 + 1];
            s += kHex[a >> 4];
            s += kHex[a & 15];
        }
        s += '\n';
    }
    return s;
}

namespace {

bool write_all(int fd, const std::string& contents) {
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes into what the path opens: a device or a FIFO, or through a link whose target does not
// exist yet (created then). A FIFO nobody reads is an error, not a wait.
bool write_in_place(const std::string& path, const std::string& contents, bool create) {
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const bool written = write_all(fd, contents);
    return close(fd) == 0 && written;
}

// Writes a temporary file beside `path` and renames it over the path.
bool replace_by_rename(const std::string& path, const std::string& contents) {
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    unlink(temporary.c_str());  // left by a run that died with our pid
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = write_all(fd, contents);
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool write_file_atomically(const std::string& path, const std::string& contents) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT && replace_by_rename(path, contents);
    }
    if (S_ISREG(st.st_mode)) return replace_by_rename(path, contents);
    if (S_ISLNK(st.st_mode)) {
        // Written through to the link's target, the link left as it is: a regular file there is
        // replaced at its own path, so a reader through the link still sees whole screens.
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return errno == ENOENT && write_in_place(path, contents, true);
        const std::string target = resolved;
        std::free(resolved);
        if (lstat(target.c_str(), &st) != 0) return false;
        return S_ISREG(st.st_mode) ? replace_by_rename(target, contents)
                                   : write_in_place(target, contents, false);
    }
    // A device or a FIFO is written, never replaced (--screen=/dev/null discards the screen).
    return !S_ISDIR(st.st_mode) && write_in_place(path, contents, false);
}

bool screen_contains(const std::string& cp437_text) {
    if (cp437_text.empty()) return true;
    for (int r = 0; r < kScreenRows; ++r) {
        char row[kScreenCols];
        for (int c = 0; c < kScreenCols; ++c) {
            row[c] = static_cast<char>(video_hw.memory[(r * kScreenCols + c) * 2]);
        }
        if (std::string_view(row, kScreenCols).find(cp437_text) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

CursorShape cursor_shape(int start_line, int end_line, bool monochrome) {
    const int lines = monochrome ? 14 : 8;
    if (start_line >= 0x20 || start_line > end_line) return CursorShape::Hidden;
    if (start_line <= 1) return CursorShape::Block;
    if (start_line * 2 > lines) return CursorShape::Underline;  // the lower half or less
    return CursorShape::Half;
}

}  // namespace td
