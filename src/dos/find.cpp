// Searches (4Eh, 4Fh): a search takes the matching entries of a directory at its first call, in
// the 8.3 view, and hands them out one by one through the disk transfer area, whose reserved bytes
// name the search's slot, so many searches (a tree's parents) can wait at once.
//
// The directories searched lately stay open, with the 8.3 names of their subdirectories: a search
// in one of those subdirectories (a tree is read one level down at a time) opens it from its
// parent's descriptor, one component that is no symbolic link, instead of resolving the whole
// path from the drive's root again. A parent is used so only while it still stands where it was
// (its host path, as the kernel gives it for the descriptor, is the one it was reached by, beneath
// the drive's root) and holds what it held when it was read (its change time is the same).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "dos/files_internal.h"
#include "dos/names.h"
#include "dos/short_view.h"
#include "pc/unique_fd.h"

namespace td {

namespace {

constexpr int kSearchCount = 128;

uint8_t default_dta[kDtaSize];
uint8_t* current_dta = default_dta;

struct FindRecord {
    EntryInfo info;
    ShownName name;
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
    std::memcpy(d + 9, f.name.text, 12);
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

constexpr uint32_t kNoHost = UINT32_MAX;

// A directory read by a search, held open.
struct ReadDirectory {
    int drive = -1;
    std::string key;                 // its DOS path as searched: "C:", "C:\\SUB\\DIR"
    std::vector<std::string> comps;  // its host components below the drive's root
    UniqueFd fd;
    timespec changed{};  // its change time when it was read
    // Its subdirectories: the shown name and where the host name is in host_names, by shown name.
    std::vector<std::pair<ShownName, uint32_t>> subdirectories;
    NameBuffer host_names;
    uint64_t last_used = 0;
};

constexpr int kReadDirectories = 32;  // more than the levels of a path
ReadDirectory read_directories[kReadDirectories];

// The drive and DOS components of an absolute path ("C:\\A\\B\\*.*", "\\A\\*.*"). False for a
// relative path, and for one with "." or "..", or that resolve refuses.
bool absolute_parts(const char* path, int* drive, std::vector<std::string>* parts) {
    const std::string p(path);
    *drive = current_drive;
    size_t at = 0;
    if (p.size() >= 2 && p[1] == ':') {
        const char letter = upper_ascii(p.substr(0, 1))[0];
        if (letter < 'A' || letter > 'Z') return false;
        *drive = letter - 'A';
        at = 2;
    }
    if (!drive_ok(*drive) || at >= p.size() || (p[at] != '\\' && p[at] != '/')) return false;
    parts->clear();
    std::string cur;
    for (size_t i = at + 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '\\' && p[i] != '/') {
            cur += p[i];
            continue;
        }
        if (cur.empty()) continue;
        if (cur.find_first_not_of('.') == std::string::npos) return false;
        if (!parts->empty() && has_wildcard(parts->back())) return false;
        parts->push_back(std::move(cur));
        cur.clear();
    }
    return !parts->empty();
}

std::string key_of(int drive, const std::vector<std::string>& parts, size_t count) {
    std::string key(1, static_cast<char>('A' + drive));
    key += ':';
    for (size_t i = 0; i < count; ++i) {
        key += '\\';
        key += parts[i];
    }
    return key;
}

// The held directory of that key, when it still stands where it was and is as it was read; its
// status in `st`.
ReadDirectory* held_directory(int drive, const std::string& key, struct stat* st) {
    for (ReadDirectory& d : read_directories) {
        if (d.drive != drive || d.key != key) continue;
        std::string expected = drives[drive].host_root;
        for (const std::string& c : d.comps) {
            if (expected.empty() || expected.back() != '/') expected += '/';
            expected += c;
        }
        char link[PATH_MAX];
        const std::string fd_path = "/proc/self/fd/" + std::to_string(d.fd.get());
        const ssize_t n = readlink(fd_path.c_str(), link, sizeof link);
        if (fstat(d.fd.get(), st) != 0 || st->st_ctim.tv_sec != d.changed.tv_sec ||
            st->st_ctim.tv_nsec != d.changed.tv_nsec ||
            n != static_cast<ssize_t>(expected.size()) ||
            std::memcmp(link, expected.data(), expected.size()) != 0) {
            d = ReadDirectory{};
            return nullptr;
        }
        d.last_used = ++use_clock;
        return &d;
    }
    return nullptr;
}

// Opens the subdirectory `name` (as searched) of a held directory from its descriptor; none when
// it is not one of its subdirectories as read, or it is a symbolic link (resolved from the root).
UniqueFd open_subdirectory(const ReadDirectory& parent, const std::string& name, std::string* host) {
    const auto& subs = parent.subdirectories;
    const auto it = std::lower_bound(
        subs.begin(), subs.end(), name,
        [](const auto& sub, const std::string& n) { return sub.first.view() < n; });
    if (it == subs.end() || it->first.view() != name) return UniqueFd();
    *host = parent.host_names.c_str(it->second);
    return UniqueFd(
        openat(parent.fd.get(), host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Keeps a directory just read open, when its change time can tell a later change.
void hold_directory(int drive, std::string key, std::vector<std::string> comps, UniqueFd fd,
                    const struct stat& st, int64_t read_at, const std::vector<FindRecord>& found,
                    const NameList& names, const std::vector<uint32_t>& hosts) {
    if (!settled_before(st.st_ctim, read_at)) return;
    ReadDirectory* slot = &read_directories[0];
    for (ReadDirectory& d : read_directories) {
        if (d.drive == drive && d.key == key) {
            slot = &d;
            break;
        }
        if (d.last_used < slot->last_used) slot = &d;
    }
    ReadDirectory d;
    d.drive = drive;
    d.key = std::move(key);
    d.comps = std::move(comps);
    d.fd = std::move(fd);
    d.changed = st.st_ctim;
    for (size_t i = 0; i < found.size(); ++i)
        if (hosts[i] != kNoHost && (found[i].info.attribute & kAttrDirectory))
            d.subdirectories.emplace_back(found[i].name, d.host_names.append(names[hosts[i]]));
    std::sort(d.subdirectories.begin(), d.subdirectories.end(),
              [](const auto& a, const auto& b) { return a.first.view() < b.first.view(); });
    d.last_used = ++use_clock;
    *slot = std::move(d);
}

}  // namespace

void reset_searches() {
    for (Search& s : searches)
        s = Search{};
    for (ReadDirectory& d : read_directories)
        d = ReadDirectory{};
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
    if (pattern == nullptr) return 0;
    const int64_t read_at = coarse_now_ns();  // before the directory is looked at

    // A subdirectory of a directory read lately opens from that directory's descriptor; any other
    // path resolves from the root.
    int drive = 0;
    std::vector<std::string> parts;
    const bool absolute = absolute_parts(pattern, &drive, &parts);
    std::vector<std::string> parent;  // host components of the directory searched
    std::string pat;
    UniqueFd dir_fd;
    struct stat up {};  // the status of its parent, for ".."
    bool have_up = false;
    if (absolute && parts.size() >= 2) {
        if (const ReadDirectory* held =
                held_directory(drive, key_of(drive, parts, parts.size() - 2), &up)) {
            std::string host;
            dir_fd = open_subdirectory(*held, parts[parts.size() - 2], &host);
            if (dir_fd) {
                parent = held->comps;
                parent.push_back(host);
                pat = parts.back();
                have_up = true;
            }
        }
    }
    if (!dir_fd) {
        Resolved r;
        if (resolve(pattern, &r) != 0 || r.dos_last.empty()) return 0;
        drive = r.drive;
        parent = std::move(r.parent);
        pat = r.dos_last;
        dir_fd.reset(open_drive_directory(drive, parent, O_RDONLY));
        if (!dir_fd) return 0;
    }
    struct stat self {};
    NameList names;
    if (fstat(dir_fd.get(), &self) != 0 || !read_entry_names(dir_fd.get(), &names)) return 0;
    std::vector<FindRecord> found;
    std::vector<uint32_t> hosts;  // the entry of names of each one found ("." and ".." none)
    if (!parent.empty() && (attributes & kAttrDirectory)) {
        // "." and ".." come first in a subdirectory, with the stamps of the directories.
        const char* dots[2] = {".", ".."};
        for (int k = 0; k < 2; ++k) {
            if (!dos_pattern_match(pat, dots[k])) continue;
            const struct stat* st = &self;
            if (k == 1 && !have_up) {
                std::vector<std::string> comps = parent;
                comps.pop_back();
                const UniqueFd up_fd(open_drive_directory(drive, comps, O_PATH));
                if (!up_fd || fstat(up_fd.get(), &up) != 0) continue;
            }
            if (k == 1) st = &up;
            FindRecord fr;
            dos_stamp_of(st->st_mtim.tv_sec, &fr.info.time, &fr.info.date);
            fr.info.attribute = kAttrDirectory;
            fr.info.size = 0;
            fr.name.set(dots[k]);
            found.push_back(fr);
            hosts.push_back(kNoHost);
        }
    }
    // The entries whose 8.3 names match, with those names; then what each is, and only those
    // the attributes ask for.
    const size_t first = found.size();
    {
        const std::vector<ShownName> view = short_view(names);
        found.reserve(first + names.size());
        hosts.reserve(first + names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            if (!dos_pattern_match(pat, view[i].view())) continue;
            FindRecord fr;
            fr.name = view[i];
            found.push_back(fr);
            hosts.push_back(static_cast<uint32_t>(i));
        }
    }
    {
        std::vector<std::optional<EntryInfo>> infos;
        infos_in(dir_fd.get(), names, std::span<const uint32_t>(hosts).subspan(first), &infos);
        size_t kept = first;
        for (size_t k = 0; k < infos.size(); ++k) {
            FindRecord fr = found[first + k];
            const uint32_t i = hosts[first + k];
            if (infos[k]) {
                fr.info = *infos[k];
            } else {
                std::vector<std::string> comps = parent;
                comps.emplace_back(names[i]);
                if (!info_at(drive, comps, &fr.info)) continue;
            }
            if (!included(fr.info.attribute, attributes)) continue;
            found[kept] = fr;
            hosts[kept] = i;
            ++kept;
        }
        found.resize(kept);
        hosts.resize(kept);
        if (kept < found.capacity() / 2) found.shrink_to_fit();
    }
    if (absolute) {
        hold_directory(drive, key_of(drive, parts, parts.size() - 1), std::move(parent),
                       std::move(dir_fd), self, read_at, found, names, hosts);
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
