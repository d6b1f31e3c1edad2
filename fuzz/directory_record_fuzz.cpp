// A directory record as a peer may send it, with or without the real names of its directories:
// made into directories on a drive beside which stand a directory outside it (reached by a link
// from within) and nothing else. Whatever the record, nothing is made outside the drive, nothing
// but directories within it, and the current path stays on the drive.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "dos/dos.h"
#include "state/current_path.h"
#include "transfer/receive.h"

namespace fs = std::filesystem;

namespace {

std::string top;
std::string root;
std::string outside;

void remove_top() {
    std::error_code ignored;
    fs::remove_all(top, ignored);
}

size_t entries_in(const std::string& dir) {
    size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it)
        ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "td-fuzz-dirs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    top = pattern;
    std::atexit(remove_top);
    root = pattern + "/c";
    outside = pattern + "/outside";
    fs::create_directory(root);
    fs::create_directory(outside);
    fs::create_directory_symlink(outside, root + "/OUT");
    fs::create_directory_symlink(outside, root + "/out");
    td::dos_reset();
    if (td::dos_add_drive('C', root.c_str()) != 0) abort();
    td::dos_select_drive(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The record's 65 bytes, then (after a flag byte) the real names.
    if (size < td::kDirectoryRecordSize + 1) return 0;
    char record[td::kDirectoryRecordSize];
    std::memcpy(record, data, sizeof record);
    const bool with_names = (data[sizeof record] & 1) != 0;
    const std::string names(reinterpret_cast<const char*>(data + sizeof record + 1),
                            size - sizeof record - 1);
    std::strcpy(td::current_path, "C:\\");
    td::dos_change_directory(td::current_path);
    td::make_directory_path(record, with_names ? names.c_str() : nullptr);
    if (std::strncmp(td::current_path, "C:\\", 3) != 0) __builtin_trap();
    if (entries_in(outside) != 0) __builtin_trap();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->is_symlink()) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_directory()) __builtin_trap();
    }
    // The drive as it was for the next input.
    for (const auto& e : fs::directory_iterator(root))
        if (!e.is_symlink()) fs::remove_all(e.path());
    std::strcpy(td::current_path, "C:\\");
    td::dos_change_directory(td::current_path);
    return 0;
}
