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
extern const MessageRow kPanelNotAvailable;  // "<port> Not Available": the port is not there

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

// The line test (td --line-test).
extern const MessageRow kLineTestTitle;
extern const MessageRow kLineTestDrives;     // over this side's outputs
extern const MessageRow kLineTestOtherSide;  // over the inputs: what the other side drives
extern const MessageRow kLineTestFrom;       // over the output of the other side a cable joins
extern const MessageRow kLineTestChanged;    // over the marks of the inputs seen changing
extern const MessageRow kLineTestOn;
extern const MessageRow kLineTestOff;
extern const MessageRow kLineTestYes;
extern const MessageRow kLineTestBytesSent;
extern const MessageRow kLineTestBytesReceived;
extern const MessageRow kLineTestKeysSerial;
extern const MessageRow kLineTestKeysParallel;
extern const MessageRow kLineTestHintSerial;
extern const MessageRow kLineTestHintParallel;
extern const MessageRow kLineTestWalking;
extern const MessageRow kLineTestAllSeen;  // every line td needs has changed here
extern const MessageRow kLineTestNotSeen;  // followed by the lines not seen changing
extern const MessageRow kLineTestData;     // the data wires (TXD to RXD) in that list

}  // namespace td
