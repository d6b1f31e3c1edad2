// Damaged files under bit errors: sets of files sent over a virtual cable that flips bits at a
// rate per byte, plain and with the extension of two tds, over the serial cable and a parallel
// one. A file is damaged when it arrived under its name with other bytes than were sent. Each
// cell sends its files in rounds (a round ends at the first file that fails) until every file
// has arrived whole or damaged, or the rounds are used up. Prints one line per cell; "extended"
// is two tds whose blocks shrink after Naks and grow back, "fixed" two tds whose blocks keep the
// size agreed. Arguments: the number of files (default 300), the error seed (default 1), and the
// rates (default 1e-5,1e-4,3e-4,1e-3), and a cable ("Serial" or "Ibm") to run alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/transfer/transfer_pair.h"
#include "shell/wiring.h"
#include "transfer/send.h"

namespace td::xfer {
namespace {

constexpr size_t kFileSize = 4096;
constexpr int kRounds = 30;
constexpr int64_t kRoundLimitMs = 20000;

struct Cell {
    int whole = 0;
    int damaged = 0;
    int rounds = 0;
    int stuck = 0;  // rounds that had to be ended by an Esc
    double seconds = 0;
};

enum class Mode { Plain, Fixed, Extended };
const char* const kModeNames[] = {"plain", "fixed", "extended"};

Cell run(Link link, Mode mode, double rate, int files, uint32_t seed) {
    const bool plain = mode == Mode::Plain;
    TempDir out("bench-out");
    TempDir in("bench-in");
    const std::vector<std::string> names = write_numbered_files(out, files, kFileSize);
    Cell cell;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> left = names;
    while (!left.empty() && cell.rounds < kRounds) {
        ++cell.rounds;
        Machine sender = on_drive(out.path(), Link::Serial);
        Machine receiver = on_drive(in.path(), Link::Serial);
        sender.plain = receiver.plain = plain;
        sender.sizes = receiver.sizes = mode == Mode::Extended;
        sender.bit_error_rate = receiver.bit_error_rate = rate;
        sender.error_seed = seed * 7919u + static_cast<uint32_t>(cell.rounds);
        receiver.error_seed = seed * 104729u + static_cast<uint32_t>(cell.rounds);
        const int64_t began = host_millis();
        bool esc = false;
        sender.esc_when = [began, &esc] {
            if (host_millis() - began < kRoundLimitMs) return false;
            esc = true;
            return true;
        };
        {
            Pair pair(link, sender, receiver, [] {
                receive_files(new_receive(), true);
                return 0;
            });
            const int32_t marked = list_and_mark(left);
            send_marked_files(new_send(), marked);
            const std::string here = message();
            clear_listed();
            const Report there = pair.join(20000);
            // How each round ended, on stderr: what a round that did not finish ran into.
            std::fprintf(stderr, "  round %d: %d files sent; sender \"%s\", receiver \"%s\"\n",
                         cell.rounds, last_transfer().send.files_sent, here.c_str(),
                         there.message.c_str());
        }
        if (esc) ++cell.stuck;
        std::vector<std::string> still;
        for (const std::string& name : left) {
            if (!fs::exists(in / name)) {
                still.push_back(name);
            } else if (read_file(in / name) == read_file(out / name)) {
                ++cell.whole;
            } else {
                ++cell.damaged;
            }
        }
        left = still;
    }
    cell.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return cell;
}

}  // namespace
}  // namespace td::xfer

int main(int argc, char** argv) {
    using td::xfer::Link;
    using td::xfer::Mode;
    const td::xfer::TempDir state("bench-state");
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    td::wire_program();
    const int files = argc > 1 ? std::atoi(argv[1]) : 300;
    const auto seed = static_cast<uint32_t>(argc > 2 ? std::atoi(argv[2]) : 1);
    std::vector<double> rates = {1e-5, 1e-4, 3e-4, 1e-3};
    if (argc > 3) {
        rates.clear();
        for (const char* p = argv[3]; *p != 0;) {
            char* end = nullptr;
            const double rate = std::strtod(p, &end);
            if (end == p) break;
            rates.push_back(rate);
            p = *end == ',' ? end + 1 : end;
        }
    }
    const char* only = argc > 4 ? argv[4] : nullptr;
    std::printf("%d files of %zu bytes, blocks of 1,024 bytes, seed %u\n", files,
                td::xfer::kFileSize, seed);
    std::printf("%-8s %-9s %8s %7s %8s %7s %7s %8s\n", "cable", "mode", "rate", "whole", "damaged",
                "rounds", "stuck", "seconds");
    for (const Link link : {Link::Serial, Link::Ibm}) {
        if (only != nullptr && std::strcmp(only, td::xfer::link_name(link)) != 0) continue;
        for (const double rate : rates) {
            for (const Mode mode : {Mode::Plain, Mode::Fixed, Mode::Extended}) {
                const td::xfer::Cell c = td::xfer::run(link, mode, rate, files, seed);
                std::printf("%-8s %-9s %8.0e %7d %8d %7d %7d %8.1f\n", td::xfer::link_name(link),
                            td::xfer::kModeNames[static_cast<int>(mode)], rate, c.whole, c.damaged,
                            c.rounds, c.stuck, c.seconds);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
