// The texts of the start-up and the exit.
#pragma once

#include "screen/messages.h"

namespace td {

inline constexpr int kNoticeLineCount = 9;
extern const MessageRow kNoticeLines[kNoticeLineCount];
// The maker's name and address lines of the notice box (the same in every language).
extern const char* const kMakerLine1;
extern const char* const kMakerLine2;
extern const char* const kMakerLine3;
extern const char* const kMakerLine4;
extern const MessageRow kConfirmExit;
extern const MessageRow kFarewell;

}  // namespace td
