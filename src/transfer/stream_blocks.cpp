#include "transfer/stream_blocks.h"

#include "link/ports.h"
#include "link/serial.h"
#include "link/wait.h"
#include "transfer/hold_keys.h"
#include "transfer/link_control.h"

namespace td {

namespace {

// What of `written` bytes of a stream has crossed the line `elapsed_ms` after it began: the line
// takes them from the sender's buffers at its own pace (on the cable, a receive ring of 4 KiB
// filled at once), so the progress shows, and the line's rate counts, no more than the line
// carries in that time.
int64_t crossed(int64_t elapsed_ms, int64_t written) {
    const int64_t per_second = serial_baud() / 10;  // one start and one stop bit
    if (per_second <= 0) return written;
    const int64_t can = elapsed_ms * per_second / 1000;
    return can < written ? can : written;
}

}  // namespace

int send_streamed(Transfer& t, const uint8_t* bytes, int n, int lead) {
    LinkPort& port = link_port();
    int r = kLinkDone;
    if (lead > 0) {
        HoldKeys hold;
        r = port.send_block(bytes, lead);
    }
    int at = lead;
    if (r == kLinkDone) {
        t.line_bytes += lead;
        // The other side has taken the lead: both enter here.
        if (!port.stream_enter()) {
            r = kLinkStalled;
        } else {
            const int64_t began_at = port.now_ms();
            int64_t moved_at = began_at;
            int64_t counted = 0;  // of the stream, in t.line_bytes
            StreamEnd end = StreamEnd::Deadline;
            for (;;) {
                const int64_t now = port.now_ms();
                const size_t k = port.stream_write(bytes + at, static_cast<size_t>(n - at),
                                                   now + kStreamSliceMs, &end);
                at += static_cast<int>(k);
                if (end == StreamEnd::Done) break;
                if (end == StreamEnd::Lost) {
                    r = kLinkStalled;
                    break;
                }
                const int64_t across = crossed(port.now_ms() - began_at, at - lead);
                t.line_bytes += across - counted;
                counted = across;
                if (across > 0) t.events->block_moving(t, static_cast<uint32_t>(across));
                if (k > 0) moved_at = port.now_ms();
                if (abort_key_pressed()) {
                    // Taken once the answer has come, as an Esc typed during a block.
                    abort_typed = true;
                    break;
                }
                if (port.now_ms() - moved_at >= kStreamStallMs) {
                    if (at == lead) r = kStreamNotBegun;
                    break;
                }
            }
            port.stream_leave();
            // All of it counts on the line once the block's stream has ended.
            t.line_bytes += at - lead - counted;
        }
    }
    if (r == kLinkStalled) link_failed = true;
    if (LinkListener* listener = link_listener()) listener->block_streamed_out(bytes, at, n, r);
    return r;
}

StreamTaken receive_streamed(Transfer& t, uint8_t* bytes, int n) {
    LinkPort& port = link_port();
    if (!port.stream_enter()) {
        link_failed = true;
        return StreamTaken::Lost;
    }
    int got = 0;
    int64_t moved_at = port.now_ms();
    StreamTaken taken = StreamTaken::Short;
    StreamEnd end = StreamEnd::Deadline;
    for (;;) {
        const int64_t now = port.now_ms();
        const size_t k =
            port.stream_read(bytes + got, static_cast<size_t>(n - got), now + kStreamSliceMs, &end);
        got += static_cast<int>(k);
        t.line_bytes += static_cast<int64_t>(k);
        if (end == StreamEnd::Done) {
            taken = StreamTaken::Whole;
            break;
        }
        if (end == StreamEnd::Lost) {
            taken = StreamTaken::Lost;
            break;
        }
        if (k > 0) {
            moved_at = port.now_ms();
            t.events->block_moving(t, static_cast<uint32_t>(got));
        }
        if (abort_key_pressed()) {
            taken = StreamTaken::Esc;
            break;
        }
        if (port.now_ms() - moved_at >= kStreamQuietMs) break;
    }
    port.stream_leave();
    if (taken == StreamTaken::Lost) link_failed = true;
    if (LinkListener* listener = link_listener()) {
        const int result = taken == StreamTaken::Lost  ? kLinkStalled
                           : taken == StreamTaken::Esc ? kLinkAborted
                                                       : kLinkDone;
        listener->block_streamed_in(bytes, got, n, result);
    }
    return taken;
}

}  // namespace td
