// The host names of a directory arranged for resolving DOS names, kept between look-ups.
//
// Resolving a name used to read the whole directory, so receiving n files into one directory
// cost n² entries read. An index is kept per directory (by device and inode) while an inotify
// watch on it reports every entry made, removed or renamed there, by any process; the reports are
// applied before each use, so an index is never out of date. Where no watch can be had (no
// inotify, its limits reached, a network file system whose other clients report nothing) every
// look-up reads the directory afresh, as before.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "dos/short_view.h"

namespace td {

class DirectoryIndex {
  public:
    explicit DirectoryIndex(const std::vector<std::string>& names);

    void add(std::string_view name);
    void remove(std::string_view name);

    // The host name a DOS name resolves to: the host name that spells it exactly, then the 8.3
    // view, then a host name whose DOS spelling or ASCII upper case equals the name ignoring case
    // (the first in byte order). False when nothing answers to it.
    bool find(const std::string& dos_name, std::string* host) const;
    // The name DOS shows for a host name of the directory (empty when it has none).
    std::string shown(const std::string& host) const;

  private:
    // Every name once, in blocks of names, with the hashes of its keys; the tables below hold
    // entry numbers (open addressing), so a name costs some 60 bytes, not a string object in each
    // of several maps.
    struct Entry {
        uint32_t at = 0;  // where the name starts in bytes_
        uint16_t size = 0;
        uint8_t flags = 0;           // kLive, kSpelled, kShort
        uint32_t spelling_hash = 0;  // of its DOS spelling in DOS upper case
        uint32_t ascii_hash = 0;     // of its bytes in ASCII upper case
    };
    enum Key { kName, kSpelling, kAscii, kShown };

    std::string_view name_of(uint32_t e) const {
        return std::string_view(bytes_.c_str(entries_[e].at), entries_[e].size);
    }
    uint32_t hash_of(uint32_t e, Key key) const;
    bool has_key(uint32_t e, Key key, std::string_view text) const;
    void insert(Key key, uint32_t e) const;
    void erase(Key key, uint32_t e) const;
    // The entry of that key and text (the first in byte order of the names, with `short_only`
    // only a name whose DOS spelling is a valid 8.3 name), or kNone.
    uint32_t first_of(Key key, std::string_view text, bool short_only = false) const;
    uint32_t entry_named(std::string_view name) const { return first_of(kName, name); }
    // Keeps only the entries of names still there (a name removed leaves its room behind until
    // then).
    void compact();

    // The 8.3 view of every name, made when a look-up needs it (an alias is asked for), then kept
    // up to date as names come (each takes the first free alias, as it would in a whole view) and
    // made again when a change could move another name's alias.
    void make_view() const;
    void drop_view() const;
    // Puts a name just added into the view, moving the aliases of names after it that it or a
    // name moved takes; false when it takes its own spelling from a name that showed as it.
    bool place(uint32_t e);
    // Whether removing entry `e` (still in the view) frees an alias no other name could move
    // to: no other alias of the same stem and extension is held.
    bool frees_an_alias_alone(uint32_t e) const;
    // Whether entry `e` shows as its own DOS spelling (`up`), not as an alias.
    bool keeps(uint32_t e, std::string_view up) const;

    NameBuffer bytes_;
    std::deque<Entry> entries_;
    uint32_t live_ = 0;
    // Every live entry by its name; those with a DOS spelling by it in DOS upper case (names
    // whose spelling is a valid 8.3 name have kShort: the first in byte order shows as it); every
    // name by its bytes in ASCII upper case; with the view, every entry by the name it shows.
    struct Slots {
        std::vector<uint32_t> slots;
        uint32_t count = 0;
    };
    mutable Slots tables_[4];
    mutable std::vector<ShownName> shown_;  // by entry, while the view is made
    mutable bool view_made_ = false;
};

// The index of the directory open for reading as `dir_fd`: the one held, brought up to date, or
// one read now. Null when the directory cannot be read. The
// pointer is good until the next call.
const DirectoryIndex* directory_index(int dir_fd);

// Drops every index and watch (part of dos_reset).
void reset_directory_indexes();

}  // namespace td
