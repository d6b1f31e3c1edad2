// The DOS command's language-dependent texts.
#pragma once

#include "screen/messages.h"

namespace td {

// Title of the command prompt.
extern const MessageRow kDosCommandPrompt;
// The line written after the command has run, before the key wait.
extern const MessageRow kPressKeyToContinue;

}  // namespace td
