// The rules of the receive: what each code received does in each of its waits, as a transition
// function without I/O. The receive loop (receive.h) reads the codes, does the I/O of each action
// and brings the outcomes of that I/O back into the state.
#pragma once

namespace td {

// The two waits of a receive once the other side has called.
enum class ReceiveWait {
    Header,  // for a FileHeader, between files: directory records and negotiations come here too
    Block,   // for the blocks of the file just opened, up to its EndOfFile
};

// A code received, as the waits tell them apart.
enum class Received {
    Wake,           // 0
    Block,          // 1
    Directory,      // 3
    Negotiate,      // 14
    ShortBlock,     // 15
    EndOfFile,      // 17
    EndOfTransfer,  // 18
    Cancel,         // 24
    Header,         // 101
    Stray,          // any other byte
    Esc,            // the operator's Esc or F2
    Silence,        // nothing began within the time given after the operator's Esc
    LinkFailed,     // the other side stopped in the middle of the byte
    Compressed,     // a compressed block, once both sides have agreed on them (else Stray)
};

// The class of a result of receive_code or receive_code_within; the compressed block's code is a
// block only where `compressed_blocks` are agreed.
Received classify_received(int code, bool compressed_blocks);

// How a receive ends.
enum class ReceiveEnd {
    Running,
    NotConnected,         // Esc or F2 while waiting for the call
    NoMemory,             // no receive buffer
    CancelledBeforeFile,  // Cancel while waiting for a header
    Completed,            // EndOfTransfer
    Aborted,              // Esc or F2 in a wait for a code, or 15 unrecognised codes for a header
    SenderSilent,         // after the operator's Esc, nothing came within the time given: the
                          // line has been quiet, and the receive ends without draining it
    CancelledInFile,      // Cancel while waiting for a block
    AnsweredCancel,       // the operator's Esc, answered to the sender's next block or header
    TooManyErrors,        // 9 unrecognised codes while waiting for a block
    IncompleteFile,       // a file ended short of its announced size (it was not kept)
    CannotCreate,         // the file cannot be created, or its name is not a plain DOS name
    BadDirectory,         // a directory record that is unsafe or cannot be made
    DiskFull,             // too few free clusters for the file
    WriteFull,            // a write failed on a full disk
    WriteFailed,          // a write failed otherwise
    LinkLost,             // the other side stopped in the middle of an exchange
};

// Unrecognised codes that end the wait for a header, and the wait for a block.
inline constexpr int kMaxHeaderWaitCodes = 15;
inline constexpr int kMaxBlockWaitCodes = 9;

struct ReceiveState {
    ReceiveWait wait;
    // The operator's Esc: the sender's next block or header is answered Cancel, so both sides end
    // at once; a second Esc, or silence, ends the receive without waiting for the sender. A file
    // or the transfer that ends meanwhile does not complete.
    bool cancel_pending;
    // Codes that were not expected and blocks answered Nak: since the start of the header wait,
    // carried into the file's block wait, back to 0 after each good block.
    int unrecognised;
    // A file did not arrive whole (the sender has no answer to wait for after EndOfFile, so the
    // receive goes on and reports it at the end).
    bool lost_file;
};

// The state in which a receive begins waiting for codes.
constexpr ReceiveState kReceiveStart = {ReceiveWait::Header, false, 0, false};

// What the receive loop does with a code.
enum class ReceiveAction {
    Wait,             // nothing more: the next code
    TakeDirectory,    // receive the DirectoryRecord that follows and make its path
    AnswerBlockSize,  // receive the proposal that follows and answer it
    TakeHeader,       // receive the FileHeader that follows and decide on its file
    RefuseHeader,     // receive the FileHeader that follows and answer Cancel (the operator's Esc)
    SetShortBlock,    // the next block is short: its length from the header's size
    TakeBlock,        // receive the block that follows, check it, write it and answer it
    TakeCompressed,   // as TakeBlock, for a compressed block
    CompleteFile,     // the file is complete: it takes its place, and the header wait begins
    DropFile,         // the file ended after the operator's Esc: it is not kept, as for any stop,
                      // and the header wait begins (its next header is answered Cancel)
    End,              // the receive ends
};

struct ReceiveStep {
    ReceiveState next;
    ReceiveAction action;
    ReceiveEnd end;  // for End; Running otherwise
};

// The transition of a code received in a state.
ReceiveStep receive_step(const ReceiveState& state, Received code);

// A new header wait, after a file has ended (taken, skipped or created empty): the unrecognised
// count starts again.
ReceiveState header_wait(const ReceiveState& state);

}  // namespace td
