// The transfer a test works in: a new one for each transfer the test makes (as the front doors
// make one), shown on the progress screen, and kept after it ended so the test can read what it
// counted. The test's peer (a forked td, or the twin td of twin.h) has its own.
#pragma once

#include <cstdint>
#include <memory>

#include "frontend/progress.h"
#include "transfer/session.h"

namespace td {

inline std::unique_ptr<ProgressDisplay> test_display;
inline std::unique_ptr<Transfer> test_transfer;

// `clock`: the progress screen's (null: the host's).
inline Transfer& new_transfer(bool sending, int64_t (*clock)() = nullptr) {
    test_transfer.reset();
    test_display = std::make_unique<ProgressDisplay>(clock);
    test_transfer = std::make_unique<Transfer>(sending);
    test_transfer->events = test_display.get();
    return *test_transfer;
}
inline Transfer& new_send() {
    return new_transfer(true);
}
inline Transfer& new_receive() {
    return new_transfer(false);
}
// The transfer made last (a new send when there was none).
inline Transfer& last_transfer() {
    if (test_transfer == nullptr) new_transfer(true);
    return *test_transfer;
}
inline ProgressDisplay& last_display() {
    last_transfer();
    return *test_display;
}

// A new transfer whose progress screen is drawn, as a send or a receive begins.
inline Transfer& begin_screen(bool sending, int64_t (*clock)() = nullptr) {
    Transfer& t = new_transfer(sending, clock);
    test_display->begun(t);
    return t;
}

// The counters of the last transfer change as the loops change them, and its screen shows them.
inline void count_sent(int32_t files_left_change, int32_t files_sent_change, int64_t bytes_change) {
    Transfer& t = last_transfer();
    t.send.files_left += files_left_change;
    t.send.files_sent += files_sent_change;
    t.send.bytes_sent += bytes_change;
    t.events->counters(t, files_sent_change > 0, t.send.file_bytes);
}
inline void count_received(int32_t files_change, int64_t bytes_change) {
    Transfer& t = last_transfer();
    t.receive.files += files_change;
    t.receive.bytes += bytes_change;
    t.events->counters(t, files_change > 0, static_cast<uint64_t>(bytes_change));
}

}  // namespace td
