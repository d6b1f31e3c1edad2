/*
 * Turns host paths into DOS paths by giving the host directory concerned a drive of its own. Paths
 * are first made canonical with realpath, so different spellings of one directory share a drive.
 * The `added` list remembers each directory's letter, and both public functions reach it through
 * drive_for.
 */
#include "dos/host_paths.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dos.h"

namespace td {

namespace {

struct AddedDrive {
    std::string host;
    char letter;
};
std::vector<AddedDrive> added;

// Empty when realpath fails, for example because nothing is there.
std::string real_path(const char* path) {
    char* real = realpath(path, nullptr);
    if (real == nullptr) return {};
    std::string out = real;
    std::free(real);
    return out;
}

// Reuses the letter of a known directory, otherwise takes the first unused one from D. Returns 0
// when none is left or adding the drive fails.
char drive_for(const std::string& host) {
    for (const AddedDrive& d : added) {
        if (d.host == host) return d.letter;
    }
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        if (dos_drive_valid(letter - 'A')) continue;
        if (dos_add_drive(letter, host.c_str()) != 0) return 0;
        added.push_back({host, letter});
        return letter;
    }
    return 0;
}

}  // namespace

int dos_path_of_host(const char* host_path, char* dos_path, size_t size) {
    const std::string real = real_path(host_path);
    const size_t slash = real.rfind('/');
    if (real.empty() || slash == std::string::npos || slash + 1 == real.size()) return -1;
    // For "/notes" the slash is at 0 and the substring would be empty, so the parent is spelled
    // "/".
    const std::string parent = slash == 0 ? "/" : real.substr(0, slash);
    const std::string name = real.substr(slash + 1);
    const char letter = drive_for(parent);
    if (letter == 0) return -1;
    // The drive's index of the directory answers every name of it given after this one.
    const char root[] = {letter, ':', '\\', 0};
    // Room for 8 + 1 + 3 characters and the terminating zero.
    char shown[13];
    if (dos_name_of_host(root, name.c_str(), shown) != 1) return -1;
    const int n = std::snprintf(dos_path, size, "%c:\\%s", letter, shown);
    return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

char dos_drive_for_host_directory(const char* host_directory) {
    const std::string real = real_path(host_directory);
    struct stat st {};
    if (real.empty() || stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    return drive_for(real);
}

void reset_host_paths() {
    added.clear();
}

}  // namespace td
