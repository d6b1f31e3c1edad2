// The plain framing (framing.h): records and blocks as every peer frames them, and the choice of
// a transfer's framing.
#include <cstring>
#include <string>

#include "link/serial.h"
#include "transfer/framing.h"
#include "transfer/link_control.h"
#include "transfer/receive_parts.h"

namespace td {

const Framing& td_framing();

namespace {

// Holds no state of its own: what a method changes lives in the Transfer or in its output
// arguments, so one const object can serve every transfer. The operations that belong to the
// extension are answered here with fixed neutral results and put nothing on the line.
class PlainFraming : public Framing {
  public:
    HeaderAnswer send_file_header(Transfer& t, const FileEntry& entry,
                                  const std::string&) const override {
        // An abort while the header is going out counts as Cancelled until a header has been
        // accepted, and as Aborted after that. An abort while waiting for the answer is Aborted in
        // both cases.
        const HeaderAnswer aborted =
            t.header_accepted ? HeaderAnswer::Aborted : HeaderAnswer::Cancelled;
        FileHeader header;
        // Takes the header straight from the start of the entry, so the first kFileHeaderSize
        // bytes of FileEntry must keep the layout of FileHeader.
        std::memcpy(&header, &entry, kFileHeaderSize);
        // Has no limit on repeats: only a deciding answer, an abort or a failed link leaves the
        // loop.
        for (;;) {
            const int sent = send_code(ControlCode::Header);
            if (sent == kLinkFailed) return HeaderAnswer::LinkFailed;
            if (sent != 1) return aborted;
            const int block = send_block(&header, kFileHeaderSize);
            if (block != kLinkDone)
                return block == kLinkStalled ? HeaderAnswer::LinkFailed : aborted;
            const int answer = receive_code();
            if (answer == kCodeAborted) return HeaderAnswer::Aborted;
            if (answer == kLinkFailed) return HeaderAnswer::LinkFailed;
            if (HeaderAnswer decided{}; header_answer_of(answer, decided)) return decided;
            // Not an answer to a header (or a Nak of a damaged one): send it again.
        }
    }
    bool send_directory_record(Transfer&, DirectoryRecord& record,
                               const std::string&) const override {
        for (;;) {
            if (send_code(ControlCode::Directory) != 1) return false;
            if (send_block(record.path, kDirectoryRecordSize) != kLinkDone) return false;
            const int answer = receive_code();
            if (answer == code_value(ControlCode::Ack)) return true;
            // Below 0 are kCodeAborted and kLinkFailed, which the caller cannot tell from a
            // refusal. Any other code sends both the Directory code and the record again.
            if (answer < 0 || answer == code_value(ControlCode::Cancel) ||
                answer == code_value(ControlCode::DiskFull)) {
                return false;
            }
        }
    }
    HeaderAnswer settle_kept_part(Transfer&, int, const FileEntry&, const std::string&, uint8_t*,
                                  uint32_t&) const override {
        return HeaderAnswer::Cancelled;  // no part is offered without the extension
    }
    // The check is one byte, the sum of the data modulo 256: bytes 200 and 100 add up to 300 and
    // give 44. A length of 0 gives 0. The result is the number of check bytes, which must agree
    // with block_check_size.
    int put_block_check(uint32_t, const uint8_t* data, uint16_t length, uint8_t* check,
                        uint32_t&) const override {
        check[0] = 0;
        for (int i = 0; i < length; ++i)
            check[0] = static_cast<uint8_t>(check[0] + data[i]);
        return 1;
    }
    bool pack_block(Transfer& t, const uint8_t*) const override {
        // Emptied so that no bytes of an earlier block stay behind.
        t.packed.clear();
        return false;
    }
    void block_acked(Transfer&, const uint8_t*) const override {}
    uint16_t next_block_size(Transfer&, bool) const override { return 0; }
    int send_resize(uint16_t) const override { return kLinkStalled; }
    bool numbered_blocks() const override { return false; }
    bool file_kept(uint32_t) const override { return true; }

    Names names_of_record(Transfer& t, void*, size_t, ControlCode, size_t,
                          std::string* names) const override {
        // Clears what an earlier record may have left in the names and the Transfer.
        names->clear();
        t.receive.block_size_asked = false;
        t.receive.sender_hashes = false;
        return Names::Taken;
    }
    Names names_of_refused_header(Transfer&) const override { return Names::Taken; }
    Asked take_asked_block_size(Transfer&) const override { return Asked::Done; }
    bool keeps_part(Transfer&, const KeptSource&, uint32_t& kept) const override {
        kept = 0;
        return false;
    }
    ReceiveEnd settle_kept_part(Transfer&) const override { return ReceiveEnd::Running; }
    bool passes_over_names_not_to_create() const override { return false; }
    int block_check_size() const override { return 1; }
    // The check byte follows the data, so the buffer must hold block_length + 1 received bytes.
    // last_block_sum covers all but that last byte and is overwritten by the next block operation,
    // so check before another block moves. Data 200 and 100 with check byte 44 is Good.
    BlockCheck check_block(const Transfer& t, bool) const override {
        return t.buffer[t.block_length] == static_cast<uint8_t>(last_block_sum) ? BlockCheck::Good
                                                                                : BlockCheck::Bad;
    }
    void block_written(Transfer&, uint32_t) const override {}
    bool file_checked(Transfer&) const override { return true; }
    void file_decided(bool) const override {}
    bool compressed_blocks(const Transfer&) const override { return false; }
    bool unpack_block(Transfer&, size_t) const override { return false; }
    bool takes_code(const Transfer&, int) const override { return false; }
    ReceiveEnd take_code(Transfer&, ReceiveState&, int) const override {
        return ReceiveEnd::Running;
    }
};

}  // namespace

// Looks at the agreement on each call, so the answer changes as soon as the state does; a caller
// that keeps the reference keeps the old framing. Every state other than Off gets td_framing().
const Framing& framing_of(const Transfer& t) {
    static const PlainFraming plain;
    return t.agreement.state == Extension::Off ? plain : td_framing();
}

}  // namespace td
