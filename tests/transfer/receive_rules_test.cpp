// The receive's rules over their whole matrix: every code class in every wait, with and without
// the operator's Esc pending, and the limits of the unrecognised count.
#include "transfer/receive_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "transfer/compressed_block.h"
#include "transfer/extension.h"

namespace td {
namespace {

using A = ReceiveAction;
using E = ReceiveEnd;
using R = Received;
using W = ReceiveWait;

// Checks the receive's decisions as plain state transitions, with no link or file involved: a
// state and a code class go into receive_step, and an action, an end and the next state come out.
// Later tests cover the count's limits, the lost-file note and how raw codes become classes.
// Starting the matrix at 3 keeps the outcomes apart: a kept count stays 3, a counted code gives 4,
// a reset gives 0, and 4 is still below the limit of either wait.
constexpr int kCount = 3;  // the unrecognised count of the state each transition starts from

// One cell of the matrix. For End the state after it does not matter.
struct Cell {
    W wait;
    // True when the operator's Esc came earlier and the receive has not acted on it yet; it is
    // part of the state before the code, not a result.
    bool pending;
    R code;
    A action;
    E end;
    // The three next_ fields keep these defaults in End rows, where the test never compares them.
    W next_wait = W::Header;
    bool next_pending = false;
    int next_count = 0;
};

const char* name_of(R code) {
    // The names stand in the order of the Received enumerators, because the enum value is the
    // index. A code class added to the enum needs its name at the same position, or failures are
    // reported under the wrong name.
    static const char* const kNames[] = {
        "Wake",   "Block",  "Directory", "Negotiate", "ShortBlock", "EndOfFile",  "EndOfTransfer",
        "Cancel", "Header", "Stray",     "Esc",       "Silence",    "LinkFailed", "Compressed"};
    return kNames[static_cast<int>(code)];
}

TEST(ReceiveRules, EveryCodeInEveryWait) {
    constexpr W H = W::Header;
    constexpr W B = W::Block;
    constexpr E run = E::Running;
    // Read a row as state, code, then outcome. In a block wait, EndOfFile completes the file and
    // goes to a header wait with the count back from 3 to 0; with Esc pending the file is dropped
    // instead and the Esc carries over. In a header wait a Header raises the count to 4 even
    // though it is taken. Esc ends a header wait at once, but in a block wait the first one is
    // only noted and the second ends the receive.
    const Cell cells[] = {
        // Waiting for a header.
        {H, false, R::Wake, A::Wait, run, H, false, kCount},
        {H, false, R::Block, A::Wait, run, H, false, kCount + 1},
        {H, false, R::Directory, A::TakeDirectory, run, H, false, kCount},
        {H, false, R::Negotiate, A::AnswerBlockSize, run, H, false, kCount},
        {H, false, R::ShortBlock, A::Wait, run, H, false, kCount + 1},
        {H, false, R::EndOfFile, A::Wait, run, H, false, kCount},
        {H, false, R::EndOfTransfer, A::End, E::Completed},
        {H, false, R::Cancel, A::End, E::CancelledBeforeFile},
        {H, false, R::Header, A::TakeHeader, run, H, false, kCount + 1},
        {H, false, R::Stray, A::Wait, run, H, false, kCount + 1},
        {H, false, R::Esc, A::End, E::Aborted},
        {H, false, R::Silence, A::End, E::SenderSilent},
        {H, false, R::LinkFailed, A::End, E::LinkLost},
        {H, false, R::Compressed, A::Wait, run, H, false, kCount + 1},
        // Waiting for a header after the operator's Esc (a file ended meanwhile).
        {H, true, R::Wake, A::Wait, run, H, true, kCount},
        {H, true, R::Block, A::Wait, run, H, true, kCount + 1},
        {H, true, R::Directory, A::TakeDirectory, run, H, true, kCount},
        {H, true, R::Negotiate, A::AnswerBlockSize, run, H, true, kCount},
        {H, true, R::ShortBlock, A::Wait, run, H, true, kCount + 1},
        {H, true, R::EndOfFile, A::Wait, run, H, true, kCount},
        {H, true, R::EndOfTransfer, A::End, E::Aborted},
        {H, true, R::Cancel, A::End, E::CancelledBeforeFile},
        {H, true, R::Header, A::RefuseHeader, run, H, true, kCount + 1},
        {H, true, R::Stray, A::Wait, run, H, true, kCount + 1},
        {H, true, R::Esc, A::End, E::Aborted},
        {H, true, R::Silence, A::End, E::SenderSilent},
        {H, true, R::LinkFailed, A::End, E::LinkLost},
        // Waiting for a block.
        {B, false, R::Wake, A::Wait, run, B, false, kCount + 1},
        {B, false, R::Block, A::TakeBlock, run, B, false, kCount},
        {B, false, R::Directory, A::Wait, run, B, false, kCount + 1},
        {B, false, R::Negotiate, A::Wait, run, B, false, kCount + 1},
        {B, false, R::ShortBlock, A::SetShortBlock, run, B, false, kCount},
        {B, false, R::EndOfFile, A::CompleteFile, run, H, false, 0},
        {B, false, R::EndOfTransfer, A::Wait, run, B, false, kCount + 1},
        {B, false, R::Cancel, A::End, E::CancelledInFile},
        {B, false, R::Header, A::Wait, run, B, false, kCount + 1},
        {B, false, R::Stray, A::Wait, run, B, false, kCount + 1},
        {B, false, R::Esc, A::Wait, run, B, true, kCount},
        {B, false, R::Silence, A::End, E::SenderSilent},
        {B, false, R::LinkFailed, A::End, E::LinkLost},
        {B, false, R::Compressed, A::TakeCompressed, run, B, false, kCount},
        // Waiting for a block after the operator's Esc: the next block is answered Cancel.
        {B, true, R::Wake, A::Wait, run, B, true, kCount + 1},
        {B, true, R::Block, A::TakeBlock, run, B, true, kCount},
        {B, true, R::Directory, A::Wait, run, B, true, kCount + 1},
        {B, true, R::Negotiate, A::Wait, run, B, true, kCount + 1},
        {B, true, R::ShortBlock, A::SetShortBlock, run, B, true, kCount},
        {B, true, R::EndOfFile, A::DropFile, run, H, true, 0},
        {B, true, R::EndOfTransfer, A::Wait, run, B, true, kCount + 1},
        {B, true, R::Cancel, A::End, E::CancelledInFile},
        {B, true, R::Header, A::Wait, run, B, true, kCount + 1},
        {B, true, R::Stray, A::Wait, run, B, true, kCount + 1},
        {B, true, R::Esc, A::End, E::Aborted},
        {B, true, R::Silence, A::End, E::SenderSilent},
        {B, true, R::LinkFailed, A::End, E::LinkLost},
        {B, true, R::Compressed, A::TakeCompressed, run, B, true, kCount},
    };
    for (const Cell& c : cells) {
        // The members are the wait, the pending Esc, the unrecognised count and the lost-file
        // note, in that order.
        const ReceiveState from = {c.wait, c.pending, kCount, false};
        const ReceiveStep step = receive_step(from, c.code);
        // Names the failing row, for example "block wait after Esc, Stray", since the assertions
        // are shared by the whole table.
        const std::string where = std::string(c.wait == H ? "header" : "block") + " wait" +
                                  (c.pending ? " after Esc, " : ", ") + name_of(c.code);
        EXPECT_EQ(c.action, step.action) << where;
        EXPECT_EQ(c.end, step.end) << where;
        // A finished receive has no meaningful next state, so only its action and end are checked.
        if (c.action == A::End) continue;
        EXPECT_EQ(c.next_wait, step.next.wait) << where;
        EXPECT_EQ(c.next_pending, step.next.cancel_pending) << where;
        EXPECT_EQ(c.next_count, step.next.unrecognised) << where;
        // No row sets the lost-file note, not even the one that drops a file after Esc.
        EXPECT_FALSE(step.next.lost_file) << where;
    }
}

TEST(ReceiveRules, TheUnrecognisedCountEndsEachWaitAtItsLimit) {
    struct Case {
        W wait;
        // The count before the code arrives. The step adds the code first and compares afterwards:
        // in a header wait 13 becomes 14 and goes on, while 14 becomes 15 and ends; in a block
        // wait 8 becomes 9 and ends. Codes that are not counted skip the comparison, so a Block is
        // still taken at 12.
        int count;
        R code;
        A action;
        E end;
    } const cases[] = {
        // 13 stray codes and a 101 start the file; 14 and a 101 end the receive.
        {W::Header, 13, R::Header, A::TakeHeader, E::Running},
        {W::Header, 14, R::Header, A::End, E::Aborted},
        {W::Header, 13, R::Stray, A::Wait, E::Running},
        {W::Header, 14, R::Stray, A::End, E::Aborted},
        {W::Header, 14, R::Wake, A::Wait, E::Running},  // the call is never counted
        // The block wait's count reaches 9 at an unrecognised code (Naks raise it in between).
        {W::Block, 7, R::Stray, A::Wait, E::Running},
        {W::Block, 8, R::Stray, A::End, E::TooManyErrors},
        {W::Block, 8, R::Header, A::End, E::TooManyErrors},
        {W::Block, 12, R::Block, A::TakeBlock, E::Running},
        {W::Block, 12, R::ShortBlock, A::SetShortBlock, E::Running},
    };
    for (const Case& c : cases) {
        // No Esc is pending and no file is lost, so an Aborted here comes from the count alone.
        const ReceiveStep step = receive_step({c.wait, false, c.count, false}, c.code);
        EXPECT_EQ(c.action, step.action) << c.count << " " << name_of(c.code);
        EXPECT_EQ(c.end, step.end) << c.count << " " << name_of(c.code);
    }
}

TEST(ReceiveRules, AFileLostOnTheWayShowsAtTheEnd) {
    // With the last member false, the same code in the same wait ends as Completed.
    const ReceiveState lost = {W::Header, false, 0, true};
    EXPECT_EQ(E::IncompleteFile, receive_step(lost, R::EndOfTransfer).end);
    // It stays noted through the next files, and a new header wait keeps it and the Esc.
    const ReceiveStep next_file = receive_step({W::Block, true, 5, true}, R::EndOfFile);
    EXPECT_TRUE(next_file.next.lost_file);
    // Starting a header wait changes just two members: the wait itself, and the count, which falls
    // from 6 to 0.
    const ReceiveState fresh = header_wait({W::Block, true, 6, true});
    EXPECT_EQ(W::Header, fresh.wait);
    EXPECT_EQ(0, fresh.unrecognised);
    EXPECT_TRUE(fresh.cancel_pending);
    EXPECT_TRUE(fresh.lost_file);
}

TEST(ReceiveRules, CodesByClass) {
    struct Case {
        // An int rather than a byte, because Esc, a failed link and silence arrive as negative
        // values outside the range of line codes. The 255 and 256 cases guard that: cut to a byte,
        // 256 would read as 0, a Wake, and -1 would be the same as 255.
        int code;
        R received;
    } const cases[] = {
        {0, R::Wake},        {1, R::Block},      {3, R::Directory},      {14, R::Negotiate},
        {15, R::ShortBlock}, {17, R::EndOfFile}, {18, R::EndOfTransfer}, {24, R::Cancel},
        {101, R::Header},    {2, R::Stray},      {5, R::Stray},          {6, R::Stray},
        {16, R::Stray},      {21, R::Stray},     {100, R::Stray},        {255, R::Stray},
        {256, R::Stray},     {-1, R::Esc},       {-2, R::LinkFailed},    {-3, R::Silence},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.received, classify_received(c.code, false)) << c.code;
}

// The compressed block's code is a block only where both tds agreed on compression; to any other
// receive it is a stray code like any other.
TEST(ReceiveRules, TheCompressedCodeIsABlockOnlyOnceAgreed) {
    // Agreement needs both parts: the extension must be On and the compress bit set in the
    // capabilities. Open with the bit set is not enough, and neither is On with only the names and
    // CRC bits.
    struct Case {
        Extension extension;
        uint8_t caps;
        R received;
    } const cases[] = {
        {Extension::Off, 0, R::Stray},
        {Extension::Open, kCapCompress, R::Stray},
        {Extension::On, kCapNames | kCapCrc, R::Stray},
        {Extension::On, kCapNames | kCapCrc | kCapCompress, R::Compressed},
    };
    for (const Case& c : cases) {
        Agreement agreement;
        agreement.state = c.extension;
        agreement.caps = c.caps;
        // The classifier sees just the yes or no from compression(), so this checks the
        // agreement's own rule and the classifier together.
        EXPECT_EQ(c.received, classify_received(kCompressedBlock, agreement.compression()))
            << static_cast<int>(c.extension) << " " << static_cast<int>(c.caps);
    }
}

}  // namespace
}  // namespace td
