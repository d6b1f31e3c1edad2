// The record of a kept part as it may stand on the disk: read as the receiver reads it, and
// a record made of what it gives read back the same. Keyed with a secret of the fuzzer's own.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "transfer/resume.h"

namespace {

std::string state;

void remove_state() {
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "td-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    state = pattern;
    std::atexit(remove_state);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    td::KeptSource source;
    // Nothing but a record keyed with this user's secret is taken; a forged one never is, so a
    // record that parses must be the one made again from what it gives.
    if (td::parse_kept_record(bytes, &source) && td::kept_record(source) != bytes) __builtin_trap();
    // A source made of the input reads back as it was.
    if (size > 8 && size - 8 <= 255) {
        td::KeptSource made;
        made.size = data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t{data[3]} << 24);
        made.time = static_cast<uint16_t>(data[4] | (data[5] << 8));
        made.date = static_cast<uint16_t>(data[6] | (data[7] << 8));
        made.name.assign(reinterpret_cast<const char*>(data + 8), size - 8);
        const std::string record = td::kept_record(made);
        td::KeptSource read;
        if (!record.empty() &&
            (!td::parse_kept_record(record, &read) || read.name != made.name ||
             read.size != made.size || read.time != made.time || read.date != made.date))
            __builtin_trap();
        // Any one bit changed is refused.
        if (!record.empty()) {
            std::string damaged = record;
            damaged[data[0] % damaged.size()] ^= static_cast<char>(1 << (data[1] % 8));
            if (td::parse_kept_record(damaged, &read)) __builtin_trap();
        }
    }
    td::reserved_host_name(bytes);
    td::kept_part_name(bytes);
    td::kept_record_name(bytes);
    return 0;
}
