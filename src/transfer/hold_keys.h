// Keys held back while a data block is on the line.
#pragma once

#include "pc/host.h"

namespace td {

// The block operations stop at an Esc or F2 in the middle of a block, which would leave the other
// side inside the block with no way to tell it how much is missing. While one of these lives the
// host types no keys (and draws nothing), so the block runs through; a key pressed meanwhile waits
// in the host and the transfer loop sees it right after the block. A silent other side still ends
// the block operation after the link's stall time.
class HoldKeys {
  public:
    HoldKeys() : saved_(host_input()) { set_host_input(nullptr); }
    ~HoldKeys() { set_host_input(saved_); }
    HoldKeys(const HoldKeys&) = delete;
    HoldKeys& operator=(const HoldKeys&) = delete;

  private:
    const HostInput* saved_;
};

}  // namespace td
