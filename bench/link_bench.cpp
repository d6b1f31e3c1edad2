// The link between two processes on a virtual cable, measured with the drivers and the block
// operations as a transfer uses them (each block followed by its checksum byte, checked by the
// receiver):
//   bare      two processes doing nothing but a four-phase handshake per byte on shared memory,
//             the limit of this machine, measured again before each round of the links;
//   serial, ibm, quadram   32 MiB each over the unthrottled cable;
//   115200, 9600   the serial cable at its simulated line rate (divisors 1 and 12), as a share of
//             that rate, with the processor time of each side.
// The keyboard is a host input whose poll asks the kernel as a terminal's does, so the Esc polling
// of every wait costs what it costs in td.
// Options: --mib=N (default 32), --rounds=N (default 8), --baud-seconds=S (default 5).
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/ports.h"
#include "link/serial.h"
#include "pc/bios_ports.h"
#include "pc/cable.h"
#include "pc/host.h"
#include "pc/io_bus.h"
#include "state/settings.h"
#include "transfer/link_control.h"

namespace {

constexpr int kBlock = 16384;

int key_pipe[2] = {-1, -1};

// No key is ever typed; each poll is a system call, as on a terminal.
void poll_keys() {
    pollfd p{key_pipe[0], POLLIN, 0};
    ::poll(&p, 1, 0);
}
void no_wait(int) {}
void no_beep() {}
const td::HostInput kBenchInput = {poll_keys, no_wait, poll_keys, no_beep};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct alignas(64) Flag {
    std::atomic<uint32_t> value;
};
struct BareShared {
    Flag request;  // the sender's strobe and byte
    Flag answer;   // the receiver's acknowledgement
};

// Four phases per byte: strobe up with the byte, acknowledged, strobe down, acknowledged.
double bare(long total) {
    void* map = mmap(nullptr, sizeof(BareShared), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return 0;
    auto* s = new (map) BareShared{};
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        uint32_t sum = 0;
        for (long i = 0; i < total; ++i) {
            uint32_t v = 0;
            while (((v = s->request.value.load(std::memory_order_acquire)) & 0x100) == 0) {
            }
            sum += v & 0xFF;
            s->answer.value.store(1, std::memory_order_release);
            while ((s->request.value.load(std::memory_order_acquire) & 0x100) != 0) {
            }
            s->answer.value.store(0, std::memory_order_release);
        }
        _exit(static_cast<int>(sum & 1));
    }
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < total; ++i) {
        s->request.value.store(0x100 | static_cast<uint32_t>(i & 0xFF), std::memory_order_release);
        while (s->answer.value.load(std::memory_order_acquire) == 0) {
        }
        s->request.value.store(0, std::memory_order_release);
        while (s->answer.value.load(std::memory_order_acquire) != 0) {
        }
    }
    const double rate = static_cast<double>(total) / seconds_since(start);
    waitpid(child, nullptr, 0);
    munmap(map, sizeof(BareShared));
    return rate;
}

struct LinkRun {
    const char* name;
    int16_t port_index;  // 3 COM1, 0 LPT1
    int16_t parallel_type;
    bool unthrottled;
    int16_t divisor = 1;  // of 115,200 baud
};

void bring_up(const LinkRun& r, const std::string& cable) {
    td::reset_bios_ports();
    td::reset_ports();
    td::reset_settings();
    td::io_reset();
    td::set_host_input(&kBenchInput);
    td::ports_option(("--com1=cable:" + cable + "-com").c_str());
    td::ports_option(("--lpt1=cable:" + cable + "-lpt").c_str());
    if (r.unthrottled) td::ports_option("--cable-unthrottled");
    td::ports_start();
    td::settings.port_index = r.port_index;
    td::settings.parallel_type = r.parallel_type;
    td::settings.baud_divisor = r.divisor;
    td::link_kind = r.port_index >= 3 ? td::kSerialLink : td::kParallelLink;
    td::open_link();
}

double cpu_of(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor time of the last link's sender and receiver, as shares of its time.
double sender_cpu = 0;
double receiver_cpu = 0;

// Moves `total` bytes from this process to a forked one. Returns bytes per second, 0 on failure.
double link(const LinkRun& r, long total) {
    const std::string cable = "bench-" + std::to_string(getpid()) + "-" + r.name;
    std::vector<uint8_t> buffer(kBlock + 1);
    for (int i = 0; i < kBlock; ++i)
        buffer[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 31 + 7);
    int ready[2];
    if (pipe(ready) != 0) return 0;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        bring_up(r, cable);
        if (write(ready[1], "R", 1) != 1) _exit(3);
        if (td::receive_code() != 0) _exit(1);  // the start signal
        std::vector<uint8_t> in(kBlock + 1);
        for (long done = 0; done < total; done += kBlock) {
            const int n = static_cast<int>(total - done < kBlock ? total - done : kBlock);
            if (td::receive_block(in.data(), n + 1) != 1) _exit(2);
            if (in[static_cast<size_t>(n)] != td::last_block_sum) _exit(4);
            if (std::memcmp(in.data(), buffer.data(), static_cast<size_t>(n)) != 0) _exit(5);
        }
        td::send_code(6);
        td::ports_stop();
        _exit(0);
    }
    bring_up(r, cable);
    char c = 0;
    const bool up = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    close(ready[1]);
    int answer = -1;
    double seconds = 1;
    rusage mine_before{};
    getrusage(RUSAGE_SELF, &mine_before);
    if (up) {
        td::send_code(0);
        const auto start = std::chrono::steady_clock::now();
        for (long done = 0; done < total; done += kBlock) {
            const int n = static_cast<int>(total - done < kBlock ? total - done : kBlock);
            td::send_block(buffer.data(), n);
            td::send_code(td::last_block_sum);
        }
        answer = td::receive_code();
        seconds = seconds_since(start);
    }
    rusage mine{};
    getrusage(RUSAGE_SELF, &mine);
    int status = 0;
    rusage theirs{};
    wait4(child, &status, 0, &theirs);
    sender_cpu = (cpu_of(mine) - cpu_of(mine_before)) / seconds;
    receiver_cpu = cpu_of(theirs) / seconds;
    td::ports_stop();
    td::set_host_input(nullptr);
    for (const char* end : {"-com", "-lpt"}) {
        char path[512];
        td::cable_path((cable + end).c_str(), path, sizeof path);
        unlink(path);
    }
    if (answer != 6 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return static_cast<double>(total) / seconds;
}

void print(const char* name, double rate, const char* note) {
    if (rate <= 0) {
        std::printf("%-9s FAILED\n", name);
    } else {
        std::printf("%-9s %10.0f bytes/s  %s\n", name, rate, note);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    long mib = 32;
    int rounds = 8;
    double baud_seconds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--mib=", 6) == 0) {
            mib = std::atol(argv[i] + 6);
        } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::atoi(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--baud-seconds=", 15) == 0) {
            baud_seconds = std::atof(argv[i] + 15);
        } else {
            std::fprintf(stderr, "usage: link_bench [--mib=N] [--rounds=N] [--baud-seconds=S]\n");
            return 2;
        }
    }
    if (mib < 1 || rounds < 1 || pipe(key_pipe) != 0) return 2;
    // The speed of two processes on this machine changes as they are moved between processors,
    // so the bytes go in rounds: in each, the bare handshake and then each link move a share.
    const long share = (mib << 20) / rounds;
    const LinkRun runs[] = {{"serial", 3, 1, true}, {"ibm", 0, 1, true}, {"quadram", 0, 0, true}};
    double seconds[4] = {0, 0, 0, 0};
    std::vector<double> ratios[3];
    bool failed = false;
    std::printf("round  bare B/s  serial B/s  ibm B/s  quadram B/s   (%ld MiB per link)\n", mib);
    for (int round = 0; round < rounds; ++round) {
        double rate[4];
        rate[0] = bare(share);
        for (int i = 0; i < 3; ++i)
            rate[i + 1] = link(runs[i], share);
        std::printf("%5d %9.0f %11.0f %8.0f %12.0f\n", round + 1, rate[0], rate[1], rate[2],
                    rate[3]);
        std::fflush(stdout);
        for (int i = 0; i < 4; ++i) {
            if (rate[i] <= 0) failed = true;
            seconds[i] += rate[i] > 0 ? static_cast<double>(share) / rate[i] : 0;
        }
        for (int i = 0; i < 3; ++i)
            ratios[i].push_back(rate[0] > 0 ? rate[i + 1] / rate[0] : 0);
    }
    if (failed) {
        std::printf("FAILED: a link did not deliver its bytes intact\n");
        return 1;
    }
    const double total = static_cast<double>(share) * rounds;
    std::printf("%-8s %10.0f bytes/s\n", "bare", total / seconds[0]);
    const char* targets[3] = {"  (goal 90%)", "  (goal 90%)", "  (goal 45%; its ceiling is 50%)"};
    for (int i = 0; i < 3; ++i) {
        std::vector<double>& r = ratios[i];
        std::sort(r.begin(), r.end());
        std::printf("%-8s %10.0f bytes/s  %3.0f%% of bare (median of the rounds)%s\n", runs[i].name,
                    total / seconds[i + 1], 100 * r[r.size() / 2], targets[i]);
    }
    // The serial cable at its simulated line rates, as a share of the rate, with the processor
    // time each side took.
    for (const int16_t divisor : {1, 48}) {
        const double line_rate = 115200.0 / 10 / divisor;
        const std::string name = std::to_string(115200 / divisor);
        const double at_baud = link(LinkRun{name.c_str(), 3, 1, false, divisor},
                                    static_cast<long>(line_rate * baud_seconds));
        char note[160];
        std::snprintf(
            note, sizeof note, "%.1f%% of %.0f bytes/s%s; cpu %.1f%% sender, %.1f%% receiver%s",
            100 * at_baud / line_rate, line_rate, divisor == 1 ? " (goal 99%)" : "",
            100 * sender_cpu, 100 * receiver_cpu, divisor == 1 ? " (goal under 10%)" : "");
        print(name.c_str(), at_baud, note);
    }
    return 0;
}
