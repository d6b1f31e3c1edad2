#include "transfer/resume.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "pc/digest.h"
#include "pc/user_secret.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"

namespace td {

namespace {

constexpr char kPartSuffix[] = ".td-part";
constexpr char kRecordSuffix[] = ".td-part-source";
constexpr char kRecordMagic[] = {'T', 'D', 'K', 2};
// Magic, size, time, date, name length.
constexpr size_t kRecordLead = sizeof kRecordMagic + 4 + 2 + 2 + 2;
constexpr size_t kRecordKeySize = kDigestSize;
// What a long name keeps of itself before its CRC-32, so that the longest suffix fits.
constexpr size_t kKeptOfLongName = kMaxRealName - 1 - (1 + 8) - (sizeof kRecordSuffix - 1);
constexpr size_t kRecordReadLimit = kRecordLead + kMaxRealName + kRecordKeySize + 1;

// "." + the name (or, when too long, its first bytes up to a whole UTF-8 character, "~" and the
// CRC-32 of all of it).
std::string hidden_base(const std::string& name) {
    // Measured with the longer of the two suffixes, so a part and its record are always shortened
    // alike and share one base.
    if (1 + name.size() + sizeof kRecordSuffix - 1 <= kMaxRealName) return "." + name;
    size_t keep = kKeptOfLongName;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If the cut would fall on the second
    // byte of one, keep steps back to its lead byte and the whole character is left out.
    while (keep > 0 && (static_cast<uint8_t>(name[keep]) & 0xC0) == 0x80)
        --keep;
    char crc[12];
    std::snprintf(crc, sizeof crc, "~%08X", static_cast<unsigned>(crc32(name.data(), name.size())));
    return "." + name.substr(0, keep) + crc;
}

void put16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, uint32_t value) {
    uint8_t word[4];
    put_word32(word, value);
    out.append(reinterpret_cast<const char*>(word), sizeof word);
}

// Low byte first, as put16 writes it: 0x34, 0x12 gives 0x1234.
uint16_t word16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

// The part's DOS name as the directory shows it, into `name`; false when it is not there.
bool part_shown_as(const char* directory, const std::string& host, char* name) {
    return dos_name_of_host(directory, host.c_str(), name) == 1;
}

bool read_record(const char* directory, const std::string& name, KeptSource* source) {
    const int handle = dos_open_host_file(directory, kept_record_name(name).c_str(), kOpenRead);
    if (handle < 0) return false;
    std::string bytes(kRecordReadLimit, '\0');
    const int32_t n = dos_read(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
    dos_close(handle);
    if (n < 0) return false;
    bytes.resize(static_cast<size_t>(n));
    return parse_kept_record(bytes, source);
}

// The keyed check of a record's bytes before it; false when the user's secret cannot be had.
bool record_key(const void* bytes, size_t n, uint8_t* out) {
    uint8_t secret[kUserSecretSize];
    std::string reason;
    return user_secret(secret, &reason) && hmac_sha256(secret, sizeof secret, bytes, n, out);
}

bool ends_with(const std::string& name, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

// Whether nothing at all stands under `host` in `directory`.
bool absent(const char* directory, const std::string& host) {
    const int handle = dos_open_host_file(directory, host.c_str(), kOpenRead);
    if (handle >= 0) {
        dos_close(handle);
        return false;
    }
    return handle == dos_failure(kDosErrFileNotFound);
}

// All four must agree; a source that was changed since gets a fresh start rather than a mixture of
// two versions.
bool same_source(const KeptSource& a, const KeptSource& b) {
    return a.name == b.name && a.size == b.size && a.time == b.time && a.date == b.date;
}

}  // namespace

std::string kept_part_name(const std::string& name) {
    return hidden_base(name) + kPartSuffix;
}

std::string kept_record_name(const std::string& name) {
    return hidden_base(name) + kRecordSuffix;
}

bool reserved_host_name(const std::string& name) {
    if (dos_is_temp_name(name.c_str())) return true;
    return name[0] == '.' && (ends_with(name, kPartSuffix) || ends_with(name, kRecordSuffix));
}

std::string kept_record(const KeptSource& source) {
    std::string out(kRecordMagic, sizeof kRecordMagic);
    put32(out, source.size);
    put16(out, source.time);
    put16(out, source.date);
    put16(out, static_cast<uint16_t>(source.name.size()));
    out += source.name;
    uint8_t key[kRecordKeySize];
    if (!record_key(out.data(), out.size(), key)) return {};
    out.append(reinterpret_cast<const char*>(key), sizeof key);
    return out;
}

bool parse_kept_record(const std::string& bytes, KeptSource* source) {
    if (bytes.size() < kRecordLead + kRecordKeySize) return false;
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    if (std::memcmp(in, kRecordMagic, sizeof kRecordMagic) != 0) return false;
    const size_t length = word16(in + kRecordLead - 2);
    if (length == 0 || length > kMaxRealName ||
        bytes.size() != kRecordLead + length + kRecordKeySize)
        return false;
    uint8_t key[kRecordKeySize];
    if (!record_key(in, kRecordLead + length, key) || !same_digest(key, in + kRecordLead + length))
        return false;
    source->size = word32(in + sizeof kRecordMagic);
    source->time = word16(in + sizeof kRecordMagic + 4);
    source->date = word16(in + sizeof kRecordMagic + 6);
    source->name.assign(bytes, kRecordLead, length);
    return true;
}

// Returns 0 when there is nothing to go on from, which includes a block size of 0, as the division
// below could not take it.
uint32_t kept_length(const char* directory, const KeptSource& source, uint16_t block) {
    KeptSource recorded;
    if (block == 0 || !read_record(directory, source.name, &recorded) ||
        !same_source(recorded, source))
        return 0;
    const int handle =
        dos_open_host_file(directory, kept_part_name(source.name).c_str(), kOpenRead);
    if (handle < 0) return 0;
    const uint32_t length = dos_seek(handle, 0, kSeekEnd);
    dos_close(handle);
    // A part longer than its source is not one this receive wrote.
    if (length > source.size) return 0;
    // Rounded down to whole blocks: 10000 bytes with blocks of 4096 give 8192, and the rest is
    // received again.
    return length / block * block;
}

int open_kept_part(const char* directory, const KeptSource& source, uint32_t kept, char* name) {
    const std::string part = kept_part_name(source.name);
    const std::string record_name = kept_record_name(source.name);
    int handle = -1;
    if (kept > 0) {
        handle = dos_open_host_file(directory, part.c_str(), kOpenReadWrite);
    } else {
        // A part and record of td's own go; anything else under their names stays as it is.
        if (!drop_kept_part(directory, source.name, true)) return dos_failure(kDosErrAccessDenied);
        // The record first: a part is never there without the record of its source. Both are
        // made new, never opened where something came to stand meanwhile.
        const std::string record = kept_record(source);
        if (record.empty()) return dos_failure(kDosErrAccessDenied);
        const int out = dos_create_host_file(directory, record_name.c_str());
        if (out < 0) return out;
        const int32_t written = dos_write(out, record.data(), static_cast<uint32_t>(record.size()));
        if (dos_close(out) < 0 || written != static_cast<int32_t>(record.size())) {
            dos_delete_host_file(directory, record_name.c_str());
            return dos_failure(kDosErrWriteFault);
        }
        handle = dos_create_host_file(directory, part.c_str());
        if (handle < 0) {
            dos_delete_host_file(directory, record_name.c_str());
            return handle;
        }
    }
    // Cut to the whole blocks offered, and written on from there.
    if (handle >= 0 && (!seek_from_start(handle, kept) || dos_write(handle, nullptr, 0) < 0 ||
                        !part_shown_as(directory, part, name))) {
        dos_close(handle);
        handle = dos_failure(kDosErrAccessDenied);
    }
    if (handle < 0) drop_kept_part(directory, source.name, true);
    return handle;
}

bool drop_kept_part(const char* directory, const std::string& name, bool with_part) {
    const std::string part = kept_part_name(name);
    const std::string record = kept_record_name(name);
    KeptSource recorded;
    if (!read_record(directory, name, &recorded) || recorded.name != name)
        return absent(directory, record) && (!with_part || absent(directory, part));
    if (with_part) dos_delete_host_file(directory, part.c_str());
    dos_delete_host_file(directory, record.c_str());
    return true;
}

bool seek_from_start(int handle, uint32_t at) {
    // An offset takes 31 bits at a time.
    constexpr uint32_t kStep = 0x7FFFFFFF;
    const uint32_t first = at < kStep ? at : kStep;
    if (dos_seek(handle, static_cast<int32_t>(first), kSeekStart) != first) return false;
    // For 0xC0000000 the first seek reaches 0x7FFFFFFF and this one adds 0x40000001; smaller
    // offsets need no second seek.
    return at == first || dos_seek(handle, static_cast<int32_t>(at - first), kSeekCurrent) == at;
}

bool check_of_start(int handle, uint32_t n, uint8_t* buffer, uint32_t piece, StartCheck* check) {
    if (piece == 0 || dos_seek(handle, 0, kSeekStart) != 0) return false;
    uint32_t value = 0;
    Sha256 sha;
    for (uint32_t done = 0; done < n;) {
        const uint32_t want = n - done < piece ? n - done : piece;
        if (dos_read(handle, buffer, want) != static_cast<int32_t>(want)) return false;
        value = crc32(buffer, want, value);
        sha.update(buffer, want);
        done += want;
    }
    check->crc = value;
    return sha.finish(check->sha);
}

}  // namespace td
