// Two tds on serial ports of the stand-in (tests/standin/serial_standin.h), td's real tty backend
// between them, one file at 115,200 baud with both sides on the plain protocol (as against a DOS
// machine), for each model of the port: an instant line, a native 16550 with its receive FIFO
// trigger at 1 and at 8 (the Linux default), a USB adapter with its latency timer at 1 ms and at
// 16 ms (the FTDI default), and the USB adapters once more where the driver does not take
// ASYNC_LOW_LATENCY; then two tds whose blocks stream under hardware flow control, on the 16550
// with trigger 8 and on the USB adapters. Prints the payload rate, the share of the line's 11,520
// bytes/s, the processor time of each side (sender, then receiver) as a share of the transfer's
// time, the TIOCMGET calls per byte of each side, and the bytes the sender sent under hardware
// flow control as a share of the file (above 100%: blocks sent again). An argument scales the
// sizes (e.g. 0.2); a second runs only the rows whose name holds it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "standin/serial_standin.h"

namespace {

namespace fs = std::filesystem;
using td::test::SerialModel;
using td::test::SerialStandin;
using td::test::StandinOptions;

constexpr double kLineRate = 11520.0;

struct Row {
    const char* name;
    StandinOptions options;
    size_t bytes;
    bool low_latency = true;  // whether the driver takes ASYNC_LOW_LATENCY
    bool plain = true;        // --plain on both sides; false: two tds, their blocks streamed
};

struct Child {
    pid_t pid = -1;
    rusage usage{};
    int status = -1;
};

pid_t spawn(const std::string& dir, std::vector<std::string> args,
            std::vector<std::string> env, const std::string& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        for (std::string& e : env)
            putenv(e.data());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

double seconds_of(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string make_dir(const char* tag) {
    std::string pattern = fs::temp_directory_path().string() + "/td-bench-" + tag + "-XXXXXX";
    std::vector<char> b(pattern.begin(), pattern.end());
    b.push_back(0);
    return mkdtemp(b.data()) != nullptr ? b.data() : "";
}

bool run(const Row& row, double scale) {
    SerialStandin standin(row.options);
    if (!row.low_latency) {
        for (int i = 0; i < 2; ++i)
            standin.end(i).low_latency_tick_us = 0;
    }
    const size_t size = std::max<size_t>(64, static_cast<size_t>(row.bytes * scale));
    const std::string out = make_dir("out");
    const std::string in = make_dir("in");
    {
        std::ofstream f(out + "/data.bin", std::ios::binary);
        uint32_t x = 2463534242u;
        for (size_t i = 0; i < size; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            f.put(static_cast<char>(x >> 24));
        }
    }
    std::vector<std::string> common = {"-S1", "--link-timeout=20"};
    if (row.plain) common.push_back("--plain");
    // TD_BENCH_PROGRAM runs another td (an older one, to compare); TD_BENCH_WRAP puts a command
    // in front of the receiver (strace -c -f -o FILE, perf record ...).
    const char* program = std::getenv("TD_BENCH_PROGRAM");
    auto args = [&](int end, std::vector<std::string> more) {
        std::vector<std::string> a;
        if (const char* wrap = std::getenv("TD_BENCH_WRAP"); wrap != nullptr && end == 1) {
            std::string w = wrap;
            for (size_t at = 0; at <= w.size();) {
                const size_t space = std::min(w.find(' ', at), w.size());
                if (space > at) a.push_back(w.substr(at, space - at));
                at = space + 1;
            }
        }
        a.push_back(program != nullptr ? program : TD_PROGRAM);
        for (const std::string& s : standin.port_args(end))
            a.push_back(s);
        a.insert(a.end(), common.begin(), common.end());
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    Child receiver;
    Child sender;
    receiver.pid = spawn(in, args(1, {"--receive"}), standin.environment(), in + ".log");
    standin.wait_for_opens(1, 1, 10);
    const auto start = std::chrono::steady_clock::now();
    sender.pid = spawn(out, args(0, {"--send", "data.bin"}), standin.environment(), out + ".log");
    wait4(sender.pid, &sender.status, 0, &sender.usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wait4(receiver.pid, &receiver.status, 0, &receiver.usage);
    std::ifstream a(out + "/data.bin", std::ios::binary);
    std::ifstream b(in + (row.plain ? "/DATA.BIN" : "/data.bin"), std::ios::binary);
    const std::string sa((std::istreambuf_iterator<char>(a)), {});
    const std::string sb((std::istreambuf_iterator<char>(b)), {});
    const bool whole = !sa.empty() && sa == sb;
    const double rate = static_cast<double>(size) / seconds;
    std::printf("%-30s %7zu bytes %7.2f s %8.0f bytes/s %5.1f%% of the line  cpu %4.1f%% / %4.1f%%"
                "  TIOCMGET/byte %4.1f / %4.1f  streamed %3.0f%%%s\n",
                row.name, size, seconds, rate, 100 * rate / kLineRate,
                100 * seconds_of(sender.usage) / seconds,
                100 * seconds_of(receiver.usage) / seconds,
                static_cast<double>(standin.end(0).tiocmget.load()) / static_cast<double>(size),
                static_cast<double>(standin.end(1).tiocmget.load()) / static_cast<double>(size),
                100.0 * static_cast<double>(standin.stream_bytes_from(0)) /
                    static_cast<double>(size),
                whole ? "" : "  FAILED: not whole");
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::remove_all(in, ec);
    fs::remove(out + ".log", ec);
    fs::remove(in + ".log", ec);
    return whole;
}

}  // namespace

int main(int argc, char** argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const char* only = argc > 2 ? argv[2] : nullptr;
    StandinOptions instant;
    StandinOptions uart1{SerialModel::Uart16550, 1};
    StandinOptions uart8{SerialModel::Uart16550, 8};
    StandinOptions usb1{SerialModel::Usb, 8, 1};
    StandinOptions usb16{SerialModel::Usb, 8, 16};
    const Row rows[] = {
        {"instant", instant, 200000},
        {"16550, trigger 1", uart1, 60000},
        {"16550, trigger 8", uart8, 60000},
        {"USB, latency 1 ms", usb1, 3000},
        {"USB, latency 16 ms", usb16, 3000},
        {"USB, 16 ms, no low latency", usb16, 1500, false},
        {"streamed, 16550, trigger 8", uart8, 300000, true, false},
        {"streamed, USB, latency 1 ms", usb1, 300000, true, false},
        {"streamed, USB, latency 16 ms", usb16, 300000, true, false},
        {"streamed, USB, 16 ms, no low latency", usb16, 300000, false, false},
    };
    bool ok = true;
    for (const Row& r : rows) {
        if (only == nullptr || std::strstr(r.name, only) != nullptr) ok = run(r, scale) && ok;
    }
    return ok ? 0 : 1;
}
