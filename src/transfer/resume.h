// The part of a cut file that a receive keeps, so that the next transfer of the same file sends
// only the rest (extension.h, kCapResume).
//
// While a file is received with resume agreed, its data are written under a hidden name of its
// own in the directory received into, derived from the file's name: "." + name + ".td-part"
// (a name too long for that keeps its first bytes and a CRC-32 of the whole name instead of the
// rest). Beside it, written before the data and never changed while they grow, the record of the
// source they come from, under "." + name + ".td-part-source":
//   "TDK" + version (4), size (32 bits), DOS time and date (16 bits each), the name's length
//   (16 bits) and its bytes, then the CRC-32 of everything before (32 bits), little-endian.
// The name is the file's real name, or its 8.3 name when it came without one. So a receive that
// is killed leaves both where the next one finds them. A complete, verified file is renamed from
// the part to its own name and the record deleted; a part of another source (size, date or
// time changed) or one whose record is missing or fails its check is not trusted: it is emptied
// and written again from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace td {

// What a part is a part of: the file's name, and the size, time and date its header gave.
struct KeptSource {
    std::string name;
    uint32_t size = 0;
    uint16_t time = 0;
    uint16_t date = 0;
};

// The host names of the part of `name` and of its record.
std::string kept_part_name(const std::string& name);
std::string kept_record_name(const std::string& name);

// The record's bytes, and the source a record's bytes give (false when they are not a whole,
// valid record).
std::string kept_record(const KeptSource& source);
bool parse_kept_record(const std::string& bytes, KeptSource* source);

// The length of the part kept for `source` in `directory` that can be offered: whole blocks of
// `block` bytes, no more than the source's size; 0 when there is none, it is of another source,
// or its record cannot be trusted.
uint32_t kept_length(const char* directory, const KeptSource& source, uint16_t block);

// Opens the part of `source` for writing, cut to `kept` bytes and positioned at its end (`kept` 0:
// a new part and its record, replacing whatever was there). Writes the part's DOS name into
// `name` (13 bytes). A handle, or < 0 when the part cannot be made (nothing is left of it then).
int open_kept_part(const char* directory, const KeptSource& source, uint32_t kept, char* name);

// Deletes the record of the part of `name`, and the part itself when `with_part`.
void drop_kept_part(const char* directory, const std::string& name, bool with_part);

// Puts an open file's position at `at` (the whole 32-bit range); false when it cannot.
bool seek_from_start(int handle, uint32_t at);

// The CRC-32 of the first `n` bytes of an open file, read from its start through `buffer` in
// pieces of `piece` bytes; false when the file cannot be read that far.
bool crc_of_start(int handle, uint32_t n, uint8_t* buffer, uint32_t piece, uint32_t* crc);

}  // namespace td
