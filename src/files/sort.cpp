// Sorting the file list: a Shell sort with the gaps n/2, n/4, ... 1 on list positions.
#include "files/sort.h"

#include <cstring>
#include <vector>

#include "files/files_texts.h"
#include "screen/boxes.h"
#include "screen/video.h"
#include "state/redraw.h"

namespace td {

int sort_key = -1;

// The bytes go through a local copy, so both pointers still name the same records afterwards and
// only their contents have changed places.
void exchange_entries(FileEntry* a, FileEntry* b) {
    uint8_t held[kFileHeaderSize];
    auto* pa = reinterpret_cast<uint8_t*>(a);
    auto* pb = reinterpret_cast<uint8_t*>(b);
    std::memcpy(held, pa, kFileHeaderSize);
    std::memcpy(pa, pb, kFileHeaderSize);
    std::memcpy(pb, held, kFileHeaderSize);
}

// Equal keys count as in order, so a tie causes no exchange. A key outside 0-3 finds every pair in
// order and leaves the list as it was.
bool entries_in_order(const FileEntry& a, const FileEntry& b, int key) {
    switch (key) {
        case 0:
            return std::strcmp(a.name, b.name) <= 0;
        case 1: {
            char base_a[9], ext_a[4], base_b[9], ext_b[4];
            split_name(a.name, base_a, ext_a);
            split_name(b.name, base_b, ext_b);
            return std::memcmp(ext_a, ext_b, 3) <= 0;
        }
        case 2:
            return a.size <= b.size;
        case 3: {
            const uint16_t date_a = a.date;
            const uint16_t date_b = b.date;
            const int hour_a = time_hour(a.time);
            const int hour_b = time_hour(b.time);
            const int minute_a = time_minute(a.time);
            const int minute_b = time_minute(b.time);
            // The date decides first, then the hour, then the minute. Seconds are not compared, so
            // two entries from the same minute tie.
            if (date_a != date_b) return date_a < date_b;
            if (hour_a != hour_b) return hour_a < hour_b;
            return minute_a <= minute_b;
        }
        default:
            return true;
    }
}

void sort_file_list(int key) {
    put_text(25, 5, message_text(kSortingMessage), AttributeRole::Normal);

    // The positions are taken once: exchanges move contents and leave the links, so position i
    // stays the same entry record throughout, as a walk from the head would find it.
    std::vector<FileEntry*> at;
    at.reserve(static_cast<size_t>(file_list.entry_count > 0 ? file_list.entry_count : 0));
    for (FileEntry* e = file_list.head; e != nullptr; e = e->next)
        at.push_back(e);
    const long n = static_cast<long>(at.size());

    // With five entries the gaps are 2 and 1. The last pass, at gap 1, compares neighbours and
    // finishes what the wider passes left. Lists of zero or one entry start at gap 0 and skip the
    // loop.
    for (long gap = n / 2; gap > 0; gap /= 2) {
        for (long i = gap; i < n; ++i) {
            // The entry that starts at position i moves down one gap at a time. At gap 2 and i = 4
            // it is compared with position 2, then with position 0 if it was exchanged.
            for (long j = i - gap; j >= 0; j -= gap) {
                FileEntry* a = at[static_cast<size_t>(j)];
                FileEntry* b = at[static_cast<size_t>(j + gap)];
                // A pair holding a dot entry is never exchanged, so dot entries keep their
                // positions at every gap.
                if (is_dot_entry(*a) || is_dot_entry(*b)) break;
                if (entries_in_order(*a, *b, key)) break;
                exchange_entries(a, b);
            }
        }
    }

    message_row_used = true;
    clear_message_row();
}

}  // namespace td
