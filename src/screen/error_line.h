// The error line (row 25) and the confirm box.
#pragma once

#include "screen/messages.h"

namespace td {

enum ErrorCode : int {
    TransferCancelled = 0,
    TransferCompleted = 1,
    TransferFailed = 2,
    DirectoryNotFound = 4,
    NoFilesSelected = 5,
    OutOfMemory = 6,
    ProgramFileNotFound = 8,
    WrongProgramVersion = 9,
    OpenFailed = 10,
    UnmarkFirst = 11,
    RootFullOrPortDefective = 15,
    PortNotAvailable = 16,
    InvalidFileName = 18,
    InvalidDirectoryName = 19,
    NoFilesOnDisk = 20,
    InvalidDateRelation = 21,
    DiskError = 22,
    MacroFileNotFound = 23,
    MonthOutOfRange = 24,
    DayOutOfRange = 25,
    YearOutOfRange = 26,
    PathTooLong = 28,  // a directory too deep to become the current directory
    DiskFull = 100,
};

// Beeps and shows the message of an error code on row 25, followed by "!"; does not wait.
void show_error(int code);

// Shows `text` on row 25 where error messages go, without a beep: a note on what was done. A
// text too long for the row keeps its end, "..." before it.
void show_note(const char* text);

// The message row of an error code (the generic row for codes without their own).
const MessageRow& error_row(int code);

// Asks a yes/no question (the text already looked up) in a box at rows 12-14; 1 yes, 0 no.
int confirm(const char* text);

}  // namespace td
