// The screen subsystem's language-dependent texts: the error line, the line editor's hint,
// the status box and the help page.
#pragma once

#include "screen/messages.h"

namespace td {

// Error line, one row per ErrorCode; codes without their own row show kErrorGeneric.
extern const MessageRow kErrorTransferCancelled;
extern const MessageRow kErrorTransferCompleted;
extern const MessageRow kErrorTransferFailed;
extern const MessageRow kErrorDirectoryNotFound;
extern const MessageRow kErrorNoFilesSelected;
extern const MessageRow kErrorOutOfMemory;
extern const MessageRow kErrorProgramFileNotFound;
extern const MessageRow kErrorWrongProgramVersion;
extern const MessageRow kErrorOpenFailed;
extern const MessageRow kErrorUnmarkFirst;
extern const MessageRow kErrorRootFullOrPortDefective;
extern const MessageRow kErrorPortNotAvailable;
extern const MessageRow kErrorInvalidFileName;
extern const MessageRow kErrorInvalidDirectoryName;
extern const MessageRow kErrorNoFilesOnDisk;
extern const MessageRow kErrorInvalidDateRelation;
extern const MessageRow kErrorDiskError;
extern const MessageRow kErrorMacroFileNotFound;
extern const MessageRow kErrorMonthOutOfRange;
extern const MessageRow kErrorDayOutOfRange;
extern const MessageRow kErrorYearOutOfRange;
extern const MessageRow kErrorPathTooLong;
extern const MessageRow kErrorDiskFull;
extern const MessageRow kErrorGeneric;

// The line editor's hint row.
extern const MessageRow kEditHint;

// Status box: the location label, the help hint and the caption.
extern const MessageRow kLocationLabel;
extern const MessageRow kHelpHint;
extern const MessageRow kStatusCaption;

// Help page.
extern const MessageRow kHelpTitle;
extern const MessageRow kHelpFooter;
extern const MessageRow kHelpAltS;
extern const MessageRow kHelpAltF;
extern const MessageRow kHelpAltE;
extern const MessageRow kHelpAltD;
extern const MessageRow kHelpSelect;
extern const MessageRow kHelpCancel;
extern const MessageRow kHelpF4;
extern const MessageRow kHelpF5;
extern const MessageRow kHelpF6;
extern const MessageRow kHelpF7;
extern const MessageRow kHelpF9;
extern const MessageRow kHelpF10Directories;
extern const MessageRow kHelpF10Files;
extern const MessageRow kHelpFlightPlan;
extern const MessageRow kHelpCargoBay;
extern const MessageRow kHelpErase;
extern const MessageRow kHelpRename;
extern const MessageRow kHelpSort;

}  // namespace td
