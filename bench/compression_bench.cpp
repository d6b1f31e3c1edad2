// Compressed blocks against plain transfers: 1 MiB of text, 1 MiB of this machine's manual pages
// (the first MiB of `zcat /usr/share/man/man1/*.gz`), 1 MiB of random data and a mixed tree
// (text, program-like bytes, random data and small text files), each sent plain, with the
// extension but without compression, with each block compressed alone, and with each block
// compressed against the file's blocks before (the context), over the serial cable at 115,200
// baud and unthrottled, and over the parallel cable (IBM). Prints each time and its ratio to
// plain, and the bytes the blocks took on the line; for the manual pages also what `zstd -3`
// makes of the whole file. An argument scales the sizes (e.g. 0.25); a second runs only the sets
// whose name holds it, a third only the cables whose name holds it.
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

// Machine code and tables: runs, small numbers, some noise.
std::vector<uint8_t> program(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) {
        const uint32_t x = random();
        b = x % 4 == 0 ? 0 : static_cast<uint8_t>(x % 64);
    }
    return bytes;
}

// The first `n` bytes of the manual pages of section 1.
std::vector<uint8_t> manual_pages(size_t n) {
    std::vector<uint8_t> bytes(n);
    FILE* f = popen("zcat /usr/share/man/man1/*.gz 2>/dev/null", "r");
    if (f == nullptr) return {};
    size_t got = 0;
    while (got < n) {
        const size_t r = std::fread(bytes.data() + got, 1, n - got, f);
        if (r == 0) break;
        got += r;
    }
    pclose(f);
    bytes.resize(got);
    return bytes;
}

// The bytes `zstd -3` makes of `bytes` (the whole file at once), 0 without the program.
size_t zstd_of(const std::vector<uint8_t>& bytes) {
    TempDir dir("bench-zstd");
    write_file(dir / "in", bytes);
    const std::string command = "zstd -q -3 -c " + (dir / "in") + " 2>/dev/null | wc -c";
    FILE* f = popen(command.c_str(), "r");
    if (f == nullptr) return 0;
    unsigned long long n = 0;
    if (std::fscanf(f, "%llu", &n) != 1) n = 0;
    pclose(f);
    return static_cast<size_t>(n);
}

struct File {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<File> set_of(const char* which, double scale) {
    const auto size = [scale](size_t n) {
        return static_cast<size_t>(static_cast<double>(n) * scale);
    };
    std::vector<File> files;
    if (std::strcmp(which, "text") == 0)
        files.push_back({"TEXT.TXT", text_bytes(size(1u << 20), 1)});
    if (std::strcmp(which, "manual pages") == 0)
        files.push_back({"MAN.TXT", manual_pages(size(1u << 20))});
    if (std::strcmp(which, "random") == 0)
        files.push_back({"RANDOM.BIN", random_bytes(size(1u << 20), 2)});
    if (std::strcmp(which, "mixed tree") == 0) {
        files.push_back({"NOTES.TXT", text_bytes(size(256u << 10), 3)});
        files.push_back({"PROGRAM.EXE", program(size(256u << 10), 4)});
        files.push_back({"PHOTO.JPG", random_bytes(size(256u << 10), 5)});
        for (int i = 0; i < 32; ++i) {
            char name[13];
            std::snprintf(name, sizeof name, "SMALL%02d.TXT", i);
            files.push_back({name, text_bytes(size(2048 + 192 * static_cast<size_t>(i)), 10u + i)});
        }
    }
    return files;
}

enum class Mode { Plain, Extended, Alone, Context };
const char* const kModeNames[] = {"plain", "extended", "alone", "context"};

struct Way {
    const char* name;
    Link link;
    bool unthrottled;
};

struct Result {
    double seconds;
    int64_t line_bytes;
    bool whole;
};

Result run(const Way& way, const std::vector<File>& files, Mode mode) {
    TempDir out("bench-out");
    TempDir in("bench-in");
    std::vector<std::string> names;
    for (const File& f : files) {
        write_file(out / f.name, f.bytes);
        names.push_back(f.name);
    }
    Machine sender = on_drive(out.path(), way.link);
    Machine receiver = on_drive(in.path(), way.link);
    sender.free_memory = receiver.free_memory = -1;
    sender.unthrottled = receiver.unthrottled = way.unthrottled;
    sender.plain = receiver.plain = mode == Mode::Plain;
    sender.codec = receiver.codec = mode == Mode::Alone || mode == Mode::Context;
    sender.context = receiver.context = mode == Mode::Context;
    Result r{};
    {
        Pair pair(way.link, sender, receiver, [] {
            receive_files(new_receive(), true);
            return 0;
        });
        const int32_t marked = list_and_mark(names);
        const auto start = std::chrono::steady_clock::now();
        send_marked_files(new_send(), marked);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.line_bytes = last_transfer().line_bytes;
        clear_listed();
        r.whole = pair.join().files_received == static_cast<int32_t>(files.size());
    }
    for (const File& f : files)
        r.whole = r.whole && read_file(in / f.name) == f.bytes;
    return r;
}

}  // namespace
}  // namespace td::xfer

int main(int argc, char** argv) {
    using namespace td::xfer;
    // As the tests: the subsystems wired as td_main wires them, the user's state (the resume key)
    // in a directory of the run's own.
    const TempDir state("bench-state");
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    td::wire_program();
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const char* only = argc > 2 ? argv[2] : nullptr;
    const char* cable = argc > 3 ? argv[3] : nullptr;
    const Way ways[] = {
        {"serial 115,200 baud", Link::Serial, false},
        {"serial unthrottled", Link::Serial, true},
        {"parallel (IBM)", Link::Ibm, true},
    };
    bool failed = false;
    std::printf("%-12s %-20s %-11s %10s %9s %8s %12s %7s\n", "set", "cable", "mode", "payload",
                "seconds", "ratio", "line bytes", "line");
    for (const char* set : {"text", "manual pages", "random", "mixed tree"}) {
        if (only != nullptr && std::strstr(set, only) == nullptr) continue;
        const std::vector<File> files = set_of(set, scale);
        size_t payload = 0;
        for (const File& f : files)
            payload += f.bytes.size();
        if (payload == 0) continue;
        if (std::strcmp(set, "manual pages") == 0) {
            if (const size_t z = zstd_of(files[0].bytes); z != 0)
                std::printf("%-12s zstd -3 of the whole file: %zu bytes, %.1f%%\n", set, z,
                            100.0 * static_cast<double>(z) / static_cast<double>(payload));
        }
        for (const Way& way : ways) {
            if (cable != nullptr && std::strstr(way.name, cable) == nullptr) continue;
            double plain = 0;
            for (const Mode mode : {Mode::Plain, Mode::Extended, Mode::Alone, Mode::Context}) {
                const Result r = run(way, files, mode);
                if (mode == Mode::Plain) plain = r.seconds;
                std::printf(
                    "%-12s %-20s %-11s %10zu %9.2f %7.2fx %12lld %6.1f%%%s\n", set, way.name,
                    kModeNames[static_cast<int>(mode)], payload, r.seconds, plain / r.seconds,
                    static_cast<long long>(r.line_bytes),
                    100.0 * static_cast<double>(r.line_bytes) / static_cast<double>(payload),
                    r.whole ? "" : "  NOT WHOLE");
                std::fflush(stdout);
                failed = failed || !r.whole;
            }
        }
    }
    return failed ? 1 : 0;
}
