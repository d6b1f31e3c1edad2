// The transfer subsystem's language-dependent texts: the confirmation of a send and the labels of
// the two progress screens.
#pragma once

#include "screen/messages.h"

namespace td {

// The question asked before a send.
extern const MessageRow kConfirmLaunch;

// Send screen labels (rows 7, 8, 13, 14, 15).
extern const MessageRow kLabelLoadingFile;
extern const MessageRow kLabelBytesLoaded;
extern const MessageRow kLabelFilesLeft;
extern const MessageRow kLabelFilesSent;
extern const MessageRow kLabelBytesSent;

// Receive screen labels (rows 7, 8 and 14, 13).
extern const MessageRow kLabelReceivingFile;
extern const MessageRow kLabelBytesReceived;
extern const MessageRow kLabelFilesReceived;

// Rows 19 (both screens) and 20 (send) below the counters.
extern const MessageRow kLabelRate;
extern const MessageRow kLabelTimeLeft;

// Row 11 of both screens while the other td and this one carry real names and CRC-32 checks.
extern const MessageRow kExtensionInForce;
// Row 11 instead, for a file that goes on from the part the receiver kept of it.
extern const MessageRow kExtensionResumed;

// Row 5 of both screens while blocks go compressed: the bytes per second on the line.
extern const MessageRow kLabelLineRate;

// Row 25 of both screens until the other side answers.
extern const MessageRow kWaitingForRemote;

}  // namespace td
