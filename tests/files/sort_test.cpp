/*
 * Fills the global file list with chosen entries, sorts it by keys 0 to 3 and compares the
 * resulting sequence. The sort exchanges what the entries hold and leaves the links alone, so
 * pointers taken before a sort stay valid but may then show another file. Entries that compare
 * equal have a required order too, which a plain Shell sort written out here defines.
 */
#include "files/sort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "files/file_list.h"

namespace td {
namespace {

class Sorting : public ::testing::Test {
  protected:
    // The list is global, so it is emptied on both sides of a test.
    void SetUp() override { reset_files(); }
    void TearDown() override { reset_files(); }

    static FileEntry* add(const char* name, uint32_t size = 0, uint16_t date = 0, uint16_t time = 0,
                          uint8_t attribute = 0x20) {
        FileEntry* e = append_entry();
        std::strcpy(e->name, name);
        e->size = size;
        e->date = date;
        e->time = time;
        e->attribute = attribute;
        // The count is raised by hand with the append; reference_sort takes its length from it.
        ++file_list.entry_count;
        return e;
    }
    static std::string names() {
        std::string out;
        for (const FileEntry* e = file_list.head; e != nullptr; e = e->next) {
            if (!out.empty()) out += ' ';
            out += e->name;
        }
        return out;
    }
};

TEST_F(Sorting, OrdersKeepDotEntriesOnTop) {
    add(".", 0, 0, 0, 0x10);
    add("..", 0, 0, 0, 0x10);
    // The year 2050 is stored as 70 years after 1980, which sets the top bit of the 16-bit date. A
    // signed comparison would put this entry first instead of last under key 3.
    add("ABC.TXT", 30, pack_dos_date(2050, 1, 1), pack_dos_time(1, 0, 0));
    add("ZED", 10, pack_dos_date(1999, 5, 5), pack_dos_time(10, 30, 0));
    add("AB.TXT", 20, pack_dos_date(1999, 5, 5), pack_dos_time(9, 59, 0));
    add("SUB", 0, pack_dos_date(1985, 1, 1), 0, 0x10);
    add("M.C", 5, pack_dos_date(1999, 5, 5), pack_dos_time(10, 29, 0));
    // Key 0 orders by name, 1 by extension and then name, 2 by size, 3 by date and then time.
    // Under key 3 the three entries of the same day follow their times: 9:59, 10:29, 10:30.
    struct Case {
        int key;
        const char* order;
    } cases[] = {
        {0, ". .. AB.TXT ABC.TXT M.C SUB ZED"},
        {1, ". .. SUB ZED M.C AB.TXT ABC.TXT"},
        {2, ". .. SUB M.C ZED AB.TXT ABC.TXT"},
        {3, ". .. SUB AB.TXT M.C ZED ABC.TXT"},
    };
    for (const Case& c : cases) {
        sort_file_list(c.key);
        EXPECT_EQ(c.order, names()) << c.key;
    }
}

TEST_F(Sorting, MarksTravelWithTheirEntriesAndLinksStay) {
    FileEntry* first = add("B");
    FileEntry* second = add("A");
    second->mark = 1;
    sort_file_list(0);
    EXPECT_EQ(first, file_list.head);
    EXPECT_EQ(second, file_list.tail);
    // The first node now holds A together with its mark, while head and tail still point to the
    // same nodes.
    EXPECT_STREQ("A", first->name);
    EXPECT_EQ(1, first->mark);
    EXPECT_EQ(0, second->mark);
}

// The sort as a walk from the head for every position: the reference that fast positional access
// must match comparison for comparison, exchange for exchange.
void reference_sort(int key) {
    const int32_t n = file_list.entry_count;
    // For 300 entries the gaps are 150, 75, 37, 18, 9, 4, 2 and 1. Lists of zero or one entry give
    // gap 0 and are left alone.
    for (int32_t gap = n / 2; gap > 0; gap /= 2) {
        for (int32_t i = gap; i < n; ++i) {
            // The index must be signed, since stepping down by the gap takes it below zero to end
            // the loop.
            for (int32_t j = i - gap; j >= 0; j -= gap) {
                FileEntry* a = entry_at(j);
                FileEntry* b = entry_at(j + gap);
                // A dot entry on either side ends the run, so dot entries are never exchanged and
                // nothing moves past them.
                if (a->name[0] == '.' || b->name[0] == '.') break;
                if (entries_in_order(*a, *b, key)) break;
                exchange_entries(a, b);
            }
        }
    }
}

TEST_F(Sorting, EqualKeysEndAsTheShellSortLeavesThem) {
    for (int key = 0; key < 4; ++key) {
        std::vector<std::string> expected;
        for (int round = 0; round < 2; ++round) {
            reset_files();
            // Both rounds start from the same seed and so sort the same list, first with the
            // reference and then with the real sort.
            std::mt19937 same(static_cast<unsigned>(key * 100));
            for (int i = 0; i < 300; ++i) {
                char name[13];
                // Only 40 x 3 = 120 names exist for 300 entries, so ties are certain even by name.
                std::snprintf(name, sizeof name, "F%03u.%c", static_cast<unsigned>(same() % 40),
                              static_cast<char>('A' + same() % 3));
                add(name, same() % 5, static_cast<uint16_t>(same() % 4),
                    static_cast<uint16_t>(same() % 3 << 11 | same() % 2 << 5 | same() % 30),
                    static_cast<uint8_t>(same() % 2 ? 0x20 : 0x21));
            }
            if (round == 0) {
                reference_sort(key);
            } else {
                sort_file_list(key);
            }
            std::vector<std::string> got;
            for (const FileEntry* e = file_list.head; e != nullptr; e = e->next) {
                // The fields beside the sort key tell tied entries apart, so a different order
                // among them shows up.
                got.push_back(std::string(e->name) + "/" + std::to_string(e->size) + "/" +
                              std::to_string(e->time) + "/" + std::to_string(e->attribute));
            }
            if (round == 0) {
                expected = got;
            } else {
                EXPECT_EQ(expected, got) << key;
            }
        }
    }
}

TEST_F(Sorting, ShortListsOnlyShowTheMessage) {
    sort_file_list(0);
    EXPECT_EQ(nullptr, file_list.head);
    add("ONLY");
    sort_file_list(2);
    EXPECT_EQ("ONLY", names());
}

}  // namespace
}  // namespace td
