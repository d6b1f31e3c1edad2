// Two td machines in this process, both running td's own send and receive loops: the test's,
// on the test's thread, and its twin, a second copy of td built into the test program with every
// global of its own (CMakeLists.txt: td_core_twin), on a thread of its own. Between them the twin
// cable (twin_cable.h), whose clock moves only when both machines wait: no fork, no wall clock,
// and a machine switched off at a chosen byte instead of a killed process.
//
//   TwinPair pair(Link::Ibm, sender_here, receiver_there, twin_receives());
//   send_marked_files(new_send(), list_and_mark({"A.TXT"}));
//   const Report peer = pair.join();
//
// The test's own code runs only on this machine: what the twin does is a twin::Job
// (twin_machine.h), done by twin_machine.cpp, the one test file built as part of the twin. A
// case that needs the twin to do something new adds it there.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "transfer/transfer_pair.h"
#include "transfer/twin_end.h"
#include "transfer/twin_machine.h"

namespace td::xfer {

// The twin's part of a Machine. Its esc_when cannot cross (it is this copy's code): the twin
// types Esc by `esc_at_file_bytes` instead, and once released, as a forked peer did.
inline twin::Setup twin_setup(Link link, const Machine& m, uint32_t esc_at_file_bytes = 0) {
    EXPECT_FALSE(m.esc_when) << "the twin's Esc is given by its file's bytes";
    twin::Setup s;
    s.link = link == Link::Serial ? 0 : link == Link::Ibm ? 1 : 2;
    s.drive = m.drive;
    s.free_memory = m.free_memory;
    s.plain = m.plain;
    s.codec = m.codec;
    s.stream = m.stream;
    s.baud_divisor = m.baud_divisor;
    s.confirm_key = m.confirm_key;
    s.esc_at_file_bytes = esc_at_file_bytes;
    s.one_esc = m.one_esc;
    return s;
}

inline twin::Job twin_receives() {
    return twin::Job{};
}
inline twin::Job twin_sends(std::vector<std::string> names, std::string trace = {}) {
    twin::Job job;
    job.kind = twin::Job::Send;
    job.names = std::move(names);
    job.trace = std::move(trace);
    return job;
}

// The line time of the twin cable this machine's link is on (0 when it is on none).
inline int64_t twin_line_ms() {
    auto* end = dynamic_cast<TwinEnd*>(&link_port());
    return end != nullptr ? end->now_ms() : 0;
}

class TwinPair {
  public:
    // Brings `mine` up here and starts the twin (`theirs`) on `job`; bit errors of each
    // machine's set-up fall on the bytes it receives.
    TwinPair(Link link, const Machine& mine, const twin::Setup& theirs, const twin::Job& job,
             double their_bit_errors = 0, uint32_t their_error_seed = 0)
        : cable_(new twin::Cable), one_esc_(theirs.one_esc) {
        static int counter = 0;
        const std::string tag = std::to_string(getpid()) + "-here-" + std::to_string(++counter);
        com_ = "td-xfer-" + tag + "-com";
        lpt_ = "td-xfer-" + tag + "-lpt";
        Machine here = mine;
        cable_->set_bit_errors(twin::Cable::kHere, here.bit_error_rate, here.error_seed);
        cable_->set_bit_errors(twin::Cable::kTwin, their_bit_errors, their_error_seed);
        // The cable carries the bit errors; the machine's own cable stays clean.
        here.bit_error_rate = 0;
        bring_up(link, here, com_, lpt_);
        end_ = std::make_unique<TwinEnd>(*cable_, twin::Cable::kHere);
        set_link_port(end_.get());
        twin::Cable* cable = cable_;
        twin::Result* result = &result_;
        thread_ = std::thread([cable, theirs, job, result] { twin::run_twin(*cable, theirs, job, result); });
    }
    TwinPair(Link link, const Machine& mine, const Machine& theirs, const twin::Job& job)
        : TwinPair(link, mine, twin_setup(link, theirs), job, theirs.bit_error_rate,
                   theirs.error_seed) {}
    ~TwinPair() {
        join();
        set_link_port(nullptr);
        ports_stop();
        set_host_input(nullptr);
        esc_condition = nullptr;
        for (const std::string* name : {&com_, &lpt_}) {
            char path[512];
            cable_path(name->c_str(), path, sizeof path);
            std::remove(path);
        }
        // A twin switched off stays where it stopped, on its cable, until the program ends.
        if (!off_) delete cable_;
    }
    TwinPair(const TwinPair&) = delete;
    TwinPair& operator=(const TwinPair&) = delete;

    // This side is done: the twin is let go (its operator types Esc from now on, unless it was
    // told one Esc only and has typed it) and its report is waited for. A twin switched off
    // reports nothing.
    Report join() {
        if (!thread_.joinable()) return report_;
        // A twin told to type one Esc types it once it waits with nothing to take.
        cable_->release(one_esc_ ? 0 : twin::Cable::kReleaseUs);
        cable_->done(twin::Cable::kHere);
        if (cable_->stopped(twin::Cable::kTwin)) {
            off_ = true;
            thread_.detach();
            return report_;
        }
        thread_.join();
        report_.result = result_.status;
        report_.message = result_.message;
        report_.files_received = result_.files_received;
        report_.bytes_received = result_.bytes_received;
        return report_;
    }
    // What the twin reported besides (after join).
    const twin::Result& result() const { return result_; }

    // The twin is switched off now, or once it has sent `bytes` bytes: it does nothing more.
    void kill_peer() { cable_->switch_off(twin::Cable::kTwin); }
    void kill_peer_after(int64_t bytes) { cable_->switch_off_after(twin::Cable::kTwin, bytes); }
    twin::Cable& cable() { return *cable_; }

  private:
    twin::Cable* cable_;
    const bool one_esc_;
    std::unique_ptr<TwinEnd> end_;
    std::thread thread_;
    twin::Result result_;
    Report report_;
    bool off_ = false;
    std::string com_;
    std::string lpt_;
};

}  // namespace td::xfer
