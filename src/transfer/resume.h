// The part of a cut file that a receive keeps, so that the next transfer of the same file sends
// only the rest (extension.h, kCapResume).
//
// While a file is received with resume agreed, its data are written under a hidden name of its
// own in the directory received into, derived from the file's name: "." + name + ".td-part"
// (a name too long for that keeps its first bytes and a CRC-32 of the whole name instead of the
// rest). Beside it, written before the data and never changed while they grow, the record of the
// source they come from, under "." + name + ".td-part-source":
//   "TDK" + version (4), size (32 bits), DOS time and date (16 bits each), the name's length
//   (16 bits) and its bytes, then the HMAC-SHA-256 of everything before (32 bytes) keyed with
//   the user's secret (pc/user_secret.h), little-endian.
// The name is the file's real name, or its 8.3 name when it came without one. So a receive that
// is killed leaves both where the next one finds them. A complete, verified file is renamed from
// the part to its own name and the record deleted; a part of another source (size, date or
// time changed) is emptied and written again from the start. Only a record td wrote itself is
// trusted, and only files of this user's with one name each: a part or record under those names
// that is not (a file a peer or another user put there, or one whose record is missing or
// damaged) is neither offered, written into nor deleted; the file then goes by a temporary file.
// No peer can send a file of those names, nor of the temporary files' (reserved_host_name).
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

// Whether a host name is one td makes for itself: of the forms of a kept part or its record, or
// a temporary file's (dos_create_temp). No peer's file or directory takes one.
bool reserved_host_name(const std::string& name);

// The record's bytes (empty when the user's secret cannot be had), and the source a record's
// bytes give (false when they are not a whole record this user's td wrote).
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

// Deletes the record of the part of `name`, and the part itself when `with_part`, when that record
// is one td wrote (anything else there stays). True when nothing is left under those names.
bool drop_kept_part(const char* directory, const std::string& name, bool with_part);

// Puts an open file's position at `at` (the whole 32-bit range); false when it cannot.
bool seek_from_start(int handle, uint32_t at);

// The checks of the first bytes of a file: its CRC-32 (the whole file's check goes on from it) and
// its SHA-256 (which no other bytes match).
struct StartCheck {
    uint32_t crc = 0;
    uint8_t sha[32] = {};
};

// The checks of the first `n` bytes of an open file, read from its start through `buffer` in
// pieces of `piece` bytes; false when the file cannot be read that far or SHA-256 is missing.
bool check_of_start(int handle, uint32_t n, uint8_t* buffer, uint32_t piece, StartCheck* check);

}  // namespace td
