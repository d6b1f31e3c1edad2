/*
 * Times the reopening of a lost device: lost() puts the first try kTryMs ahead, and each true from
 * try_due() books the next.
 */
#include "pc/replug.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/idle_pacer.h"

namespace td {

namespace {

int64_t now_ms() {
    return pacer_now_us() / 1000;
}

}  // namespace

bool device_gone_errno(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

void Replug::lost(int error) {
    ++losses_;
    next_try_ms_ = now_ms() + kTryMs;
    std::fprintf(stderr, "td: %s went away (%s); td opens it again when it is back\n",
                 path_.c_str(), std::strerror(error));
}

bool Replug::try_due() {
    const int64_t now = now_ms();
    if (now < next_try_ms_) return false;
    // Counted from now rather than from the missed due time, so late polling brings no burst of
    // tries.
    next_try_ms_ = now + kTryMs;
    return true;
}

void Replug::back() const {
    std::fprintf(stderr, "td: %s is back\n", path_.c_str());
}

int64_t Replug::ns_until_try(int64_t max_ns) const {
    // Due in 250 ms gives 250,000,000 ns, capped at max_ns; overdue turns negative and gives 0.
    const int64_t ns = (next_try_ms_ - now_ms()) * 1000000;
    return ns < 0 ? 0 : ns < max_ns ? ns : max_ns;
}

}  // namespace td
