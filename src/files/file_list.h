// The file list: the entries of the directory named by current_path, in the order DOS reports
// them, as a doubly linked list of heap entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "state/current_path.h"  // the directory the list is of

namespace td {

struct FileEntry {
    uint8_t attribute;  // DOS attribute byte
    uint16_t time;      // DOS packed time
    uint16_t date;      // DOS packed date
    uint32_t size;      // bytes; in tree nodes free for the directory send
    char name[13];      // NAME.EXT, upper case, NUL-terminated
    uint8_t mark;       // 1 = selected
    uint8_t level;      // depth of a tree node
    FileEntry* next;
    FileEntry* prev;
} __attribute__((packed));

// The first 24 bytes of an entry are the FileHeader that travels on the link.
inline constexpr int kFileHeaderSize = 24;
static_assert(offsetof(FileEntry, time) == 1);
static_assert(offsetof(FileEntry, size) == 5);
static_assert(offsetof(FileEntry, name) == 9);
static_assert(offsetof(FileEntry, mark) == 22);
static_assert(offsetof(FileEntry, next) == kFileHeaderSize);

// The fields of an entry's DOS packed date and time words (the words are packed by pack_dos_date
// and pack_dos_time, dos/dos.h).
constexpr int date_year(uint16_t date) {
    return 1980 + (date >> 9);
}
constexpr int date_month(uint16_t date) {
    return (date >> 5) & 0x0F;
}
constexpr int date_day(uint16_t date) {
    return date & 0x1F;
}
constexpr int time_hour(uint16_t time) {
    return time >> 11;
}
constexpr int time_minute(uint16_t time) {
    return (time >> 5) & 0x3F;
}
static_assert(date_year(pack_dos_date(2024, 2, 29)) == 2024 &&
              date_month(pack_dos_date(2024, 2, 29)) == 2 &&
              date_day(pack_dos_date(2024, 2, 29)) == 29);
static_assert(time_hour(pack_dos_time(23, 59, 58)) == 23 &&
              time_minute(pack_dos_time(23, 59, 58)) == 59);

inline bool is_directory(const FileEntry& e) {
    return e.attribute == kAttrDirectory;
}

// Counts are wider than the 16 bits of the original so that a directory of any size is counted.
struct FileList {
    FileEntry* head;
    FileEntry* tail;
    FileEntry* cursor;
    int cursor_row;  // 3..18
    int32_t entry_count;
    int32_t file_count;
    bool mark_all;
    int32_t marked_count;
    uint16_t search_attributes;
};

extern FileList file_list;

void scan_directory();
void free_file_list();
FileEntry* append_entry();
int32_t count_marked();
FileEntry* entry_at(int32_t index);
int is_system_file(const FileEntry& entry);

// One FileEntry from the heap shared by the file list and the tree, cleared; nullptr when memory
// is exhausted. Every entry goes back through release_entry.
FileEntry* allocate_entry();
void release_entry(FileEntry* entry);

// Caps the entries alive at once (file list and tree together), so that running out of memory can
// be tested; a negative limit means no cap beyond the heap's own.
void set_entry_limit(int64_t live_entries);
int64_t live_entry_count();

// The name part before the first "." and the extension after it, blank-padded to 8 and 3 (base
// holds 9 bytes, ext 4).
void split_name(const char* name, char* base, char* ext);

// Whether a name is a dot entry ("." or "..": it begins with a dot).
inline bool is_dot_entry(const FileEntry& e) {
    return e.name[0] == '.';
}

// Puts every global of the file model back to its start-up state (tests): the list and the tree
// freed, no sort key, current_path "C:\", no disk figures, no entry limit. The screens have
// reset_file_screens (panels/panel.h).
void reset_files();

}  // namespace td
