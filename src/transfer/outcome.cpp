/*
 * Stores a transfer's end state; noting None changes nothing, so resets assign the variable
 * directly.
 */
#include "transfer/outcome.h"

namespace td {

TransferOutcome transfer_outcome = TransferOutcome::None;

void note_outcome(TransferOutcome outcome) {
    if (outcome != TransferOutcome::None) transfer_outcome = outcome;
}

}  // namespace td
