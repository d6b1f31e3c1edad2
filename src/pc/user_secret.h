// A secret of this user's that only td reads: 32 random bytes in resume-key under the user's
// state directory ($XDG_STATE_HOME/td, else ~/.local/state/td), made on first use. The records of
// kept parts are keyed with it (transfer/resume.h), so td can tell a record it wrote itself from
// one a peer sent or another user planted. The directory must be the user's, mode 700 (made so),
// and the file the user's, mode 600, of one name: anything else is refused, never mended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace td {

inline constexpr size_t kUserSecretSize = 32;

// The directory the secret lives in.
std::string user_state_directory();

// The secret into `out`; false with the reason in `reason` when it cannot be had safely.
bool user_secret(uint8_t out[kUserSecretSize], std::string* reason);

}  // namespace td
