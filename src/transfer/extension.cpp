/*
 * Builds and checks the bytes by which two tds agree on the extension and then verify names and
 * blocks. The local capabilities are worked out anew at each call from td_lacks and from what the
 * codec, the digest and the line can do. They go out in an offer or an answer, and
 * Agreement::agree keeps those that both sides have. A name record is then read in two steps:
 * name_record_length yields the length that name_record_valid needs to find the CRC.
 */
#include "transfer/extension.h"

#include <cstring>

#include "pc/block_codec.h"
#include "pc/digest.h"
#include "transfer/crc32.h"
#include "transfer/link_control.h"
#include "transfer/resume.h"

namespace td {

// Each Agreement reads `extension` when it is constructed, so --plain has to be taken before a
// transfer's Agreement exists.
Lacks td_lacks;

namespace {

// Four bytes without a NUL; the capabilities byte written after them makes up the five of
// kRecordOfferSize.
constexpr char kRecordOffer[] = {'T', 'D', 'X', static_cast<char>(kExtensionVersion)};

}  // namespace

bool extension_option(const char* arg) {
    if (std::strcmp(arg, "--plain") != 0) return false;
    td_lacks.extension = true;
    return true;
}

uint8_t own_caps() {
    const bool codec = !td_lacks.codec && block_codec_available();
    // A part is kept only where it can be checked beyond forging.
    const uint8_t own =
        digest_available() ? kOwnCaps : static_cast<uint8_t>(kOwnCaps & ~kCapResume);
    return static_cast<uint8_t>(own | (codec ? kCapCompress : 0));
}

// A context is of use only to compressed blocks, so it also needs the codec here and `compression`
// from the caller; the sizes depend on neither.
uint8_t own_later(bool compression) {
    const bool context = compression && !td_lacks.context && !td_lacks.codec && block_codec_available();
    return static_cast<uint8_t>((context ? kLaterContext : 0) | (td_lacks.sizes ? 0 : kLaterSizes));
}

bool line_streams() {
    return !td_lacks.stream && link_port().can_stream();
}

uint8_t offer_answer() {
    return static_cast<uint8_t>(kOfferAnswer | own_caps());
}

void Agreement::agree(int answer) {
    state = Extension::On;
    // The mask drops the code's own bits and leaves the four capability bits: an answer carrying
    // 0x0F to a td whose own are 0x07 gives 0x07.
    caps = static_cast<uint8_t>(answer & 0x0F & own_caps());
}

bool put_record_offer(char* record, size_t size) {
    if (size < kRecordOfferAt + kRecordOfferSize) return false;
    // The NUL must lie before offset 60: a path of 59 characters still leaves room, one of 60 does
    // not.
    if (strnlen(record, size) >= kRecordOfferAt) return false;
    std::memcpy(record + kRecordOfferAt, kRecordOffer, sizeof kRecordOffer);
    record[kRecordOfferAt + sizeof kRecordOffer] = static_cast<char>(own_caps());
    return true;
}

bool has_record_offer(const char* record, size_t size) {
    if (size < kRecordOfferAt + kRecordOfferSize) return false;
    if (strnlen(record, size) >= kRecordOfferAt) return false;
    // The version byte is compared too, so an offer of another version counts as none; the
    // capabilities byte is not looked at.
    return std::memcmp(record + kRecordOfferAt, kRecordOffer, sizeof kRecordOffer) == 0;
}

std::string name_record(const Agreement& agreement, const void* base, size_t base_size,
                        const std::string& names, bool ask_block_size, bool offer_stream,
                        bool offer_later) {
    std::string out;
    out += static_cast<char>(kRecordMarker);
    out += static_cast<char>(agreement.caps | (ask_block_size ? kAskBlockSize : 0) |
                             (offer_stream ? kStreamOffer : 0) |
                             (offer_later ? kLaterOffer : 0) |
                             (digest_available() ? kHashedResume : 0));
    // Only 16 bits of the length are sent, so the names must stay under 65536 bytes. A length of
    // 300 (0x012C) goes as 2C 01 D3 FE.
    out += static_cast<char>(names.size() & 0xFF);
    out += static_cast<char>((names.size() >> 8) & 0xFF);
    out += static_cast<char>(~names.size() & 0xFF);
    out += static_cast<char>((~names.size() >> 8) & 0xFF);
    out += names;
    // The CRC runs on from the base record, which ties the names to that very record.
    const uint32_t crc = crc32(out.data(), out.size(), crc32(base, base_size));
    uint8_t word[kCrcSize];
    put_word32(word, crc);
    out.append(reinterpret_cast<const char*>(word), kCrcSize);
    return out;
}

int name_record_length(const uint8_t* lead, size_t limit) {
    if (lead[0] != kRecordMarker) return -1;
    const size_t length = lead[2] | (lead[3] << 8);
    if (static_cast<size_t>(lead[4] | (lead[5] << 8)) != (~length & 0xFFFF)) return -1;
    return length <= limit ? static_cast<int>(length) : -1;
}

// `rest` must hold names_length + kCrcSize bytes. The pieces are summed in the order name_record
// used; any other order gives another CRC.
bool name_record_valid(const void* base, size_t base_size, const uint8_t* lead, const uint8_t* rest,
                       size_t names_length) {
    uint32_t crc = crc32(base, base_size);
    crc = crc32(lead, kNameRecordLead, crc);
    crc = crc32(rest, names_length, crc);
    return crc == word32(rest + names_length);
}

uint32_t block_crc(uint32_t number, const uint8_t* data, size_t n) {
    uint8_t word[4];
    put_word32(word, number);
    // With the number summed first, good data taken for a different block of the file fails the
    // check.
    return crc32(data, n, crc32(word, sizeof word));
}

void put_word32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t word32(const uint8_t* in) {
    // The top byte is widened before its shift, as 0x80 or more shifted by 24 would not fit an
    // int.
    return in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

bool valid_real_name(const std::string& name) {
    if (name.empty() || name.size() > kMaxRealName || name == "." || name == "..") return false;
    // Names td makes for itself: a peer's file under one would be taken for td's own.
    if (reserved_host_name(name)) return false;
    size_t i = 0;
    while (i < name.size()) {
        const auto c = static_cast<uint8_t>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/') return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        uint32_t code = 0;
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // i + more is the index of the sequence's last byte, so a name that ends in a lone C3 is
        // refused before anything past its end is read.
        if (i + more >= name.size()) return false;
        for (int k = 1; k <= more; ++k) {
            const auto d = static_cast<uint8_t>(name[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: C3 A9 gives 0x03, then 0xE9.
            code = (code << 6) | (d & 0x3F);
        }
        // No overlong form, no surrogate, nothing past U+10FFFF.
        static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // C0 AF would decode to 0x2F, a '/' that the byte test above cannot see; being below 0x80,
        // it is refused as overlong.
        if (code < kLeast[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        // No C1 control, and nothing that turns the direction of the text around it (a name
        // that shows as another on a screen or in a listing).
        if (code <= 0x9F || (code >= 0x202A && code <= 0x202E) ||
            (code >= 0x2066 && code <= 0x2069))
            return false;
        i += static_cast<size_t>(more) + 1;
    }
    return true;
}

}  // namespace td
