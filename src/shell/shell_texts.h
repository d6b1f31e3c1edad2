// The screen texts of the program shell, one MessageRow each (themed English, plain English,
// French, German; an empty column falls back to the next lower one).
#pragma once

#include "screen/messages.h"

namespace td {

// Settings panel.
extern const MessageRow kPanelOnOffLine;    // top frame line, from column 48
extern const MessageRow kPanelHeading;      // over the start of the on/off line
extern const MessageRow kPanelSendOptions;  // divider of row 11, from column 46
extern const MessageRow kPanelWarpSpeed;    // the speed of a parallel link
extern const MessageRow kPanelOn;           // "<speed> on <port>"

// Start-up notice box and exit.
inline constexpr int kNoticeLineCount = 9;
extern const MessageRow kNoticeLines[kNoticeLineCount];
// The maker's name and address lines of the notice box (the same in every language).
extern const char* const kMakerLine1;
extern const char* const kMakerLine2;
extern const char* const kMakerLine3;
extern const char* const kMakerLine4;
extern const MessageRow kConfirmExit;

// Title of the macro name prompt.
extern const MessageRow kMacroNamePrompt;
extern const MessageRow kFarewell;

}  // namespace td
