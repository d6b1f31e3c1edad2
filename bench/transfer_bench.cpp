// Whole transfers between two processes on a virtual cable, through the send and receive loops:
// 2,000 files of 4 KiB and 10,000 files of 1 KiB received into one directory over the parallel
// cable (IBM), and 2,000 files over the serial cable unthrottled, each between two runs of one
// file of 8 MiB; one file over the serial cable at 115,200, 38,400, 19,200 and 9,600 baud (about
// 10 s each but the first). Prints the payload bytes per second, the share of the line's rate where
// it has one, and the processor time each side took
// (sender, then receiver) as a share of the transfer's time; then the many-file rates against the
// one-file rate. An argument scales the sizes down (e.g. 0.1); a second runs only the rows whose
// name holds it.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/transfer/transfer_pair.h"
#include "shell/wiring.h"
#include "transfer/send.h"

namespace td::xfer {
namespace {

struct Run {
    const char* name;
    Link link;
    bool unthrottled;
    int files;
    size_t file_size;
    bool plain = false;   // both sides --plain: no td-to-td extension
    int16_t divisor = 1;  // the serial speed where it is not unthrottled: 115,200 baud / divisor
    bool stream = true;   // false: the blocks handshaken byte by byte, as a line that cannot stream
};

// The payload rate of a serial line at 115,200 baud with one start and one stop bit.
constexpr double kLineRate = 11520.0;

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The processor time of each side as a share of the transfer's time, of the last run.
double cpu_sender = 0;
double cpu_receiver = 0;

// Payload bytes per second.
double run(const Run& r, double scale) {
    // A scale shrinks a single file, or the number of files of a set.
    const size_t size =
        r.files > 1 ? r.file_size : static_cast<size_t>(static_cast<double>(r.file_size) * scale);
    const int files = r.files > 1 ? std::max(1, static_cast<int>(r.files * scale)) : 1;
    TempDir out("bench-out");
    TempDir in("bench-in");
    const std::vector<std::string> names = write_numbered_files(out, files, size);
    Machine sender = on_drive(out.path(), r.link);
    Machine receiver = on_drive(in.path(), r.link);
    sender.free_memory = receiver.free_memory = -1;
    sender.unthrottled = receiver.unthrottled = r.unthrottled;
    sender.plain = receiver.plain = r.plain;
    sender.baud_divisor = receiver.baud_divisor = r.divisor;
    sender.stream = receiver.stream = r.stream;
    Pair pair(r.link, sender, receiver, [] {
        receive_files(new_receive(), true);
        return 0;
    });
    const int32_t marked = list_and_mark(names);
    const double children_before = cpu_seconds(RUSAGE_CHILDREN);
    const double mine_before = cpu_seconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    send_marked_files(new_send(), marked);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double mine = cpu_seconds(RUSAGE_SELF) - mine_before;
    const std::string shown = message();
    clear_listed();
    const Report peer = pair.join();
    // The receiver's whole life: its start and its wait for the release are short.
    const double theirs = cpu_seconds(RUSAGE_CHILDREN) - children_before;
    const double payload = static_cast<double>(size) * files;
    std::printf("%-34s %5d x %9zu bytes  %8.2f s  %12.0f payload bytes/s", r.name, files, size,
                seconds, payload / seconds);
    if (!r.unthrottled) {
        const double line = kLineRate / r.divisor;
        std::printf("  %5.1f%% of the line's %.0f bytes/s", 100.0 * payload / seconds / line, line);
    }
    cpu_sender = 100 * mine / seconds;
    cpu_receiver = 100 * theirs / seconds;
    std::printf("  cpu %3.0f%% / %3.0f%%  [%s / %s]\n", 100 * mine / seconds,
                100 * theirs / seconds, shown.c_str(), peer.message.c_str());
    std::fflush(stdout);
    const bool whole = peer.files_received == files;
    return whole ? payload / seconds : 0;
}

}  // namespace
}  // namespace td::xfer

int main(int argc, char** argv) {
    using td::xfer::Link;
    // As the tests: the subsystems wired as td_main wires them, the user's state (the resume key)
    // in a directory of the run's own.
    const td::xfer::TempDir state("bench-state");
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    td::wire_program();
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    // This machine's speed drifts, so every set of files runs between two runs of one file of
    // about its size, and its rate is set against theirs.
    const td::xfer::Run runs[] = {
        {"parallel (IBM), one file", Link::Ibm, true, 1, 8u << 20},
        {"parallel (IBM), 2,000 files", Link::Ibm, true, 2000, 4096},
        {"parallel (IBM), one file", Link::Ibm, true, 1, 8u << 20},
        {"parallel (IBM), 10,000 files", Link::Ibm, true, 10000, 1024},
        {"parallel (IBM), one file", Link::Ibm, true, 1, 8u << 20},
        {"parallel (IBM), 10,000 files, plain", Link::Ibm, true, 10000, 1024, true},
        {"parallel (IBM), one file, plain", Link::Ibm, true, 1, 8u << 20, true},
        {"serial unthrottled, one file", Link::Serial, true, 1, 8u << 20},
        {"serial unthrottled, 2,000 files", Link::Serial, true, 2000, 4096},
        {"serial unthrottled, one file", Link::Serial, true, 1, 8u << 20},
        {"serial 115,200 baud, one file", Link::Serial, false, 1, 1u << 20},
        {"serial 115,200 baud, one file, handshake", Link::Serial, false, 1, 1u << 20, false, 1,
         false},
        {"serial 115,200 baud, one file, plain", Link::Serial, false, 1, 1u << 20, true},
        {"serial 115,200 baud, 2,000 files of 1 KiB", Link::Serial, false, 2000, 1024},
        {"serial 38,400 baud, one file", Link::Serial, false, 1, 40u << 10, false, 3},
        {"serial 19,200 baud, one file", Link::Serial, false, 1, 20u << 10, false, 6},
        {"serial 9,600 baud, one file", Link::Serial, false, 1, 10u << 10, false, 12},
    };
    const char* only = argc > 2 ? argv[2] : nullptr;
    double rate[std::size(runs)];
    double cpu[std::size(runs)][2] = {};
    for (size_t i = 0; i < std::size(runs); ++i) {
        rate[i] = only == nullptr || std::strstr(runs[i].name, only) != nullptr
                      ? td::xfer::run(runs[i], scale)
                      : -1;
        cpu[i][0] = td::xfer::cpu_sender;
        cpu[i][1] = td::xfer::cpu_receiver;
    }
    // The serial rows at 115,200 baud: streamed, handshaken, plain.
    constexpr size_t kStreamed = 10;
    if (only == nullptr || std::strstr(runs[kStreamed].name, only) != nullptr) {
        for (size_t i = kStreamed; i < kStreamed + 3; ++i) {
            if (rate[i] <= 0) continue;
            static const char* const kHow[] = {"streamed (goal 99.5%, cpu 5%)",
                                               "handshake per byte", "plain"};
            std::printf("115,200 baud, %-30s %5.1f%% of 11,520 bytes/s  cpu %4.1f%% / %4.1f%%\n",
                        kHow[i - kStreamed], 100 * rate[i] / td::xfer::kLineRate, cpu[i][0],
                        cpu[i][1]);
        }
    }
    if (only != nullptr) return 0;
    for (size_t i = 0; i < std::size(runs); ++i)
        if (rate[i] <= 0) {
            std::printf("FAILED: %s did not arrive whole\n", runs[i].name);
            return 1;
        }
    const auto against = [&](size_t files) {
        return 200 * rate[files] / (rate[files - 1] + rate[files + 1]);
    };
    std::printf("IBM, 2,000 x 4 KiB against one file:    %5.1f%% (goal 90%%)\n", against(1));
    std::printf("IBM, 10,000 x 1 KiB against one file:   %5.1f%%\n", against(3));
    std::printf("IBM, 10,000 x 1 KiB plain against one:  %5.1f%%\n", against(5));
    std::printf("IBM, 10,000 x 1 KiB td-to-td against plain: %5.1f%%\n", 100 * rate[3] / rate[5]);
    std::printf("serial, 2,000 x 4 KiB against one file: %5.1f%%\n", against(8));
    return 0;
}
