// Whole transfers between two processes on a virtual cable, through the send and receive loops:
// one file of 64 MiB and 2,000 files of 4 KiB over the parallel cable (IBM) and the serial cable
// unthrottled, and one file of 1 MiB over the serial cable at 115,200 baud. Prints the payload
// bytes per second and, where the line has a rate, the share of it. An argument scales the sizes
// down (e.g. 0.1).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/transfer/transfer_pair.h"
#include "transfer/send.h"

namespace td::xfer {
namespace {

struct Run {
    const char* name;
    Link link;
    bool unthrottled;
    int files;
    size_t file_size;
};

void run(const Run& r, double scale) {
    // A scale shrinks a single file, or the number of files of a set.
    const size_t size =
        r.files > 1 ? r.file_size : static_cast<size_t>(static_cast<double>(r.file_size) * scale);
    const int files = r.files > 1 ? std::max(1, static_cast<int>(r.files * scale)) : 1;
    TempDir out("bench-out");
    TempDir in("bench-in");
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
        char name[13];
        std::snprintf(name, sizeof name, "F%07d.BIN", i);
        write_file(out / name, random_bytes(size, static_cast<uint32_t>(i + 1)));
        names.push_back(name);
    }
    Machine sender = on_drive(out.path(), r.link);
    Machine receiver = on_drive(in.path(), r.link);
    sender.free_memory = receiver.free_memory = -1;
    sender.unthrottled = receiver.unthrottled = r.unthrottled;
    Pair pair(r.link, sender, receiver, [] {
        receive_files(true);
        return 0;
    });
    const int32_t marked = list_and_mark(names);
    const auto start = std::chrono::steady_clock::now();
    send_marked_files(marked);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string shown = message();
    clear_listed();
    const Report peer = pair.join();
    const double payload = static_cast<double>(size) * files;
    std::printf("%-34s %5d x %9zu bytes  %8.2f s  %12.0f payload bytes/s", r.name, files, size,
                seconds, payload / seconds);
    if (!r.unthrottled) {
        std::printf("  %5.1f%% of the line's 11,520 bytes/s", 100.0 * payload / seconds / 11520.0);
    }
    std::printf("  [%s / %s]\n", shown.c_str(), peer.message.c_str());
    std::fflush(stdout);
}

}  // namespace
}  // namespace td::xfer

int main(int argc, char** argv) {
    using td::xfer::Link;
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const td::xfer::Run runs[] = {
        {"parallel (IBM), one file", Link::Ibm, true, 1, 64u << 20},
        {"parallel (IBM), 2,000 files", Link::Ibm, true, 2000, 4096},
        {"serial unthrottled, one file", Link::Serial, true, 1, 64u << 20},
        {"serial unthrottled, 2,000 files", Link::Serial, true, 2000, 4096},
        {"serial 115,200 baud, one file", Link::Serial, false, 1, 1u << 20},
    };
    for (const auto& r : runs)
        td::xfer::run(r, scale);
    return 0;
}
