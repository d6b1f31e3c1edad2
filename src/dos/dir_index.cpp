#include "dos/dir_index.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "dos/files_internal.h"
#include "dos/names.h"

namespace td {

namespace {

constexpr uint32_t kNone = UINT32_MAX;
constexpr uint8_t kLive = 1;     // the name is in the directory
constexpr uint8_t kSpelled = 2;  // it has a DOS spelling
constexpr uint8_t kShort = 4;    // that spelling is a valid 8.3 name

uint32_t hash_text(std::string_view text) {
    return static_cast<uint32_t>(std::hash<std::string_view>()(text));
}

// Whether a name has the shape of an alias: eight characters with "~" and a digit 1-9 last, then
// an extension or none.
bool may_be_alias(std::string_view dos_name) {
    const size_t dot = dos_name.find('.');
    const size_t base = dot == std::string::npos ? dos_name.size() : dot;
    return base == 8 && dos_name[6] == '~' && dos_name[7] >= '1' && dos_name[7] <= '9';
}

}  // namespace

DirectoryIndex::DirectoryIndex(const std::vector<std::string>& names) {
    for (const std::string& n : names)
        add(n);
}

uint32_t DirectoryIndex::hash_of(uint32_t e, Key key) const {
    switch (key) {
        case kName:
            return hash_text(name_of(e));
        case kSpelling:
            return entries_[e].spelling_hash;
        case kAscii:
            return entries_[e].ascii_hash;
        case kShown:
            return hash_text(shown_[e].view());
    }
    return 0;
}

bool DirectoryIndex::has_key(uint32_t e, Key key, std::string_view text) const {
    switch (key) {
        case kName:
            return name_of(e) == text;
        case kSpelling: {
            if (!(entries_[e].flags & kSpelled)) return false;
            const std::optional<std::string> spelling = dos_spelling_of(name_of(e));
            return spelling && upper_dos(*spelling) == text;
        }
        case kAscii:
            return upper_ascii(name_of(e)) == text;
        case kShown:
            return shown_[e].view() == text;
    }
    return false;
}

void DirectoryIndex::insert(Key key, uint32_t e) const {
    Slots& t = tables_[key];
    if ((t.count + 1) * 10 > t.slots.size() * 7) {
        std::vector<uint32_t> old;
        old.swap(t.slots);
        t.slots.assign(std::max<size_t>(16, old.size() * 2), kNone);
        t.count = 0;
        for (const uint32_t o : old)
            if (o != kNone) insert(key, o);
    }
    const size_t mask = t.slots.size() - 1;
    size_t at = hash_of(e, key) & mask;
    while (t.slots[at] != kNone)
        at = (at + 1) & mask;
    t.slots[at] = e;
    ++t.count;
}

void DirectoryIndex::erase(Key key, uint32_t e) const {
    Slots& t = tables_[key];
    if (t.slots.empty()) return;
    const size_t mask = t.slots.size() - 1;
    size_t hole = hash_of(e, key) & mask;
    while (t.slots[hole] != e) {
        if (t.slots[hole] == kNone) return;
        hole = (hole + 1) & mask;
    }
    // Linear probing: what follows moves back into the hole unless that would put it before
    // its own place.
    for (size_t j = (hole + 1) & mask; t.slots[j] != kNone; j = (j + 1) & mask) {
        const size_t home = hash_of(t.slots[j], key) & mask;
        const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (stays) continue;
        t.slots[hole] = t.slots[j];
        hole = j;
    }
    t.slots[hole] = kNone;
    --t.count;
}

uint32_t DirectoryIndex::first_of(Key key, std::string_view text, bool short_only) const {
    const Slots& t = tables_[key];
    if (t.slots.empty()) return kNone;
    const size_t mask = t.slots.size() - 1;
    const uint32_t h = hash_text(text);
    uint32_t best = kNone;
    for (size_t at = h & mask; t.slots[at] != kNone; at = (at + 1) & mask) {
        const uint32_t e = t.slots[at];
        if ((key == kSpelling || key == kAscii) && hash_of(e, key) != h) continue;
        if (short_only && !(entries_[e].flags & kShort)) continue;
        if (!has_key(e, key, text)) continue;
        if (key == kName || key == kShown) return e;  // one entry has it
        if (best == kNone || name_of(e) < name_of(best)) best = e;
    }
    return best;
}

void DirectoryIndex::add(std::string_view name) {
    if (entry_named(name) != kNone) return;
    if (entries_.size() >= live_ + live_ / 4 + 1024) compact();
    Entry entry;
    entry.size = static_cast<uint16_t>(name.size());
    entry.flags = kLive;
    const std::optional<std::string> spelling = dos_spelling_of(name);
    if (spelling) {
        entry.flags |= kSpelled;
        if (is_valid_short_name(*spelling)) entry.flags |= kShort;
        entry.spelling_hash = hash_text(upper_dos(*spelling));
    }
    entry.ascii_hash = hash_text(upper_ascii(name));
    entry.at = bytes_.append(name);
    const auto e = static_cast<uint32_t>(entries_.size());
    entries_.push_back(entry);
    ++live_;
    insert(kName, e);
    if (spelling) insert(kSpelling, e);
    insert(kAscii, e);
    if (view_made_) {
        shown_.resize(entries_.size());
        if (!place(e)) drop_view();
    }
}

void DirectoryIndex::remove(std::string_view name) {
    const uint32_t e = entry_named(name);
    if (e == kNone) return;
    const std::optional<std::string> spelling = dos_spelling_of(name);
    bool view_stays = false;
    bool showed_itself = false;
    if (view_made_ && spelling && is_valid_short_name(*spelling)) {
        const std::string up = upper_dos(*spelling);
        // A name that showed as itself and had no case variant frees a name no other name would
        // have taken, unless it has an alias's shape.
        if (keeps(e, up)) {
            showed_itself = true;
            uint32_t variants = 0;
            const Slots& t = tables_[kSpelling];
            const size_t mask = t.slots.size() - 1;
            const uint32_t h = hash_text(up);
            for (size_t at = h & mask; t.slots[at] != kNone; at = (at + 1) & mask) {
                const uint32_t o = t.slots[at];
                if (o != e && hash_of(o, kSpelling) == h && (entries_[o].flags & kShort) &&
                    has_key(o, kSpelling, up))
                    ++variants;
            }
            view_stays = variants == 0 && !may_be_alias(up);
        }
    }
    erase(kName, e);
    if (spelling) erase(kSpelling, e);
    erase(kAscii, e);
    entries_[e].flags = 0;
    --live_;
    if (!view_made_) return;
    // A name that showed as an alias frees it for a name that holds a later one of its stem.
    if (!view_stays && !showed_itself) view_stays = frees_an_alias_alone(e);
    if (!view_stays) {
        // An alias freed may be the first free one of a name after it.
        drop_view();
        return;
    }
    if (!shown_[e].empty()) {
        erase(kShown, e);
        shown_[e] = ShownName{};
    }
}

void DirectoryIndex::compact() {
    DirectoryIndex fresh{std::vector<std::string>{}};
    for (uint32_t e = 0; e < entries_.size(); ++e)
        if (entries_[e].flags & kLive) fresh.add(name_of(e));
    *this = std::move(fresh);
}

bool DirectoryIndex::frees_an_alias_alone(uint32_t e) const {
    if (shown_[e].empty() || !may_be_alias(shown_[e].view())) return false;
    // A name that would take the freed alias first, or was pushed past it (or past its stem
    // with every digit taken), holds another alias of the same stem and extension.
    std::string other(shown_[e].view());
    for (char digit = '1'; digit <= '9'; ++digit) {
        other[7] = digit;
        if (other != shown_[e].view() && first_of(kShown, other) != kNone) return false;
    }
    return true;
}

bool DirectoryIndex::keeps(uint32_t e, std::string_view up) const {
    return first_of(kSpelling, up, true) == e;
}

bool DirectoryIndex::place(uint32_t e) {
    const std::string_view name = name_of(e);
    const std::optional<std::string> spelling = dos_spelling_of(name);
    if (spelling && is_valid_short_name(*spelling)) {
        const std::string up = upper_dos(*spelling);
        if (keeps(e, up)) {
            // It takes its own spelling: from a case variant that showed as it, or from a name
            // that had it as an alias; either must show as something else now.
            if (first_of(kShown, up) != kNone) return false;
            shown_[e].set(up);
            insert(kShown, e);
            return true;
        }
    }
    // An alias: the first that neither a name showing as itself nor a name before it in byte
    // order holds. One that a name after it holds is taken from it, and that name takes its own
    // first alias so again, and so on: the names before each keep theirs, and no alias is freed.
    for (uint32_t placing = e; placing != kNone;) {
        const std::string_view placed_name = name_of(placing);
        uint32_t moved = kNone;
        bool done = false;
        for (uint32_t bump = 0; !done; ++bump) {
            for (int digit = 1; digit <= 9; ++digit) {
                const std::string alias = short_alias(placed_name, digit, bump);
                const uint32_t held = first_of(kShown, alias);
                if (held != kNone && (keeps(held, alias) || name_of(held) < placed_name)) continue;
                if (held != kNone) {
                    erase(kShown, held);
                    shown_[held] = ShownName{};
                    moved = held;
                }
                shown_[placing].set(alias);
                insert(kShown, placing);
                done = true;
                break;
            }
        }
        placing = moved;
    }
    return true;
}

void DirectoryIndex::make_view() const {
    if (view_made_) return;
    std::vector<uint32_t> live;
    std::vector<std::string_view> names;
    live.reserve(live_);
    names.reserve(live_);
    for (uint32_t e = 0; e < entries_.size(); ++e) {
        if (!(entries_[e].flags & kLive)) continue;
        live.push_back(e);
        names.push_back(name_of(e));
    }
    const std::vector<ShownName> view = short_view(names);
    shown_.assign(entries_.size(), ShownName{});
    tables_[kShown] = Slots{};
    for (size_t k = 0; k < live.size(); ++k) {
        shown_[live[k]] = view[k];
        insert(kShown, live[k]);
    }
    view_made_ = true;
}

void DirectoryIndex::drop_view() const {
    std::vector<ShownName>().swap(shown_);
    tables_[kShown] = Slots{};
    view_made_ = false;
}

bool DirectoryIndex::find(const std::string& dos_name, std::string* host) const {
    const std::string spelled = host_name_of(dos_name);
    if (entry_named(spelled) != kNone) {
        *host = spelled;
        return true;
    }
    // The 8.3 view: a name whose DOS spelling is a valid 8.3 name shows as it when it is the
    // first of that spelling in byte order; every other name shows as an alias, which has its
    // own shape.
    const std::string up = upper_dos(dos_name);
    if (const uint32_t e = first_of(kSpelling, up, true); e != kNone) {
        *host = name_of(e);
        return true;
    }
    if (may_be_alias(dos_name)) {
        make_view();
        if (const uint32_t e = first_of(kShown, up); e != kNone) {
            *host = name_of(e);
            return true;
        }
    }
    const uint32_t by_spelling = first_of(kSpelling, up);
    const uint32_t by_ascii = first_of(kAscii, upper_ascii(dos_name));
    const uint32_t e = by_spelling == kNone ? by_ascii
                       : by_ascii == kNone
                           ? by_spelling
                           : (name_of(by_ascii) < name_of(by_spelling) ? by_ascii : by_spelling);
    if (e == kNone) return false;
    *host = name_of(e);
    return true;
}

std::string DirectoryIndex::shown(const std::string& host) const {
    const uint32_t e = entry_named(host);
    if (e == kNone) return std::string();
    const std::optional<std::string> spelling = dos_spelling_of(host);
    if (spelling && is_valid_short_name(*spelling)) {
        const std::string up = upper_dos(*spelling);
        if (keeps(e, up)) return up;
    }
    make_view();
    return std::string(shown_[e].view());
}

namespace {

constexpr size_t kMaxHeld = 64;  // directories with an index and a watch
// Entries made, removed and renamed; the directory itself removed, or its own attributes changed
// (a directory no longer readable is read again, and refused as before).
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR;

struct Held {
    dev_t dev;
    ino_t ino;
    int wd;
    DirectoryIndex index;
};

struct Indexes {
    int inotify_fd = -1;
    bool tried = false;    // inotify_init1 was called
    std::list<Held> held;  // most recently used first
    std::unique_ptr<DirectoryIndex> transient;
};

Indexes indexes;

void drop(std::list<Held>::iterator it) {
    inotify_rm_watch(indexes.inotify_fd, it->wd);
    indexes.held.erase(it);
}

void drop_all() {
    while (!indexes.held.empty())
        drop(indexes.held.begin());
}

Held* held_by_wd(int wd) {
    for (Held& h : indexes.held)
        if (h.wd == wd) return &h;
    return nullptr;
}

// Applies every report that has come since the last look.
void apply_reports() {
    if (indexes.inotify_fd < 0 || indexes.held.empty()) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = read(indexes.inotify_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EAGAIN: nothing more
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                drop_all();
                continue;
            }
            Held* h = held_by_wd(ev->wd);
            if (h == nullptr) continue;
            const bool self = ev->len == 0;
            if ((ev->mask & (IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT)) ||
                (self && (ev->mask & IN_ATTRIB))) {
                for (auto it = indexes.held.begin(); it != indexes.held.end(); ++it)
                    if (&*it == h) {
                        drop(it);
                        break;
                    }
                continue;
            }
            if (self) continue;
            const std::string name(ev->name);
            if (ev->mask & (IN_CREATE | IN_MOVED_TO)) h->index.add(name);
            if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) h->index.remove(name);
        }
    }
}

// Whether changes made in the directory by others are reported to a watch: not on file systems
// whose other clients change them behind the kernel's back.
bool reports_every_change(int dir_fd) {
    struct statfs fs {};
    if (fstatfs(dir_fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case FUSE_SUPER_MAGIC:
        case V9FS_MAGIC:
        case CEPH_SUPER_MAGIC:
        case AFS_SUPER_MAGIC:
        case AFS_FS_MAGIC:
        case CODA_SUPER_MAGIC:
            return false;
        default:
            return true;
    }
}

// A watch on the directory, or -1.
int watch(int dir_fd) {
    if (!indexes.tried) {
        indexes.tried = true;
        indexes.inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    if (indexes.inotify_fd < 0 || !reports_every_change(dir_fd)) return -1;
    const std::string path = "/proc/self/fd/" + std::to_string(dir_fd);
    return inotify_add_watch(indexes.inotify_fd, path.c_str(), kWatchMask);
}

}  // namespace

const DirectoryIndex* directory_index(int dir_fd) {
    struct stat st {};
    if (fstat(dir_fd, &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    apply_reports();
    for (auto it = indexes.held.begin(); it != indexes.held.end(); ++it) {
        if (it->dev != st.st_dev || it->ino != st.st_ino) continue;
        if (it != indexes.held.begin()) indexes.held.splice(indexes.held.begin(), indexes.held, it);
        return &indexes.held.front().index;
    }
    // The watch comes first, so whatever changes while the directory is read is reported too.
    const int wd = watch(dir_fd);
    DirectoryIndex index{std::vector<std::string>{}};
    if (!read_entry_names(dir_fd, [&index](std::string_view name) { index.add(name); })) {
        if (wd >= 0 && held_by_wd(wd) == nullptr) inotify_rm_watch(indexes.inotify_fd, wd);
        return nullptr;
    }
    if (wd < 0) {
        indexes.transient = std::make_unique<DirectoryIndex>(std::move(index));
        return indexes.transient.get();
    }
    // The same watch as a held index's: the same directory reached by another device number
    // would be a mistake to share, so the old one goes.
    for (auto it = indexes.held.begin(); it != indexes.held.end(); ++it)
        if (it->wd == wd) {
            indexes.held.erase(it);  // the watch stays: it is the new one's
            break;
        }
    if (indexes.held.size() >= kMaxHeld) drop(std::prev(indexes.held.end()));
    indexes.held.push_front(Held{st.st_dev, st.st_ino, wd, std::move(index)});
    // Reports of changes made while the directory was read: applying them again is harmless.
    apply_reports();
    for (Held& h : indexes.held)
        if (h.wd == wd) return &h.index;
    // Dropped at once (an overflow): a read of now serves this look-up.
    std::vector<std::string> names;
    if (lseek(dir_fd, 0, SEEK_SET) != 0 || !read_entry_names(dir_fd, &names)) return nullptr;
    indexes.transient = std::make_unique<DirectoryIndex>(names);
    return indexes.transient.get();
}

void reset_directory_indexes() {
    drop_all();
    if (indexes.inotify_fd >= 0) close(indexes.inotify_fd);
    indexes.inotify_fd = -1;
    indexes.tried = false;
    indexes.transient.reset();
}

}  // namespace td
