/*
 * Keeps an unfinished incoming file on disk beside a small record of its source, so that a later
 * transfer can go on from where it stopped. kept_length compares the record with the source now
 * offered and says how many bytes can be reused; open_kept_part takes that number and either
 * reopens the part or starts a new pair. Both file names are derived from the source's name, and
 * drop_kept_part removes them. The order of creating and deleting matters, because a part is
 * trusted only through its record.
 */
#include "transfer/resume.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"

namespace td {

namespace {

constexpr char kPartSuffix[] = ".td-part";
constexpr char kRecordSuffix[] = ".td-part-source";
constexpr char kRecordMagic[] = {'T', 'D', 'K', 1};
// Magic, size, time, date, name length.
constexpr size_t kRecordLead = sizeof kRecordMagic + 4 + 2 + 2 + 2;
// What a long name keeps of itself before its CRC-32, so that the longest suffix fits.
constexpr size_t kKeptOfLongName = kMaxRealName - 1 - (1 + 8) - (sizeof kRecordSuffix - 1);
// One byte more than the longest valid record, so an overlong file shows up as a wrong size
// instead of being cut to a plausible one.
constexpr size_t kRecordReadLimit = kRecordLead + kMaxRealName + kCrcSize + 1;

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

// The CRC is appended last and covers everything before it. A name of 8 bytes gives 14 + 8 + 4 =
// 26 bytes.
std::string kept_record(const KeptSource& source) {
    std::string out(kRecordMagic, sizeof kRecordMagic);
    put32(out, source.size);
    put16(out, source.time);
    put16(out, source.date);
    put16(out, static_cast<uint16_t>(source.name.size()));
    out += source.name;
    put32(out, crc32(out.data(), out.size()));
    return out;
}

bool parse_kept_record(const std::string& bytes, KeptSource* source) {
    // Has to come first: the reads of the magic and the length below rely on these bytes being
    // there.
    if (bytes.size() < kRecordLead + kCrcSize) return false;
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    if (std::memcmp(in, kRecordMagic, sizeof kRecordMagic) != 0) return false;
    const size_t length = word16(in + kRecordLead - 2);
    // The exact size keeps the CRC's position inside the buffer, since the length comes from the
    // file.
    if (length == 0 || length > kMaxRealName || bytes.size() != kRecordLead + length + kCrcSize)
        return false;
    if (crc32(in, kRecordLead + length) != word32(in + kRecordLead + length)) return false;
    // Filled in only after every check, so a refused record leaves the caller's source as it was.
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

// Returns an open handle placed at `kept`, or a negative failure. `kept` should come from
// kept_length for the same source, since a value above 0 takes the existing record as valid and
// does not rewrite it. The write of zero bytes is the DOS way to cut a file at its current
// position, so it must follow the seek.
int open_kept_part(const char* directory, const KeptSource& source, uint32_t kept, char* name) {
    const std::string part = kept_part_name(source.name);
    int handle = -1;
    if (kept > 0) {
        handle = dos_open_host_file(directory, part.c_str(), kOpenReadWrite);
    } else {
        // The record first: a part is never there without the record of its source.
        drop_kept_part(directory, source.name, true);
        const std::string record = kept_record(source);
        const int out = dos_create_host_file(directory, kept_record_name(source.name).c_str());
        if (out < 0) return out;
        const int32_t written = dos_write(out, record.data(), static_cast<uint32_t>(record.size()));
        // The close stands first in the condition so that it also runs after a short write. Only
        // the record is dropped, as the new part does not exist yet.
        if (dos_close(out) < 0 || written != static_cast<int32_t>(record.size())) {
            drop_kept_part(directory, source.name, false);
            return dos_failure(kDosErrWriteFault);
        }
        handle = dos_create_host_file(directory, part.c_str());
    }
    // Cut to the whole blocks offered, and written on from there.
    if (handle >= 0 && (!seek_from_start(handle, kept) || dos_write(handle, nullptr, 0) < 0 ||
                        !part_shown_as(directory, part, name))) {
        dos_close(handle);
        handle = dos_failure(kDosErrAccessDenied);
    }
    // Any failure to open or prepare the part gives up both files, so the next attempt starts from
    // nothing.
    if (handle < 0) drop_kept_part(directory, source.name, true);
    return handle;
}

// The part goes first: if only that deletion happens, a record without a part is left, which
// kept_length counts as 0.
void drop_kept_part(const char* directory, const std::string& name, bool with_part) {
    if (with_part) dos_delete_host_file(directory, kept_part_name(name).c_str());
    dos_delete_host_file(directory, kept_record_name(name).c_str());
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

// CRC-32 of the first n bytes, read through a buffer of at least `piece` bytes. The file position
// is moved, so a caller that goes on writing has to seek again. A piece of 0 is refused because
// the loop would never advance.
bool crc_of_start(int handle, uint32_t n, uint8_t* buffer, uint32_t piece, uint32_t* crc) {
    if (piece == 0 || dos_seek(handle, 0, kSeekStart) != 0) return false;
    uint32_t value = 0;
    for (uint32_t done = 0; done < n;) {
        const uint32_t want = n - done < piece ? n - done : piece;
        // A short read means the file holds fewer than n bytes; *crc is then left unset.
        if (dos_read(handle, buffer, want) != static_cast<int32_t>(want)) return false;
        value = crc32(buffer, want, value);
        done += want;
    }
    *crc = value;
    return true;
}

}  // namespace td
