// Renaming, erasing, changing drive and directory, re-reading, and the disk figures.
#include "files/file_ops.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "files/file_list.h"
#include "files/files_texts.h"
#include "files/tree.h"
#include "screen/boxes.h"
#include "screen/error_line.h"
#include "screen/line_editor.h"
#include "screen/status_box.h"
#include "screen/video.h"
#include "state/current_path.h"
#include "state/redraw.h"

namespace td {

DiskFigures disk_figures = {512, 0, 0, 0};

// Lower-case letters, blanks, the wildcards * and ?, and codes above 0x7E are refused. The colon
// (0x3A) and the backslash (0x5C) pass, so a caller that wants a bare name has to refuse them
// itself.
int is_name_character(unsigned char c) {
    return c == 0x21 || (c >= 0x23 && c <= 0x29) || c == 0x2D || c == 0x2E ||
           (c >= 0x30 && c <= 0x3A) || (c >= 0x40 && c <= 0x5A) || c == 0x5C ||
           (c >= 0x5E && c <= 0x60) || c == 0x7B || c == 0x7D || c == 0x7E;
}

int valid_dos_name(const char* text) {
    const size_t n = std::strlen(text);
    if (text[0] == '.' || n > 12) return 0;
    int dots = 0;
    size_t last_dot = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!is_name_character(c) || c == ':' || c == '\\') return 0;
        if (c == '.') {
            ++dots;
            last_dot = i + 1;  // counted from 1
        }
    }
    if (dots > 1) return 0;
    if (dots == 0) return n <= 8 ? 1 : 0;
    // As last_dot counts from 1, a value of 9 means eight characters before the dot, and n -
    // last_dot is the length of the extension. "REPORT.TXT" has n = 10 and last_dot = 7, so 3
    // remain and it passes; "ABCDEFGHI.T" has last_dot = 10 and fails.
    return last_dot <= 9 && n - last_dot <= 3 ? 1 : 0;
}

void full_path_of(const char* name, char* out) {
    const size_t n = std::strlen(current_path);
    format_text(out, 81, "%s%s%s", current_path, n > 0 && current_path[n - 1] == '\\' ? "" : "\\",
                name);
}

namespace {

// Fills one half of an extended FCB's name with the blank-padded 8 + 3 parts of a name.
void put_fcb_name(uint8_t* at, const char* name) {
    // split_name also writes terminators, which would run into the FCB field behind the name. The
    // parts are therefore built in local buffers and only their 11 bytes are copied.
    char base[9];
    char ext[4];
    split_name(name, base, ext);
    std::memcpy(at, base, 8);
    std::memcpy(at + 8, ext, 3);
}

// Directories are renamed through an extended FCB: 0xFF marks the form, byte 6 holds the attribute
// to match, byte 7 the drive (0 is the current one), and the old and new names start at bytes 8
// and 24. An FCB carries no path, so this depends on scan_directory having made current_path the
// DOS current directory.
int rename_directory(const char* old_name, const char* new_name) {
    uint8_t fcb[43] = {};
    fcb[0] = 0xFF;
    fcb[6] = kAttrDirectory;
    fcb[7] = 0;
    put_fcb_name(fcb + 8, old_name);
    put_fcb_name(fcb + 24, new_name);
    return dos_fcb_rename(fcb) == 0 ? 1 : 0;
}

}  // namespace

// Asks again until a name is accepted or the prompt is cancelled. After an error, text still holds
// what was typed, so it can be corrected. An empty list also returns -1. The entry keeps its place
// in the list, which is not read again.
int rename_entry() {
    FileEntry* entry = file_list.cursor;
    if (entry == nullptr) return -1;
    char old_path[81];
    full_path_of(entry->name, old_path);
    char text[13];
    format_text(text, sizeof text, "%s", entry->name);
    for (;;) {
        if (prompt_line(text, kRenamePrompt, 12, 1) != 1) return -1;
        if (valid_dos_name(text) == 0) {
            show_error(InvalidFileName);
            continue;
        }
        char new_path[81];
        full_path_of(text, new_path);
        if (is_directory(*entry)) {
            if (rename_directory(entry->name, text) == 0) {
                show_error(InvalidDirectoryName);
                continue;
            }
        } else if (dos_rename(old_path, new_path) < 0) {
            show_error(InvalidFileName);
            continue;
        }
        // All 13 bytes are cleared first, so that no end of a longer old name stays behind the
        // terminator in the header part of the entry.
        std::memset(entry->name, 0, sizeof entry->name);
        std::memcpy(entry->name, text, std::strlen(text));
        return 1;
    }
}

void erase_entry() {
    FileEntry* entry = file_list.cursor;
    if (entry == nullptr || is_directory(*entry)) return;
    dos_console_output(7);
    clear_list_area();
    put_padded(10, 20, entry->name, AttributeRole::Field);
    if (confirm(message_text(kEraseQuestion)) == 1) {
        // The name has no path and is resolved in the DOS current directory. The result is not
        // tested: the scan that follows shows whether the file is still there. That scan also
        // frees the entry, which must not be used afterwards.
        dos_delete(entry->name);
        scan_directory();
    }
    // Needed after a refusal too, because the question was drawn over a cleared list area.
    redraw_file_list = true;
}

int enter_drive_directory() {
    char text[65];
    format_text(text, sizeof text, "%s", current_path);
    for (;;) {
        if (prompt_line(text, kDrivePrompt, 64, 1) != 1) return -1;
        size_t n = std::strlen(text);
        while (n > 0 && text[n - 1] == ' ')
            text[--n] = 0;
        if (n < 2 || text[1] != ':' || text[0] < 'A' || text[0] > 'Z') {
            show_error(DirectoryNotFound);
            continue;
        }
        // The directory calls count drives from 1 for A, whereas dos_select_drive counts from 0.
        const int drive = text[0] - 'A' + 1;
        // The drive's current directory: "C:" goes there, and a refused directory goes back to it.
        char before[65] = {};
        if (dos_current_directory(drive, before) != 1) {
            show_error(DirectoryNotFound);
            continue;
        }
        char path[81];
        // DOS reports the directory without drive or leading backslash: "WORK" on C becomes
        // "C:\WORK", and an empty string, the root, becomes "C:\".
        format_text(path, sizeof path, "%c:\\%s", text[0], before);
        if (dos_change_directory(n == 2 ? path : text) != 1) {
            show_error(DirectoryNotFound);
            continue;
        }
        // Stored as DOS now names it, so the path is always absolute and ".." never cuts into
        // the drive letter and colon; a path longer than the limit is refused.
        char dir[65] = {};
        dos_current_directory(drive, dir);
        // format_text returns the full length even when the buffer cuts the text, so an overlong
        // path is still noticed. The drive's former directory is then restored before asking
        // again.
        if (format_text(path, sizeof path, "%c:\\%s", text[0], dir) > kMaxPathLength) {
            format_text(path, sizeof path, "%c:\\%s", text[0], before);
            dos_change_directory(path);
            show_error(PathTooLong);
            continue;
        }
        const char old_drive = current_path[0];
        std::memcpy(current_path, path, sizeof current_path);
        if (old_drive != current_path[0]) {
            dos_select_drive(current_path[0] - 'A');
            // The tree belongs to one drive, so a change of directory on the same drive keeps it.
            free_tree();
        }
        scan_directory();
        return 1;
    }
}

// Only the drive letter of current_path survives: the list is read again from the root, and the
// tree is dropped.
void reread_drive() {
    current_path[1] = ':';
    current_path[2] = '\\';
    current_path[3] = 0;
    dos_select_drive(current_path[0] - 'A');
    free_tree();
    scan_directory();
}

bool read_disk_space() {
    // The drive's true cluster size and a 32-bit free count keep the figures right on a large
    // disk, where the 16-bit words of the classic call can only show huge clusters.
    const int drive = (current_path[0] & ~0x20) - 'A' + 1;
    uint32_t cluster = 512;
    uint32_t free_clusters = 0;
    ExtendedDiskFree ext{};
    DiskFree df{};
    bool read = true;
    if (dos_extended_disk_free(drive, &ext) == 1 && ext.bytes_per_cluster != 0) {
        cluster = ext.bytes_per_cluster;
        free_clusters = ext.free_clusters;
    } else if (dos_disk_free(drive, &df) == 1 && df.bytes_per_sector != 0 &&
               df.sectors_per_cluster != 0) {
        // The product can exceed 16 bits: 512 bytes times 128 sectors is 65,536.
        cluster = static_cast<uint32_t>(df.bytes_per_sector) * df.sectors_per_cluster;
        free_clusters = df.free_clusters;
    } else {
        read = false;
    }
    disk_figures.cluster_size = cluster;
    disk_figures.free_clusters = free_clusters;
    recompute_free_bytes();
    return read;
}

void recompute_free_bytes() {
    // Widened before multiplying: 2,000,000 clusters of 32,768 bytes make 65,536,000,000, far
    // beyond 32 bits.
    disk_figures.free_bytes =
        static_cast<uint64_t>(disk_figures.free_clusters) * disk_figures.cluster_size;
}

void compute_disk_figures() {
    disk_figures.listed_bytes =
        read_disk_space() ? cluster_rounded_total(disk_figures.cluster_size) : 0;
}

// With clusters of 4,096 bytes, sizes of 1, 4,096 and 5,000 take 1, 1 and 2 clusters, so the total
// is 16,384. An entry of size 0 adds nothing.
uint64_t cluster_rounded_total(uint32_t cluster_size) {
    if (cluster_size == 0) return 0;
    uint64_t clusters = 0;
    for (const FileEntry* e = file_list.head; e != nullptr; e = e->next) {
        const uint32_t size = e->size;
        clusters += size / cluster_size + (size % cluster_size != 0 ? 1 : 0);
    }
    return clusters * cluster_size;
}

void format_free_figure(uint64_t bytes, char* out) {
    // The line has ten cells for the figure: beyond 9,999,999,999 bytes the figure is given in
    // kilo-, mega- or gigabytes of 1,024, with the unit's letter in the tenth cell.
    if (bytes <= 9999999999ULL) {
        format_text(out, 12, "%llu", static_cast<unsigned long long>(bytes));
        return;
    }
    const char units[] = "KMGT";
    int u = 0;
    // 10,000,000,000 bytes become "9765625K". 1,099,511,627,776 bytes give 1,073,741,824K, which
    // has ten digits, so one more division makes "1048576M".
    bytes /= 1024;
    while (bytes > 999999999ULL && u < 3) {
        bytes /= 1024;
        ++u;
    }
    format_text(out, 12, "%llu%c", static_cast<unsigned long long>(bytes), units[u]);
}

void show_path_and_space() {
    show_path(current_path);
    char figure[12];
    format_free_figure(disk_figures.free_bytes, figure);
    // The figure goes in as text because it may end in a unit letter, which a numeric format could
    // not print.
    const char* figures[] = {figure};
    char line[64];
    fill_in(line, sizeof line, message_text(kFreeSpace), figures, 1);
    put_text(21, 41, line, AttributeRole::Title);
}

void refresh_disk_figures() {
    compute_disk_figures();
    show_path_and_space();
}

}  // namespace td
