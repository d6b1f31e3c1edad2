/*
 * Decides, without any I/O, what a receive does next: a raw result code is first classed, and the
 * class together with the current state then gives a new state, an action and, when the action is
 * to end, the reason. One of two transition functions is picked by the state's wait. Nothing is
 * stored between calls, so the caller must keep the returned state and pass it back with the next
 * code. No transition here enters the block wait; the caller does that once a file is open.
 */
#include "transfer/receive_rules.h"

#include "transfer/compressed_block.h"
#include "transfer/extension.h"
#include "transfer/link_control.h"

namespace td {

namespace {

ReceiveStep stay(const ReceiveState& state, ReceiveAction action = ReceiveAction::Wait) {
    return {state, action, ReceiveEnd::Running};
}

ReceiveStep end(const ReceiveState& state, ReceiveEnd how) {
    return {state, ReceiveAction::End, how};
}

// A code that the wait does not expect: counted, and the wait ends at its limit.
ReceiveStep unrecognised(ReceiveState state, int limit, ReceiveEnd how,
                         ReceiveAction otherwise = ReceiveAction::Wait) {
    // The state is a by-value copy, so only the returned step carries the raised count. The code
    // that reaches the limit ends the wait itself: with limit 9 and a count of 8, the next
    // unexpected code ends it.
    ++state.unrecognised;
    if (state.unrecognised >= limit) return end(state, how);
    return stay(state, otherwise);
}

ReceiveStep in_header_wait(const ReceiveState& state, Received code) {
    switch (code) {
        // Neither code is counted, so a sender that repeats its call cannot use up the limit.
        case Received::Wake:       // the sender's call
        case Received::EndOfFile:  // after the answer Skipped or EmptyFile
            return stay(state);
        case Received::Directory:
            return stay(state, ReceiveAction::TakeDirectory);
        case Received::Negotiate:
            return stay(state, ReceiveAction::AnswerBlockSize);
        case Received::EndOfTransfer:
            // The operator stopped the transfer before its end: it is stopped, not completed.
            if (state.cancel_pending) return end(state, ReceiveEnd::Aborted);
            // A lost file shows only here, because the flag outlives the header waits in between.
            return end(state, state.lost_file ? ReceiveEnd::IncompleteFile : ReceiveEnd::Completed);
        case Received::Cancel:
            return end(state, ReceiveEnd::CancelledBeforeFile);
        case Received::Esc:
            return end(state, ReceiveEnd::Aborted);
        case Received::Silence:
            return end(state, ReceiveEnd::SenderSilent);
        case Received::LinkFailed:
            return end(state, ReceiveEnd::LinkLost);
        case Received::Header:
            // The header's own code counts too: 14 stray codes before it are borne.
            return unrecognised(
                state, kMaxHeaderWaitCodes, ReceiveEnd::Aborted,
                state.cancel_pending ? ReceiveAction::RefuseHeader : ReceiveAction::TakeHeader);
        // No file is open in this wait, so a block's code counts like any stray one.
        case Received::Block:
        case Received::ShortBlock:
        case Received::Compressed:
        case Received::Stray:
            return unrecognised(state, kMaxHeaderWaitCodes, ReceiveEnd::Aborted);
    }
    return stay(state);
}

ReceiveStep in_block_wait(const ReceiveState& state, Received code) {
    switch (code) {
        case Received::Block:
            return stay(state, ReceiveAction::TakeBlock);
        case Received::Compressed:
            return stay(state, ReceiveAction::TakeCompressed);
        case Received::ShortBlock:
            return stay(state, ReceiveAction::SetShortBlock);
        case Received::EndOfFile:
            // The reset clears the count but keeps cancel_pending, so after a dropped file the
            // next header is still refused.
            return {header_wait(state),
                    state.cancel_pending ? ReceiveAction::DropFile : ReceiveAction::CompleteFile,
                    ReceiveEnd::Running};
        case Received::Cancel:
            return end(state, ReceiveEnd::CancelledInFile);
        case Received::Silence:  // nothing came after the Esc: the sender has gone
            return end(state, ReceiveEnd::SenderSilent);
        // The first Esc only sets the flag. The action for a block stays the same, so the caller
        // has to look at the flag when it answers.
        case Received::Esc: {
            if (state.cancel_pending) return end(state, ReceiveEnd::Aborted);
            ReceiveState next = state;
            next.cancel_pending = true;
            return stay(next);
        }
        case Received::LinkFailed:
            return end(state, ReceiveEnd::LinkLost);
        // The count may come in from the header wait: at 10 it is already past 9, and the first
        // code here ends the receive.
        case Received::Wake:
        case Received::Directory:
        case Received::Negotiate:
        case Received::EndOfTransfer:
        case Received::Header:
        case Received::Stray:
            return unrecognised(state, kMaxBlockWaitCodes, ReceiveEnd::TooManyErrors);
    }
    return stay(state);
}

}  // namespace

// The order matters: the two special results are tested before the general negative check, which
// could otherwise claim them, and values above 0xFF are settled before the cast to ControlCode.
Received classify_received(int code, bool compressed_blocks) {
    if (code == kCodeAborted) return Received::Esc;
    if (code == kNoCode) return Received::Silence;
    if (code < 0) return Received::LinkFailed;
    if (code > 0xFF) return Received::Stray;
    if (code == kCompressedBlock) return compressed_blocks ? Received::Compressed : Received::Stray;
    switch (static_cast<ControlCode>(code)) {
        case ControlCode::Wake:
            return Received::Wake;
        case ControlCode::Block:
            return Received::Block;
        case ControlCode::Directory:
            return Received::Directory;
        case ControlCode::Negotiate:
            return Received::Negotiate;
        case ControlCode::ShortBlock:
            return Received::ShortBlock;
        case ControlCode::EndOfFile:
            return Received::EndOfFile;
        case ControlCode::EndOfTransfer:
            return Received::EndOfTransfer;
        case ControlCode::Cancel:
            return Received::Cancel;
        case ControlCode::Header:
            return Received::Header;
        default:
            return Received::Stray;
    }
}

ReceiveStep receive_step(const ReceiveState& state, Received code) {
    return state.wait == ReceiveWait::Header ? in_header_wait(state, code)
                                             : in_block_wait(state, code);
}

// Copies the whole state so that cancel_pending and lost_file survive from file to file.
ReceiveState header_wait(const ReceiveState& state) {
    ReceiveState next = state;
    next.wait = ReceiveWait::Header;
    next.unrecognised = 0;
    return next;
}

}  // namespace td
