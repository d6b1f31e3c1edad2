// Keys held back while bytes of an exchange are on the line.
#pragma once

#include <cstdint>

#include "pc/host.h"
#include "pc/keyboard.h"
#include "transfer/link_control.h"

namespace td {

// The driver waits stop at an Esc or F2 wherever they are, also in the middle of a byte or a
// block, and the caller cannot tell how much of it went out: the other side would be left inside
// the byte or the block. While one of these lives the host types no keys (and draws nothing),
// and keys already typed are set aside and put back afterwards, so the bytes go through and the
// transfer loop sees the key right after them. A silent other side still ends the block waits
// after the link's stall time.
class HoldKeys {
  public:
    HoldKeys() : saved_(host_input()) {
        set_host_input(nullptr);
        while (held_ < kMaxHeld) {
            const int key = kbd_read_byte_nowait();
            if (key < 0) break;
            held_keys_[held_++] = static_cast<uint8_t>(key);
        }
    }
    ~HoldKeys() {
        for (int i = 0; i < held_; ++i)
            kbd_type(held_keys_[i]);
        set_host_input(saved_);
    }
    HoldKeys(const HoldKeys&) = delete;
    HoldKeys& operator=(const HoldKeys&) = delete;

  private:
    static constexpr int kMaxHeld = 64;
    const HostInput* saved_;
    uint8_t held_keys_[kMaxHeld] = {};
    int held_ = 0;
};

// Sends one code as a block of one byte, keys held back: the same handshake on the line as the
// single-byte send, but the byte always goes whole, and a silent other side ends the wait after
// the stall time instead of holding it. 1 sent, 0 the link failed.
inline int send_code_whole(ControlCode code) {
    const auto byte = static_cast<uint8_t>(code);
    HoldKeys hold;
    return send_block(&byte, 1) == 1 ? 1 : 0;
}

}  // namespace td
