// The file list: one heap entry per directory entry, read in DOS order.
#include "files/file_list.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "dos/dos.h"
#include "files/file_ops.h"
#include "files/files_texts.h"
#include "files/sort.h"
#include "files/tree.h"
#include "screen/error_line.h"
#include "state/current_path.h"
#include "state/settings.h"

namespace td {

// While the list is empty, head, tail and cursor are null and both counts are zero. Row 3 is the
// top row of the list, so a cursor on the head entry always pairs with it.
FileList file_list = {nullptr, nullptr, nullptr, 3, 0, 0, false, 0, kAttrDirectory};

namespace {

int64_t entry_limit = -1;
int64_t live_entries = 0;

// The search state of the scan; the tree keeps its own stack.
uint8_t scan_dta[kDtaSize];

// Copies the find data (attribute, time, date, size, name: 22 bytes) into an entry.
void copy_find_data(FileEntry* entry, const uint8_t* dta) {
    // One copy fills five fields because FileEntry is packed in the order of the DOS find data: 1
    // + 2 + 2 + 4 + 13 = 22 bytes. Moving or widening a field before mark would break this.
    std::memcpy(reinterpret_cast<uint8_t*>(entry), dta + kFindDataOffset, kFindDataSize);
    entry->name[12] = 0;
    entry->mark = 0;
}

void count_entry(const FileEntry* entry) {
    ++file_list.entry_count;
    if (!is_directory(*entry)) ++file_list.file_count;
}

}  // namespace

FileEntry* allocate_entry() {
    // The cap is tested before the heap is touched: with a limit of 2 and two entries alive, the
    // third request gets nullptr just as if memory had run out.
    if (entry_limit >= 0 && live_entries >= entry_limit) return nullptr;
    auto* entry = new (std::nothrow) FileEntry{};
    if (entry != nullptr) ++live_entries;
    return entry;
}

void release_entry(FileEntry* entry) {
    if (entry == nullptr) return;
    delete entry;
    --live_entries;
}

void set_entry_limit(int64_t limit) {
    entry_limit = limit;
}
int64_t live_entry_count() {
    return live_entries;
}

// Leaves search_attributes alone. Pointers to entries held elsewhere are dangling after this call.
void free_file_list() {
    FileEntry* e = file_list.head;
    while (e != nullptr) {
        // The link is read first because the entry is gone after release_entry.
        FileEntry* next = e->next;
        release_entry(e);
        e = next;
    }
    file_list.head = file_list.tail = file_list.cursor = nullptr;
    file_list.entry_count = 0;
    file_list.file_count = 0;
    file_list.mark_all = false;
    file_list.marked_count = 0;
    file_list.cursor_row = 3;
}

// Links a cleared entry behind the tail. The counts are not touched, since the caller has yet to
// fill the entry and then calls count_entry. On failure the list is unchanged.
FileEntry* append_entry() {
    FileEntry* entry = allocate_entry();
    if (entry == nullptr) return nullptr;
    entry->prev = file_list.tail;
    entry->next = nullptr;
    if (file_list.tail != nullptr) file_list.tail->next = entry;
    if (file_list.head == nullptr) file_list.head = entry;
    file_list.tail = entry;
    return entry;
}

int32_t count_marked() {
    int32_t n = 0;
    for (const FileEntry* e = file_list.head; e != nullptr; e = e->next) {
        if (e->mark != 0) ++n;
    }
    return n;
}

// Counts from 0. An index past the end gives nullptr, and a negative one gives the head.
FileEntry* entry_at(int32_t index) {
    FileEntry* e = file_list.head;
    for (int32_t i = 0; i < index && e != nullptr; ++i)
        e = e->next;
    return e;
}

int is_system_file(const FileEntry& entry) {
    return (entry.attribute & kAttrSystem) != 0 ? 1 : 0;
}

// "README.TXT" gives "README" with two blanks, and "TXT". Without a dot the extension stays blank,
// and longer parts are cut to 8 and 3.
void split_name(const char* name, char* base, char* ext) {
    std::memset(base, ' ', 8);
    std::memset(ext, ' ', 3);
    base[8] = 0;
    ext[3] = 0;
    const char* dot = std::strchr(name, '.');
    const size_t base_length = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
    std::memcpy(base, name, base_length < 8 ? base_length : 8);
    if (dot != nullptr) {
        const size_t ext_length = std::strlen(dot + 1);
        std::memcpy(ext, dot + 1, ext_length < 3 ? ext_length : 3);
    }
}

void scan_directory() {
    free_file_list();
    file_list.search_attributes = static_cast<uint16_t>(
        settings.send_options_on != 0 ? settings.hidden_mask : int16_t{kAttrDirectory});
    // Names in the list are given to DOS without a path: a directory that cannot be made the DOS
    // current directory is not listed, or they would reach the files of another directory.
    const bool current = dos_change_directory(current_path) == 1;

    char pattern[96];
    const size_t n = std::strlen(current_path);
    format_text(pattern, sizeof pattern, "%s%s????????.???", current_path,
                n > 0 && current_path[n - 1] == '\\' ? "" : "\\");

    // DOS keeps the state of a search in the current transfer area, so the caller's area is put
    // back afterwards and a search it has under way can go on.
    uint8_t* saved_dta = dos_get_dta();
    dos_set_dta(scan_dta);
    // An entry is linked before each search call, so there is always one more than DOS has filled.
    // The surplus one is removed when the search ends.
    FileEntry* entry = append_entry();
    if (entry == nullptr) show_error(OutOfMemory);
    if (entry != nullptr && current && dos_find_first(pattern, file_list.search_attributes) == 1) {
        copy_find_data(entry, scan_dta);
        count_entry(entry);
        for (;;) {
            FileEntry* next = append_entry();
            // The entries read so far stay in the list and remain usable.
            if (next == nullptr) {
                show_error(OutOfMemory);
                break;
            }
            if (dos_find_next() != 1) {
                // The spare entry is unlinked before its release. Its prev is never null here, as
                // the first match is already in the list.
                file_list.tail = next->prev;
                file_list.tail->next = nullptr;
                release_entry(next);
                break;
            }
            copy_find_data(next, scan_dta);
            count_entry(next);
        }
    }
    if (saved_dta != nullptr) dos_set_dta(saved_dta);

    // With no match the first, unfilled entry is still linked, although nothing was counted.
    if (file_list.entry_count == 0) {
        free_file_list();
    } else {
        file_list.cursor = file_list.head;
    }
    file_list.cursor_row = 3;
    // In a subdirectory the first entry is normally ".", so the cursor starts one entry and one
    // row further down. A lone dot entry keeps the cursor.
    if (file_list.cursor != nullptr && is_dot_entry(*file_list.cursor) &&
        file_list.cursor->next != nullptr) {
        file_list.cursor = file_list.cursor->next;
        file_list.cursor_row = 4;
    }
    // Must follow the scan, because the listed bytes are summed over the new list.
    refresh_disk_figures();
}

void reset_files() {
    free_file_list();
    free_tree();
    file_list.search_attributes = kAttrDirectory;
    std::strcpy(current_path, "C:\\");
    sort_key = -1;
    disk_figures = DiskFigures{512, 0, 0, 0};
    entry_limit = -1;
}

}  // namespace td
