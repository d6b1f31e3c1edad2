// Searches (4Eh, 4Fh): a search takes the matching entries of a directory at its first call, in
// the 8.3 view, and hands them out one by one through the disk transfer area, whose reserved bytes
// name the search's slot, so many searches (a tree's parents) can wait at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "dos/files_internal.h"
#include "dos/names.h"
#include "pc/unique_fd.h"

namespace td {

namespace {

constexpr int kSearchCount = 128;

uint8_t default_dta[kDtaSize];
uint8_t* current_dta = default_dta;

struct FindRecord {
    EntryInfo info;
    std::string name;
};

struct Search {
    uint32_t generation = 0;
    uint64_t last_used = 0;
    std::vector<FindRecord> found;
};

Search searches[kSearchCount];
uint32_t next_generation = 1;
uint64_t use_clock = 0;

void put_find_data(uint8_t* dta, const FindRecord& f) {
    uint8_t* d = dta + kFindDataOffset;
    d[0] = f.info.attribute;
    d[1] = static_cast<uint8_t>(f.info.time);
    d[2] = static_cast<uint8_t>(f.info.time >> 8);
    d[3] = static_cast<uint8_t>(f.info.date);
    d[4] = static_cast<uint8_t>(f.info.date >> 8);
    for (int i = 0; i < 4; ++i)
        d[5 + i] = static_cast<uint8_t>(f.info.size >> (8 * i));
    std::memset(d + 9, 0, 13);
    std::memcpy(d + 9, f.name.data(), f.name.size() < 12 ? f.name.size() : 12);
}

// The reserved bytes: "TD", the slot, its generation and the index of the next entry.
void put_state(uint8_t* dta, int slot, uint32_t generation, uint32_t index) {
    std::memset(dta, 0, kFindDataOffset);
    dta[0] = 'T';
    dta[1] = 'D';
    dta[2] = static_cast<uint8_t>(slot);
    for (int i = 0; i < 4; ++i)
        dta[3 + i] = static_cast<uint8_t>(generation >> (8 * i));
    for (int i = 0; i < 4; ++i)
        dta[7 + i] = static_cast<uint8_t>(index >> (8 * i));
}

int step_search(uint8_t* dta, int slot, uint32_t index) {
    Search& s = searches[slot];
    if (index >= s.found.size()) {
        put_state(dta, slot, s.generation, index);
        return 0;
    }
    put_find_data(dta, s.found[index]);
    put_state(dta, slot, s.generation, index + 1);
    s.last_used = ++use_clock;
    // A search that has handed out its last entry frees its slot at once, so finished searches
    // never push out the ones still waiting (the tree's parents).
    if (index + 1 >= s.found.size()) s = Search{};
    return 1;
}

}  // namespace

void reset_searches() {
    for (Search& s : searches)
        s = Search{};
    current_dta = default_dta;
    std::memset(default_dta, 0, sizeof default_dta);
}

void dos_set_dta(uint8_t* dta) {
    current_dta = dta ? dta : default_dta;
}

uint8_t* dos_get_dta() {
    return current_dta;
}

int dos_find_first(const char* pattern, int attributes) {
    uint8_t* dta = current_dta;
    std::memset(dta, 0, kFindDataOffset);
    Resolved r;
    if (resolve(pattern, &r) != 0 || r.dos_last.empty()) return 0;
    std::string pat = r.dos_last;
    // The directory is read and its entries looked at through one descriptor; only symbolic
    // links take the resolution from the drive's root, which decides whether they stay inside it.
    const UniqueFd dir(open_drive_directory(r.drive, r.parent, O_RDONLY));
    if (!dir) return 0;
    const int dir_fd = dir.get();
    std::vector<std::string> names;
    if (!read_entry_names(dir_fd, &names)) return 0;
    std::vector<std::string> view = short_name_view(names);

    std::vector<FindRecord> found;
    if (!r.parent.empty() && (attributes & kAttrDirectory)) {
        // "." and ".." come first in a subdirectory, with the stamps of the directories.
        const char* dots[2] = {".", ".."};
        for (int k = 0; k < 2; ++k) {
            if (!dos_pattern_match(pat, dots[k])) continue;
            struct stat st {};
            if (k == 0) {
                if (fstat(dir_fd, &st) != 0) continue;
            } else {
                std::vector<std::string> comps = r.parent;
                comps.pop_back();
                const UniqueFd up(open_drive_directory(r.drive, comps, O_PATH));
                if (!up || fstat(up.get(), &st) != 0) continue;
            }
            FindRecord fr;
            dos_stamp_of(st.st_mtim.tv_sec, &fr.info.time, &fr.info.date);
            fr.info.attribute = kAttrDirectory;
            fr.info.size = 0;
            fr.name = dots[k];
            found.push_back(fr);
        }
    }
    std::vector<size_t> matching;
    std::vector<const std::string*> matching_names;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!dos_pattern_match(pat, view[i])) continue;
        matching.push_back(i);
        matching_names.push_back(&names[i]);
    }
    std::vector<std::optional<EntryInfo>> infos;
    infos_in(dir_fd, matching_names, &infos);
    for (size_t k = 0; k < matching.size(); ++k) {
        const size_t i = matching[k];
        FindRecord fr;
        if (infos[k]) {
            fr.info = *infos[k];
        } else {
            std::vector<std::string> comps = r.parent;
            comps.push_back(names[i]);
            if (!info_at(r.drive, comps, &fr.info)) continue;
        }
        if (!included(fr.info.attribute, attributes)) continue;
        fr.name = view[i];
        found.push_back(std::move(fr));
    }
    if (found.empty()) return 0;

    int slot = 0;
    for (int i = 1; i < kSearchCount; ++i)
        if (searches[i].last_used < searches[slot].last_used) slot = i;
    Search& s = searches[slot];
    s.generation = next_generation++;
    if (next_generation == 0) next_generation = 1;
    s.found = std::move(found);
    return step_search(dta, slot, 0);
}

int dos_find_next() {
    uint8_t* dta = current_dta;
    if (dta[0] != 'T' || dta[1] != 'D' || dta[2] >= kSearchCount) return 0;
    int slot = dta[2];
    uint32_t generation = 0, index = 0;
    for (int i = 0; i < 4; ++i)
        generation |= static_cast<uint32_t>(dta[3 + i]) << (8 * i);
    for (int i = 0; i < 4; ++i)
        index |= static_cast<uint32_t>(dta[7 + i]) << (8 * i);
    if (generation == 0 || searches[slot].generation != generation) return 0;
    return step_search(dta, slot, index);
}

}  // namespace td
