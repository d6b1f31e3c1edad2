#include "dos/dir_index.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>

#include "dos/files_internal.h"
#include "dos/names.h"

namespace td {

namespace {

// Whether a name has the shape of an alias: eight characters with "~" and a digit 1-9 last, then
// an extension or none.
bool may_be_alias(const std::string& dos_name) {
    const size_t dot = dos_name.find('.');
    const size_t base = dot == std::string::npos ? dos_name.size() : dot;
    return base == 8 && dos_name[6] == '~' && dos_name[7] >= '1' && dos_name[7] <= '9';
}

template <typename Map>
void insert_into(Map& map, const std::string& key, const std::string& name) {
    map[key].insert(name);
}

template <typename Map>
void erase_from(Map& map, const std::string& key, const std::string& name) {
    auto it = map.find(key);
    if (it == map.end()) return;
    it->second.erase(name);
    if (it->second.empty()) map.erase(it);
}

template <typename Map>
const std::string* first_of(const Map& map, const std::string& key) {
    auto it = map.find(key);
    if (it == map.end() || it->second.empty()) return nullptr;
    return &*it->second.begin();
}

}  // namespace

DirectoryIndex::DirectoryIndex(const std::vector<std::string>& names) {
    names_.reserve(names.size());
    for (const std::string& n : names)
        add(n);
}

void DirectoryIndex::add(const std::string& name) {
    if (!names_.insert(name).second) return;
    const std::optional<std::string> spelling = dos_spelling_of(name);
    if (spelling) {
        const std::string up = upper_dos(*spelling);
        if (is_valid_short_name(*spelling)) insert_into(short_, up, name);
        insert_into(by_spelling_, up, name);
    }
    insert_into(by_ascii_, upper_ascii(name), name);
    if (view_ && !place(name)) view_.reset();
}

void DirectoryIndex::remove(const std::string& name) {
    if (names_.erase(name) == 0) return;
    const std::optional<std::string> spelling = dos_spelling_of(name);
    bool view_stays = false;
    bool showed_itself = false;
    if (spelling) {
        const std::string up = upper_dos(*spelling);
        // A name that showed as itself and had no case variant frees a name no other name would
        // have taken, unless it has an alias's shape.
        if (view_ && is_valid_short_name(*spelling) && keeps(name, up)) {
            showed_itself = true;
            auto it = short_.find(up);
            view_stays = it != short_.end() && it->second.size() == 1 && !may_be_alias(up);
        }
        erase_from(short_, up, name);
        erase_from(by_spelling_, up, name);
    }
    erase_from(by_ascii_, upper_ascii(name), name);
    if (!view_) return;
    // A name that showed as an alias frees it for a name that holds a later one of its stem.
    if (!view_stays && !showed_itself) view_stays = frees_an_alias_alone(name);
    if (!view_stays) {
        // An alias freed may be the first free one of a name after it.
        view_.reset();
        return;
    }
    auto it = view_->shown.find(name);
    if (it != view_->shown.end()) {
        view_->host.erase(it->second);
        view_->shown.erase(it);
    }
}

bool DirectoryIndex::frees_an_alias_alone(const std::string& name) const {
    const auto it = view_->shown.find(name);
    if (it == view_->shown.end() || !may_be_alias(it->second)) return false;
    // A name that would take the freed alias first, or was pushed past it (or past its stem
    // with every digit taken), holds another alias of the same stem and extension.
    std::string other = it->second;
    for (char digit = '1'; digit <= '9'; ++digit) {
        other[7] = digit;
        if (other != it->second && view_->host.count(other) != 0) return false;
    }
    return true;
}

bool DirectoryIndex::keeps(const std::string& host, const std::string& up) const {
    const std::string* first = first_of(short_, up);
    return first != nullptr && *first == host;
}

bool DirectoryIndex::place(const std::string& name) {
    View& v = *view_;
    const std::optional<std::string> spelling = dos_spelling_of(name);
    if (spelling && is_valid_short_name(*spelling)) {
        const std::string up = upper_dos(*spelling);
        if (keeps(name, up)) {
            // It takes its own spelling: from a case variant that showed as it, or from a name
            // that had it as an alias; either must show as something else now.
            if (v.host.count(up) != 0) return false;
            v.host.emplace(up, name);
            v.shown.emplace(name, up);
            return true;
        }
    }
    // An alias: the first that neither a name showing as itself nor a name before it in byte
    // order holds. One that a name after it holds would move that name's.
    for (uint32_t bump = 0;; ++bump) {
        for (int digit = 1; digit <= 9; ++digit) {
            std::string alias = short_alias(name, digit, bump);
            auto held = v.host.find(alias);
            if (held == v.host.end()) {
                v.shown.emplace(name, alias);
                v.host.emplace(std::move(alias), name);
                return true;
            }
            if (!keeps(held->second, alias) && name < held->second) return false;
        }
    }
}

const DirectoryIndex::View& DirectoryIndex::view() const {
    if (!view_) {
        const std::vector<std::string> names(names_.begin(), names_.end());
        const std::vector<std::string> shown = short_name_view(names);
        view_.emplace();
        view_->host.reserve(names.size());
        view_->shown.reserve(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            view_->host.emplace(shown[i], names[i]);
            view_->shown.emplace(names[i], shown[i]);
        }
    }
    return *view_;
}

bool DirectoryIndex::find(const std::string& dos_name, std::string* host) const {
    const std::string spelled = host_name_of(dos_name);
    if (names_.count(spelled) != 0) {
        *host = spelled;
        return true;
    }
    // The 8.3 view: a name whose DOS spelling is a valid 8.3 name shows as it when it is the
    // first of that spelling in byte order; every other name shows as an alias, which has its
    // own shape.
    const std::string up = upper_dos(dos_name);
    if (const std::string* n = first_of(short_, up)) {
        *host = *n;
        return true;
    }
    if (may_be_alias(dos_name)) {
        const auto& shown = view().host;
        auto it = shown.find(up);
        if (it != shown.end()) {
            *host = it->second;
            return true;
        }
    }
    const std::string* by_spelling = first_of(by_spelling_, up);
    const std::string* by_ascii = first_of(by_ascii_, upper_ascii(dos_name));
    const std::string* n = by_spelling == nullptr ? by_ascii
                           : by_ascii == nullptr
                               ? by_spelling
                               : (*by_ascii < *by_spelling ? by_ascii : by_spelling);
    if (n == nullptr) return false;
    *host = *n;
    return true;
}

std::string DirectoryIndex::shown(const std::string& host) const {
    if (names_.count(host) == 0) return std::string();
    const std::optional<std::string> spelling = dos_spelling_of(host);
    if (spelling && is_valid_short_name(*spelling)) {
        const std::string up = upper_dos(*spelling);
        if (keeps(host, up)) return up;
    }
    const View& v = view();
    auto it = v.shown.find(host);
    return it == v.shown.end() ? std::string() : it->second;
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
    std::vector<std::string> names;
    if (!read_entry_names(dir_fd, &names)) {
        if (wd >= 0 && held_by_wd(wd) == nullptr) inotify_rm_watch(indexes.inotify_fd, wd);
        return nullptr;
    }
    if (wd < 0) {
        indexes.transient = std::make_unique<DirectoryIndex>(names);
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
    indexes.held.push_front(Held{st.st_dev, st.st_ino, wd, DirectoryIndex(names)});
    // Reports of changes made while the directory was read: applying them again is harmless.
    apply_reports();
    for (Held& h : indexes.held)
        if (h.wd == wd) return &h.index;
    // Dropped at once (an overflow): this read is still good for this look-up.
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
