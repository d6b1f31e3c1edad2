// The key input subsystem's language-dependent texts.
#pragma once

#include "screen/messages.h"

namespace td {

// Title of the macro name prompt.
extern const MessageRow kMacroNamePrompt;

}  // namespace td
