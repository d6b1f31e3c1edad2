// A name record as a peer may send it after a header or a directory record: its lead, names and
// check taken apart as the receiver takes them, and every name it carries judged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "transfer/extension.h"
#include "transfer/resume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The base record (24 or 65 bytes, by the first byte), then the lead, then the rest.
    if (size < 1) return 0;
    const size_t base_size = (data[0] & 1) != 0 ? 65 : 24;
    ++data;
    --size;
    if (size < base_size + td::kNameRecordLead) return 0;
    const uint8_t* base = data;
    const uint8_t* lead = data + base_size;
    const uint8_t* rest = lead + td::kNameRecordLead;
    const size_t left = size - base_size - td::kNameRecordLead;
    const int length = td::name_record_length(lead, td::kMaxRealPath);
    if (length < 0 || left < static_cast<size_t>(length) + td::kCrcSize) return 0;
    td::name_record_valid(base, base_size, lead, rest, static_cast<size_t>(length));
    const std::string names(reinterpret_cast<const char*>(rest), static_cast<size_t>(length));
    // Every name of a directory path, and the whole as a file's.
    for (size_t at = 0;;) {
        const size_t slash = names.find('/', at);
        const std::string name = names.substr(at, slash == std::string::npos ? slash : slash - at);
        if (td::valid_real_name(name) &&
            (name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
             td::reserved_host_name(name)))
            __builtin_trap();
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    td::valid_real_name(names);
    // A record made of what came checks out against its own base.
    const td::Agreement agreement;
    const std::string made =
        td::name_record(agreement, base, base_size, names, (lead[1] & 0x80) != 0);
    const auto* m = reinterpret_cast<const uint8_t*>(made.data());
    if (td::name_record_length(m, td::kMaxRealPath) != length ||
        !td::name_record_valid(base, base_size, m, m + td::kNameRecordLead,
                               static_cast<size_t>(length)))
        __builtin_trap();
    return 0;
}
