// How the last transfer ended, as a script wants to know it: the end states of the send and the
// receive loops, gathered into the few that call for different action.
#pragma once

namespace td {

enum class TransferOutcome : int {
    None,            // no transfer has ended yet (or one could not begin)
    Completed,       // every file arrived
    CancelledHere,   // this side's operator (Esc, F2; a batch transfer's Ctrl+C or SIGTERM)
    CancelledThere,  // the other side cancelled
    TooManyErrors,   // too many repeats or codes that made no sense
    DiskFull,        // the receiving disk has no room
    Refused,         // the receiver cannot create a file or directory of that name
    LinkLost,        // the other side stopped answering
    NoConnection,    // the other side did not answer the call in time
    FileError,       // a file to send could not be read, or a received one not written
    CannotStart,     // no port, no memory for the buffer, no block size agreed
};

}  // namespace td
