// Receiving files: the In Bound side of a transfer.
#pragma once

namespace td {

// The receive loop; `already_connected` skips the wait for the other side's call.
void receive_files(bool already_connected);

}  // namespace td
