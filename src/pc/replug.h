// A device behind a port that can go away and come back (an adapter unplugged and plugged in
// again): once a call on it fails as a device that is gone does, the line drops it, says so on
// standard error, shows its port absent and opens the device again whenever the port is looked
// at and a try is due, at most once a second, until it is back. Used by the tty and the ppdev
// lines.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace td {

// Whether a failed call's errno tells of a device that has gone away (EIO, ENXIO, ENODEV, EPIPE).
bool device_gone_errno(int error);

class Replug {
public:
    // How often a device that went away is tried again.
    static constexpr int64_t kTryMs = 1000;

    Replug() = default;
    explicit Replug(std::string path) : path_(std::move(path)) {}

    // The device went away (`error`: the errno of the call that failed): counted and said; the
    // first try to open it again is due a while later.
    void lost(int error);
    // While it is gone: whether a try to open it again is due now; the one after it is then
    // due a while later.
    bool try_due();
    // It has been opened again: said.
    void back() const;
    // How long until the next try is due, at most `max_ns` (0: due now).
    int64_t ns_until_try(int64_t max_ns) const;
    // How many times it went away.
    uint32_t losses() const { return losses_; }

private:
    std::string path_;
    uint32_t losses_ = 0;
    int64_t next_try_ms_ = 0;
};

}  // namespace td
