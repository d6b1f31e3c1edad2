// The td framing (framing.h): the offer and its answer while the agreement is open, and once it
// is agreed the name records, the CRC-32 checks, compressed blocks, the resume of cut files and
// the smaller blocks of a slow line, as extension.h describes them.
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "link/wait.h"
#include "pc/bios_ports.h"
#include "pc/block_codec.h"
#include "pc/digest.h"
#include "transfer/compressed_block.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"
#include "transfer/framing.h"
#include "transfer/hold_keys.h"
#include "transfer/link_control.h"
#include "transfer/receive_parts.h"
#include "transfer/resume.h"

namespace td {

namespace {

// ---- The sender ----

// The name record after a header or directory record, once the extension is on. A file header's
// says whether the sender's line can stream (kStreamOffer), on every header, so that a receiver
// that did not take the agreement (its answer or the sender's damaged) is asked again; and, until
// answered, the later capabilities (kLaterOffer).
int send_name_record(const Transfer& t, const void* base, size_t base_size,
                     const std::string& names, bool header = false) {
    const bool offer_later = header && !t.agreement.later_answered &&
                             own_later(t.agreement.compression()) != 0;
    const std::string record = name_record(t.agreement, base, base_size, names,
                                           line_block_size(t) != 0,
                                           header && line_streams(), offer_later);
    return send_block(record.data(), static_cast<int>(record.size()));
}

// The context of a transfer that has agreed on it, empty for the next file's blocks.
void begin_context(Transfer& t) {
    if (t.context == nullptr) t.context = std::make_unique<BlockContext>();
    t.context->reset();
}

// The answer to a header or a directory record. Between two tds it must come within the stall
// time: a record whose code the other side did not take as one (a damaged byte) leaves it
// waiting for a code, and the record sent again meets it there. While the offer is open it is
// waited for as long as it takes, as every peer does.
int receive_record_answer(const Transfer& t) {
    return t.agreement.on() ? receive_code_within(link_stall_timeout_ms()) : receive_code();
}

// An answer by which a receiver decides on a header.
bool decides_header(int code) {
    HeaderAnswer ignored{};
    return header_answer_of(code, ignored);
}

// Where data start in a frame: after the ShortBlock and the block's code.
constexpr int kDataOffset = 2;
constexpr int kPackedData = kDataOffset + kCompressedLead;

// ---- The receiver ----

// The rest of a name record whose lead is in `lead`, checked against its base record.
Names take_name_rest(Transfer& t, const void* base, size_t base_size, uint8_t* lead, size_t limit,
                     std::string* names) {
    HoldKeys hold;
    const int length = name_record_length(lead, limit);
    if (length < 0) {
        // Its length is not to be trusted: whatever the sender still sends of it is let go.
        drain_link_until_quiet();
        return Names::Damaged;
    }
    std::vector<uint8_t> rest(static_cast<size_t>(length) + kCrcSize);
    if (receive_block(rest.data(), static_cast<int>(rest.size())) != 1) return Names::Failed;
    if (!name_record_valid(base, base_size, lead, rest.data(), static_cast<size_t>(length)))
        return Names::Damaged;
    names->assign(reinterpret_cast<const char*>(rest.data()), static_cast<size_t>(length));
    t.receive.block_size_asked = (lead[1] & kAskBlockSize) != 0;
    t.receive.sender_hashes = (lead[1] & kHashedResume) != 0;
    t.receive.stream_offered = (lead[1] & kStreamOffer) != 0;
    t.receive.later_offered = (lead[1] & kLaterOffer) != 0;
    return Names::Taken;
}

// The name record that follows a record once the extension is on.
Names take_name_record(Transfer& t, const void* base, size_t base_size, size_t limit,
                       std::string* names) {
    uint8_t lead[kNameRecordLead];
    {
        HoldKeys hold;
        if (receive_block(lead, kNameRecordLead) != 1) return Names::Failed;
    }
    return take_name_rest(t, base, base_size, lead, limit, names);
}

// A record that offers the extension: answered with this side's answer. A td sender follows with
// its name record; a sender that does not know the answer sends its record (`code`, then
// `base_size` bytes, into `base`) again, and the transfer goes on without the extension.
Names answer_offer(Transfer& t, void* base, size_t base_size, ControlCode code, size_t limit,
                   std::string* names) {
    reply(offer_answer());
    const int next = receive_code();
    if (next == static_cast<int>(code)) {
        t.agreement.refuse();
        HoldKeys hold;
        return receive_block(base, static_cast<int>(base_size)) == 1 ? Names::Repeated
                                                                     : Names::Failed;
    }
    if (next != kRecordMarker) {
        t.agreement.refuse();
        t.receive.pending_code = next;
        return Names::Dropped;
    }
    uint8_t lead[kNameRecordLead] = {kRecordMarker};
    {
        HoldKeys hold;
        if (receive_block(lead + 1, kNameRecordLead - 1) != 1) return Names::Failed;
    }
    // The sender has taken the answer: the extension holds from here on, whether or not this
    // record arrived whole.
    t.agreement.agree(kOfferAnswer | lead[1]);
    return take_name_rest(t, base, base_size, lead, limit, names);
}

class TdFraming : public Framing {
  public:
    HeaderAnswer send_file_header(Transfer& t, const FileEntry& entry,
                                  const std::string& names) const override;
    bool send_directory_record(Transfer& t, DirectoryRecord& record,
                               const std::string& names) const override;
    HeaderAnswer settle_kept_part(Transfer& t, int handle, const FileEntry& entry,
                                  const std::string& real_name, uint8_t* scratch,
                                  uint32_t& file_crc) const override;
    int put_block_check(uint32_t number, const uint8_t* data, uint16_t length, uint8_t* check,
                        uint32_t& file_crc) const override {
        put_word32(check, block_crc(number, data, length));
        file_crc = crc32(data, length, file_crc);
        return kCrcSize;
    }
    bool pack_block(Transfer& t, const uint8_t* data) const override;
    void block_acked(Transfer& t, const uint8_t* data) const override {
        if (t.agreement.contexts() && t.context != nullptr) t.context->settle(data, t.block_length);
    }
    uint16_t next_block_size(Transfer& t, bool nak) const override;
    int send_resize(uint16_t size) const override {
        uint8_t frame[1 + kCompressedLead] = {kBlockResize};
        put_compressed_lead(frame + 1, size);
        HoldKeys hold;
        return send_block(frame, sizeof frame);
    }
    bool numbered_blocks() const override { return true; }
    bool file_kept(uint32_t file_crc) const override {
        // The other side answers the whole file's check: Ack kept, anything else lost.
        uint8_t word[kCrcSize];
        put_word32(word, file_crc);
        HoldKeys hold;
        return send_block(word, kCrcSize) == kLinkDone &&
               receive_code_within(link_stall_timeout_ms()) == code_value(ControlCode::Ack);
    }

    Names names_of_record(Transfer& t, void* base, size_t base_size, ControlCode code, size_t limit,
                          std::string* names) const override;
    Names names_of_refused_header(Transfer& t) const override {
        if (!t.agreement.on()) return Names::Taken;
        std::string names;
        return take_name_record(t, &t.receive.header, kFileHeaderSize, kMaxRealPath, &names);
    }
    Asked take_asked_block_size(Transfer& t) const override;
    Asked agree_stream(Transfer& t) const;
    Asked agree_later(Transfer& t) const;
    bool keeps_part(Transfer& t, const KeptSource& source, uint32_t& kept) const override;
    ReceiveEnd settle_kept_part(Transfer& t) const override;
    bool passes_over_names_not_to_create() const override { return true; }
    int block_check_size() const override { return kCrcSize; }
    BlockCheck check_block(const Transfer& t, bool intact) const override {
        const ReceivedFile& file = t.receive.file;
        const uint8_t* data = t.buffer.get();
        const uint32_t check = word32(data + t.block_length);
        if (intact && block_crc(file.block_number, data, t.block_length) == check)
            return BlockCheck::Good;
        if (intact && file.block_number > 0 &&
            block_crc(file.block_number - 1, data, t.block_length) == check)
            return BlockCheck::Again;
        return BlockCheck::Bad;
    }
    void block_written(Transfer& t, uint32_t count) const override {
        t.receive.file.crc = crc32(t.buffer.get(), count, t.receive.file.crc);
        ++t.receive.file.block_number;
        // The whole block, as the sender settles it once it has the Ack.
        if (t.agreement.contexts() && t.context != nullptr)
            t.context->settle(t.buffer.get(), t.block_length);
    }
    bool file_checked(Transfer& t) const override {
        // The CRC-32 of the whole file follows its EndOfFile.
        uint8_t word[kCrcSize];
        HoldKeys hold;
        return receive_block(word, kCrcSize) == 1 && word32(word) == t.receive.file.crc;
    }
    void file_decided(bool kept) const override {
        // The sender learns whether the file was kept.
        reply(kept ? ControlCode::Ack : ControlCode::Nak);
    }
    bool compressed_blocks(const Transfer& t) const override { return t.agreement.compression(); }
    bool unpack_block(Transfer& t, size_t length) const override;
    bool takes_code(const Transfer& t, int code) const override {
        if (code == kBlockResize) return t.agreement.resizes();
        return code == code_value(ControlCode::EndOfFile) && t.receive.file.handle >= 0 &&
               t.receive.file.bytes < t.receive.header.size;
    }
    ReceiveEnd take_code(Transfer& t, ReceiveState& state, int code) const override;
};

HeaderAnswer TdFraming::send_file_header(Transfer& t, const FileEntry& entry,
                                         const std::string& names) const {
    Agreement& agreement = t.agreement;
    const HeaderAnswer aborted =
        t.header_accepted ? HeaderAnswer::Aborted : HeaderAnswer::Cancelled;
    FileHeader header;
    std::memcpy(&header, &entry, kFileHeaderSize);
    if (agreement.open()) header.reserved = kHeaderOffer;
    // A file's blocks are compressed against its own blocks only.
    if (t.context != nullptr) t.context->reset();
    const auto failed = [aborted](int r) {
        return r == kLinkStalled ? HeaderAnswer::LinkFailed : aborted;
    };
    for (;;) {
        const int sent = send_code(ControlCode::Header);
        if (sent == kLinkFailed) return HeaderAnswer::LinkFailed;
        if (sent != 1) return aborted;
        const int block = send_block(&header, kFileHeaderSize);
        if (block != kLinkDone) return failed(block);
        if (agreement.on()) {
            const int r = send_name_record(t, &header, kFileHeaderSize, names, true);
            if (r != kLinkDone) return failed(r);
        }
        int answer = receive_record_answer(t);
        if (agreement.open()) {
            if (is_offer_answer(answer)) {
                agreement.agree(answer);
                const int r = send_name_record(t, &header, kFileHeaderSize, names, true);
                if (r != kLinkDone) return failed(r);
                answer = receive_record_answer(t);
            } else if (decides_header(answer)) {
                agreement.refuse();  // a receiver without the extension
            }
        }
        if (answer == kBlockSizeAsk && agreement.on()) {
            if (const uint16_t smaller = line_block_size(t); smaller != 0) {
                // The other side takes the smaller blocks first; its answer to the header follows.
                HoldKeys hold;
                if (!propose_block_size(t, smaller))
                    return link_failed ? HeaderAnswer::LinkFailed : aborted;
                answer = receive_record_answer(t);
            }
        }
        if (answer == kStreamAgree && agreement.on() && line_streams()) {
            // The other side streams too: said back, and from here on the blocks stream.
            if (send_code_whole(kStreamAgree) != 1) return HeaderAnswer::LinkFailed;
            agreement.stream = true;
            answer = receive_record_answer(t);
        }
        if (answer == kLaterAgree && agreement.on()) {
            // The later capabilities the other side has (none where they do not check out): said
            // back, and those both have hold from this file on.
            uint8_t caps[2] = {};
            {
                HoldKeys hold;
                if (receive_block(caps, 2) != kLinkDone) return HeaderAnswer::LinkFailed;
            }
            const bool whole = caps[1] == static_cast<uint8_t>(~caps[0]);
            if (send_code_whole(kLaterAgree) != 1) return HeaderAnswer::LinkFailed;
            agreement.later_answered = true;
            agreement.later = whole ? static_cast<uint8_t>(caps[0] & own_later(
                                                                       agreement.compression()))
                                    : 0;
            if (agreement.contexts()) begin_context(t);
            answer = receive_record_answer(t);
        }
        if (answer == kCodeAborted) return HeaderAnswer::Aborted;
        if (answer == kLinkFailed) return HeaderAnswer::LinkFailed;
        if (HeaderAnswer decided{}; header_answer_of(answer, decided)) return decided;
        if ((answer == kResumeAsk || answer == kResumeHashAsk) && agreement.resume()) {
            const bool hashed = answer == kResumeHashAsk;
            uint8_t ask[kResumeHashAskSize];
            const int r = receive_block(ask, hashed ? kResumeHashAskSize : kResumeAskSize);
            if (r != kLinkDone) return failed(r);
            t.kept_offer = {word32(ask), word32(ask + 4), hashed, {}};
            if (hashed)
                std::memcpy(t.kept_offer.sha, ask + kResumeAskSize, sizeof t.kept_offer.sha);
            return HeaderAnswer::KeptPart;
        }
        // Not an answer to a header (or a Nak of a damaged one): send it again.
    }
}

bool TdFraming::send_directory_record(Transfer& t, DirectoryRecord& record,
                                      const std::string& names) const {
    Agreement& agreement = t.agreement;
    const bool offered = agreement.open() && put_record_offer(record.path, kDirectoryRecordSize);
    for (;;) {
        if (send_code(ControlCode::Directory) != 1) return false;
        if (send_block(record.path, kDirectoryRecordSize) != kLinkDone) return false;
        if (agreement.on() &&
            send_name_record(t, record.path, kDirectoryRecordSize, names) != kLinkDone)
            return false;
        int answer = receive_record_answer(t);
        if (offered && agreement.open()) {
            if (is_offer_answer(answer)) {
                agreement.agree(answer);
                if (send_name_record(t, record.path, kDirectoryRecordSize, names) != kLinkDone)
                    return false;
                answer = receive_record_answer(t);
            } else if (answer == code_value(ControlCode::Ack) ||
                       answer == code_value(ControlCode::Cancel)) {
                agreement.refuse();  // a receiver without the extension
            }
        }
        if (answer == code_value(ControlCode::Ack)) return true;
        if (answer == kNoCode) continue;  // not taken as a record: sent again
        if (answer < 0 || answer == code_value(ControlCode::Cancel) ||
            answer == code_value(ControlCode::DiskFull)) {
            return false;
        }
    }
}

HeaderAnswer TdFraming::settle_kept_part(Transfer& t, int handle, const FileEntry& entry,
                                         const std::string& real_name, uint8_t* scratch,
                                         uint32_t& file_crc) const {
    for (;;) {
        const uint32_t kept = t.kept_offer.length;
        StartCheck check;
        // Only the SHA-256 tells the part is this file's start: a CRC-32 is easily matched.
        const bool ours = kept > 0 && kept <= entry.size && kept % t.block_size == 0 &&
                          t.kept_offer.hashed &&
                          check_of_start(handle, kept, scratch, t.block_size, &check) &&
                          check.crc == t.kept_offer.crc && same_digest(check.sha, t.kept_offer.sha);
        const uint32_t crc = check.crc;
        seek_from_start(handle, 0);
        const int sent = send_code_whole(ours ? kResumeFrom : kStartOver);
        if (sent != 1) return HeaderAnswer::Aborted;
        const int answer = receive_code();
        if (answer == code_value(ControlCode::Ack)) {
            if (ours) {
                if (!seek_from_start(handle, kept)) return HeaderAnswer::Aborted;
                t.send.file_bytes = kept;
                file_crc = crc;
                t.events->kept_part(t, kept);
                t.events->file_bytes(t);
            }
            return HeaderAnswer::Accepted;
        }
        if (answer == kCodeAborted) return HeaderAnswer::Aborted;
        if (answer == kLinkFailed) return HeaderAnswer::LinkFailed;
        if (answer == code_value(ControlCode::Cancel)) return HeaderAnswer::Cancelled;
        // Not taken: the header goes again.
        const HeaderAnswer again = send_file_header(t, entry, real_name);
        if (again != HeaderAnswer::KeptPart) return again;
    }
}

bool TdFraming::pack_block(Transfer& t, const uint8_t* data) const {
    std::vector<uint8_t>& packed = t.packed;
    const uint16_t block_length = t.block_length;
    packed.clear();
    if (!t.agreement.compression()) return false;
    packed.resize(kPackedData + static_cast<size_t>(block_length) + kCrcSize);
    uint8_t* out = packed.data() + kPackedData;
    const size_t n = t.agreement.contexts() && t.context != nullptr
                         ? t.context->compress(data, block_length, out, block_length)
                         : compress_block(data, block_length, out, block_length);
    if (n == 0) {
        packed.clear();
        return false;
    }
    packed.resize(kPackedData + n + kCrcSize);
    packed[0] = static_cast<uint8_t>(ControlCode::ShortBlock);
    packed[1] = kCompressedBlock;
    put_compressed_lead(packed.data() + kDataOffset, static_cast<uint16_t>(n));
    return true;
}

Names TdFraming::names_of_record(Transfer& t, void* base, size_t base_size, ControlCode code,
                                 size_t limit, std::string* names) const {
    // The offer rides in byte 23 of a header, or after the NUL of a directory record's path.
    const bool offered = code == ControlCode::Header
                             ? static_cast<const FileHeader*>(base)->reserved == kHeaderOffer
                             : has_record_offer(static_cast<const char*>(base), base_size);
    names->clear();
    t.receive.block_size_asked = false;
    t.receive.sender_hashes = false;
    t.receive.stream_offered = false;
    t.receive.later_offered = false;
    // A file's blocks are decompressed against its own blocks only.
    if (code == ControlCode::Header && t.context != nullptr) t.context->reset();
    Names taken = Names::Taken;
    if (t.agreement.open() && offered) {
        taken = answer_offer(t, base, base_size, code, limit, names);
    } else if (t.agreement.on()) {
        taken = take_name_record(t, base, base_size, limit, names);
    } else if (code == ControlCode::Header) {
        // The first header without an offer: a sender without the extension.
        t.agreement.refuse();
    }
    if (!t.agreement.names()) names->clear();
    return taken;
}

// A sender that asked for smaller blocks is asked for its proposal, which is answered as between
// files; then the stream is agreed where it was offered.
Framing::Asked TdFraming::take_asked_block_size(Transfer& t) const {
    if (t.receive.block_size_asked) {
        reply(kBlockSizeAsk);
        const int next = receive_code();
        if (next != code_value(ControlCode::Negotiate)) {
            if (next < 0) return Asked::Lost;
            // Its header again: it did not take the ask.
            t.receive.pending_code = next;
            return Asked::Dropped;
        }
        if (answer_negotiation(t) != ReceiveEnd::Running) return Asked::Lost;
    }
    const Asked streamed = agree_stream(t);
    return streamed == Asked::Done ? agree_later(t) : streamed;
}

// A sender whose line can stream, to a receiver whose line can too: agreed once the sender has
// said it back. Anything else in its place is the loop's (the sender did not take it).
Framing::Asked TdFraming::agree_stream(Transfer& t) const {
    if (!t.receive.stream_offered || t.agreement.stream || !line_streams())
        return Asked::Done;
    reply(kStreamAgree);
    const int next = receive_code();
    if (next == kStreamAgree) {
        t.agreement.stream = true;
        return Asked::Done;
    }
    if (next < 0) return Asked::Lost;
    t.receive.pending_code = next;
    return Asked::Dropped;
}

// A sender that offers the later capabilities: answered with this side's, which hold here from
// the answer on, whether or not the sender takes it (a block compressed alone decompresses the
// same against any context, and a sender that does not resize never sends kBlockResize), so the
// sender, which takes them only once it has the answer, never has one this side has not. It says
// the answer back; anything else in its place is the loop's.
Framing::Asked TdFraming::agree_later(Transfer& t) const {
    const uint8_t own = own_later(t.agreement.compression());
    if (!t.receive.later_offered || own == 0) return Asked::Done;
    reply(kLaterAgree);
    const uint8_t caps[2] = {own, static_cast<uint8_t>(~own)};
    {
        HoldKeys hold;
        if (send_block(caps, 2) != kLinkDone) return Asked::Lost;
    }
    if ((own & ~t.agreement.later & kLaterContext) != 0) begin_context(t);
    t.agreement.later |= own;
    t.agreement.later_answered = true;
    const int next = receive_code();
    if (next == kLaterAgree) return Asked::Done;
    if (next < 0) return Asked::Lost;
    t.receive.pending_code = next;
    return Asked::Dropped;
}

// The sizes blocks change to: 512 bytes times a power of two, and the size agreed. (A resize whose
// code was damaged on the line leaves its four bytes to be read as codes: these sizes give none
// that a receiver waiting for a block acts on.)
constexpr int kCleanToGrow = 16;

uint16_t TdFraming::next_block_size(Transfer& t, bool nak) const {
    if (!t.agreement.resizes()) return 0;
    SendSide& send = t.send;
    if (send.agreed_block_size == 0) send.agreed_block_size = t.block_size;
    const uint16_t now = t.block_size;
    if (nak) {
        // Smaller blocks: fewer of them catch an error, and each costs less to send again.
        send.clean_blocks = 0;
        int next = kMinBlockSize;
        while (next * 2 <= now / 2)
            next *= 2;
        return next < now ? static_cast<uint16_t>(next) : 0;
    }
    if (++send.clean_blocks < kCleanToGrow || now >= send.agreed_block_size) return 0;
    send.clean_blocks = 0;
    int next = kMinBlockSize;
    while (next <= now)
        next *= 2;
    return next < send.agreed_block_size ? static_cast<uint16_t>(next) : send.agreed_block_size;
}

// A size the sender may change to: no smaller than any block, no larger than this side's buffer
// or a block of a moment or two on the line. An early EndOfFile is a damaged code.
ReceiveEnd TdFraming::take_code(Transfer& t, ReceiveState& state, int code) const {
    if (code != kBlockResize) {
        // A code damaged on the line: counted as any, and the sender's next code is taken.
        if (++state.unrecognised >= kMaxBlockWaitCodes) return ReceiveEnd::TooManyErrors;
        return ReceiveEnd::Running;
    }
    uint8_t lead[kCompressedLead];
    int result;
    {
        HoldKeys hold;
        result = receive_block(lead, kCompressedLead);
    }
    if (result != kLinkDone)
        return result == kLinkStalled ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
    if (state.cancel_pending) {
        reply(ControlCode::Cancel);
        return ReceiveEnd::AnsweredCancel;
    }
    const int size = compressed_length(lead, 0xFFFF);
    const uint16_t limit = line_block_limit();
    if (size < kMinBlockSize || size > t.max_block_size || (limit != 0 && size > limit)) {
        reply(ControlCode::Nak);
        ++state.unrecognised;
        return ReceiveEnd::Running;
    }
    t.block_size = static_cast<uint16_t>(size);
    t.block_length = t.block_size;
    reply(ControlCode::Ack);
    return ReceiveEnd::Running;
}

// Against the context first; a block that does not pass its check so may be the one before sent
// again (its Ack lost), compressed against the context as it was before this side settled it.
bool TdFraming::unpack_block(Transfer& t, size_t length) const {
    const uint8_t* in = t.packed.data();
    uint8_t* out = t.buffer.get();
    const uint16_t n = t.block_length;
    if (!t.agreement.contexts() || t.context == nullptr)
        return decompress_block(in, length, out, n);
    BlockContext& context = *t.context;
    const uint32_t check = word32(in + length);
    const uint32_t number = t.receive.file.block_number;
    if (context.decompress(in, length, out, n) && block_crc(number, out, n) == check) return true;
    return number > 0 && context.decompress(in, length, out, n, true) &&
           block_crc(number - 1, out, n) == check;
}

// With resume the file is written into a part of its own that a cut leaves for the next
// transfer; what is kept of it from one that was cut is not the file, and only the rest needs
// room. A file of one block has no part worth keeping (a cut keeps whole blocks answered, and its
// one block is the whole file): it is written as without resume, which spares the file system a
// record made and removed for every file (receiving 10,000 small files took four times as long),
// and a part an earlier cut left of it goes.
bool TdFraming::keeps_part(Transfer& t, const KeptSource& source, uint32_t& kept) const {
    kept = 0;
    if (!t.agreement.resume()) return false;
    // Nor is a part offered to a sender that cannot check it beyond forging.
    if (t.receive.sender_hashes && source.size > t.block_size && t.buffer != nullptr) {
        kept = kept_length(kHere, source, t.block_size);
        return true;
    }
    if (source.size > 0) drop_kept_part(kHere, source.name, true);
    return false;
}

// A header whose file has a part kept from a transfer that was cut: the sender is asked whether
// the part is the start of its file, and the blocks then go on after it or from the start. The
// header is answered Ack once decided; Nak when the answer was not one (the sender sends the
// header again). Running with the file open for its blocks, or with no file when the header
// is to come again.
ReceiveEnd TdFraming::settle_kept_part(Transfer& t) const {
    ReceivedFile& file = t.receive.file;
    // Until the sender says otherwise the part is kept whole, whatever ends the receive.
    file.bytes = file.kept_bytes;
    uint8_t ask[1 + kResumeHashAskSize] = {kResumeHashAsk};
    put_word32(ask + 1, file.kept_bytes);
    put_word32(ask + 5, file.kept_check.crc);
    std::memcpy(ask + 1 + kResumeAskSize, file.kept_check.sha, sizeof file.kept_check.sha);
    int result;
    {
        HoldKeys hold;
        result = send_block(ask, sizeof ask);
    }
    if (result != kLinkDone)
        return result == kLinkStalled ? ReceiveEnd::LinkLost : ReceiveEnd::Aborted;
    const int answer = receive_code();
    if (answer == kResumeFrom) {
        file.crc = file.kept_check.crc;
        file.block_number = file.kept_bytes / t.block_size;
        t.events->kept_part(t, file.kept_bytes);
        reply(ControlCode::Ack);
        return ReceiveEnd::Running;
    }
    if (answer == kStartOver) {
        file.bytes = 0;
        if (!seek_from_start(file.handle, 0) || dos_write(file.handle, nullptr, 0) < 0) {
            reply(ControlCode::Cancel);
            return ReceiveEnd::WriteFailed;
        }
        reply(ControlCode::Ack);
        return ReceiveEnd::Running;
    }
    if (answer == kCodeAborted) {
        // The operator's Esc: the sender's answer, when it comes within a moment, is answered
        // Cancel, so both sides end at once.
        if (receive_code_within(kAbortGraceMs) < 0) return ReceiveEnd::Aborted;
        reply(ControlCode::Cancel);
        return ReceiveEnd::AnsweredCancel;
    }
    if (answer < 0) return ReceiveEnd::LinkLost;
    if (answer == code_value(ControlCode::Cancel)) return ReceiveEnd::CancelledBeforeFile;
    // The part stays as it is for the header that comes again.
    cut_partial_file(t);
    forget_file(t);
    if (answer == code_value(ControlCode::Header)) {
        t.receive.pending_code = answer;  // the sender did not take the ask: its header again
    } else {
        reply(ControlCode::Nak);
    }
    return ReceiveEnd::Running;
}

}  // namespace

const Framing& td_framing() {
    static const TdFraming framing;
    return framing;
}

}  // namespace td
