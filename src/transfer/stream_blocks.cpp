#include "transfer/stream_blocks.h"

#include "link/ports.h"
#include "link/wait.h"
#include "transfer/hold_keys.h"
#include "transfer/link_control.h"

namespace td {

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
            int64_t moved_at = port.now_ms();
            StreamEnd end = StreamEnd::Deadline;
            for (;;) {
                const int64_t now = port.now_ms();
                const size_t k = port.stream_write(bytes + at, static_cast<size_t>(n - at),
                                                   now + kStreamSliceMs, &end);
                at += static_cast<int>(k);
                t.line_bytes += static_cast<int64_t>(k);
                if (end == StreamEnd::Done) break;
                if (end == StreamEnd::Lost) {
                    r = kLinkStalled;
                    break;
                }
                if (k > 0) {
                    moved_at = port.now_ms();
                    if (at > lead) t.events->block_moving(t, static_cast<uint32_t>(at - lead));
                }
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
