// Keys held back while bytes of an exchange are on the line.
#pragma once

#include <cstdint>

#include "keys/keys.h"
#include "link/wait.h"
#include "pc/host.h"
#include "pc/keyboard.h"
#include "transfer/link_control.h"

namespace td {

// The driver waits stop at an Esc or F2 wherever they are, also in the middle of a byte or a
// block, and the caller cannot tell how much of it went out: the other side would be left inside
// the byte or the block. While one of these lives, keys do not reach the keyboard buffer: those
// already typed and those the host types meanwhile (the screen is still shown) are set aside and
// put back afterwards, so the bytes go through and the transfer loop sees the key right after
// them. An Esc or F2 among them is not put back but noted as abort_typed (link/wait.h): the
// transfer's next abort poll takes it, and if the other side stops answering meanwhile, the wait
// ends with it once the line has been silent for kAbortGraceMs.
class HoldKeys {
  public:
    HoldKeys() : saved_(host_input()), was_held_(keys_held) {
        keys_held = true;
        held_ = this;
        held_input_ = {nullptr, nullptr, saved_ != nullptr ? &HoldKeys::tick : nullptr,
                       saved_ != nullptr ? saved_->beep : nullptr};
        set_host_input(&held_input_);
        set_aside();
    }
    ~HoldKeys() {
        for (int i = 0; i < count_; ++i)
            kbd_type(keys_[i]);
        set_host_input(saved_);
        held_ = nullptr;
        keys_held = was_held_;
    }
    HoldKeys(const HoldKeys&) = delete;
    HoldKeys& operator=(const HoldKeys&) = delete;

  private:
    // The host's own tick (the screen, the exit signals), then whatever keys it typed go aside.
    static void tick() {
        HoldKeys* h = held_;
        if (h == nullptr || h->saved_ == nullptr || h->saved_->tick == nullptr) return;
        set_host_input(h->saved_);
        h->saved_->tick();
        set_host_input(&h->held_input_);
        h->set_aside();
    }
    void set_aside() {
        while (count_ < kMaxKeys - 1) {
            const int key = kbd_read_byte_nowait();
            if (key < 0) break;
            if (key == kKeyEsc) {
                abort_typed = true;
                continue;
            }
            if (key == kKeyExtended) {
                const int scan = kbd_read_byte_nowait();
                if (scan == kScanF2) {
                    abort_typed = true;
                    continue;
                }
                keys_[count_++] = 0;
                if (scan >= 0) keys_[count_++] = static_cast<uint8_t>(scan);
                continue;
            }
            keys_[count_++] = static_cast<uint8_t>(key);
        }
    }

    static constexpr int kMaxKeys = 256;
    static inline HoldKeys* held_ = nullptr;
    const HostInput* saved_;
    bool was_held_;
    HostInput held_input_{};
    uint8_t keys_[kMaxKeys] = {};
    int count_ = 0;
};

// Sends one code as a block of one byte, keys held back: the same handshake on the line as the
// single-byte send, but the byte always goes whole, and a silent other side ends the wait after
// the stall time instead of holding it. 1 sent, 0 the link failed.
inline int send_code_whole(uint8_t code) {
    HoldKeys hold;
    return send_block(&code, 1) == 1 ? 1 : 0;
}
inline int send_code_whole(ControlCode code) {
    return send_code_whole(static_cast<uint8_t>(code));
}

}  // namespace td
