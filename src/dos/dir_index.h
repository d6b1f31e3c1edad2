// The host names of a directory arranged for resolving DOS names, kept between look-ups.
//
// Resolving a name used to read the whole directory, so receiving n files into one directory
// cost n² entries read. An index is kept per directory (by device and inode) while an inotify
// watch on it reports every entry made, removed or renamed there, by any process; the reports are
// applied before each use, so an index is never out of date. Where no watch can be had (no
// inotify, its limits reached, a network file system whose other clients report nothing) every
// look-up reads the directory afresh, as before.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace td {

class DirectoryIndex {
  public:
    explicit DirectoryIndex(const std::vector<std::string>& names);

    void add(const std::string& name);
    void remove(const std::string& name);

    // The host name a DOS name resolves to: the host name that spells it exactly, then the 8.3
    // view, then a host name whose DOS spelling or ASCII upper case equals the name ignoring case
    // (the first in byte order). False when nothing answers to it.
    bool find(const std::string& dos_name, std::string* host) const;
    // The name DOS shows for a host name of the directory (empty when it has none).
    std::string shown(const std::string& host) const;

  private:
    // The 8.3 view of every name, made when a look-up needs it (an alias is asked for), then kept
    // up to date as names come (each takes the first free alias, as it would in a whole view) and
    // made again when a change could move another name's alias.
    struct View {
        std::unordered_map<std::string, std::string> host;   // shown -> host
        std::unordered_map<std::string, std::string> shown;  // host -> shown
    };
    const View& view() const;
    // Puts a name just added into the view; false when that moves another name's 8.3 name.
    bool place(const std::string& name);
    // Whether removing `name` (still in the view) frees an alias no other name could move to:
    // no other alias of the same stem and extension is held.
    bool frees_an_alias_alone(const std::string& name) const;
    // Whether `host` shows as its own DOS spelling (`up`), not as an alias.
    bool keeps(const std::string& host, const std::string& up) const;

    std::unordered_set<std::string> names_;
    // Names whose DOS spelling is a valid 8.3 name, by that spelling in DOS upper case: the first
    // in byte order shows as it.
    std::unordered_map<std::string, std::set<std::string>> short_;
    // Every name by its DOS spelling in DOS upper case, and by its bytes in ASCII upper case.
    std::unordered_map<std::string, std::set<std::string>> by_spelling_;
    std::unordered_map<std::string, std::set<std::string>> by_ascii_;
    mutable std::optional<View> view_;
};

// The index of the directory open for reading as `dir_fd`: the one held, brought up to date, or
// one read now. Null when the directory cannot be read. The
// pointer is good until the next call.
const DirectoryIndex* directory_index(int dir_fd);

// Drops every index and watch (part of dos_reset).
void reset_directory_indexes();

}  // namespace td
