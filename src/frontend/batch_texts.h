// The texts a batch transfer prints on standard error, in the display languages: English unless
// a language switch (-0 to -3) is given, so that scripts read the same words everywhere.
#pragma once

namespace td {

enum class BatchText {
    NeedFiles,
    NoSuchFile,
    NotSent,
    PortNotAvailable,
    NotReceiveDirectory,
    ReceiveTakesNoFiles,
    Sending,
    Receiving,
    Bytes,
    ResumedAt,
    KeepsItsCopy,
    LeftOut,
    NotKept,
    Files,
    In,
    BytesPerSecond,
    Left,
    Completed,
    CancelledHere,
    CancelledThere,
    TooManyErrors,
    DiskFull,
    NameRefused,
    LinkLost,
    NoConnection,
    FileError,
    CannotStart,
    // Why a file or directory was not sent or kept, in the order of FileFault.
    FaultNotDosName,
    FaultNameNotCreated,
    FaultNotAFile,
    FaultCannotCreate,
    FaultDirectoryNotMade,
    FaultEndedShort,
    FaultCheckFailed,
    FaultNotLanded,
    FaultWriteFailed,
    FaultCannotOpen,
    FaultReadFailed,
    DirectoryRefused,
    Count
};

// The text in `language` (0 themed English, 1 English, 2 French, 3 German; another: English).
const char* batch_text(BatchText id, int language);
// The decimal separator of `language`.
char batch_decimal_point(int language);

}  // namespace td
