// The serial virtual cable at 115,200 baud, two processes, as a share of its 11,520 bytes/s and
// with the processor time of each side:
//   handshake   today's link: the drivers' block operations, a four-phase handshake per byte
//               (each block followed by its checksum byte), as bench/link_bench measures it;
//   stream      the cable's streaming mode: per block the receiver enters, the sender enters and
//               writes the block (in slices of 100 ms, a key poll after each, as a transfer
//               watches for the Esc), both leave and the receiver acknowledges with one byte of
//               the handshake before the next block.
//   tcp stream  the same over the TCP null-modem on loopback (the sender listens, the receiver
//               calls), its stream paced by the divisor as the cable's.
// Options: --seconds=S of line time per run (default 10), --block=N bytes (default 16,384: 1.4 s
// on the line, so an Esc takes effect within a block), --only=handshake, stream or tcp-stream.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "link/ports.h"
#include "link/serial.h"
#include "pc/bios_ports.h"
#include "pc/cable.h"
#include "pc/host.h"
#include "pc/idle_pacer.h"
#include "pc/io_bus.h"
#include "pc/tcp_nullmodem.h"
#include "state/settings.h"
#include "transfer/link_control.h"

namespace {

constexpr double kLineRate = 11520;  // bytes per second at 115,200 baud, 8N1
constexpr int64_t kSliceNs = 100000000;
constexpr uint8_t kAck = 0x06;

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

double cpu_of(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double rate;  // bytes per second, 0 when the bytes did not arrive intact
    double sender_cpu;
    double receiver_cpu;
};

std::vector<uint8_t> payload(size_t n) {
    std::mt19937 r(9);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(r());
    return v;
}

void remove_cable(const std::string& name) {
    char path[512];
    td::cable_path(name.c_str(), path, sizeof path);
    unlink(path);
}

// Runs `receiver` in a forked process and `sender` here once the child is ready, and measures
// the sender's time from its start to its end and each side's processor time in it.
template <class Setup, class Sender, class Receiver>
Run two_sides(long total, Setup setup, Sender sender, Receiver receiver) {
    // Each side opens its end, then waits for the other's.
    int ready[2];
    int go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return {};
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        setup();
        char c = 0;
        if (write(ready[1], "R", 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
        _exit(receiver());
    }
    setup();
    char c = 0;
    const bool up = read(ready[0], &c, 1) == 1 && write(go[1], "G", 1) == 1;
    for (const int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const bool sent = up && sender();
    const double seconds = seconds_since(start);
    rusage mine{};
    getrusage(RUSAGE_SELF, &mine);
    int status = 0;
    rusage theirs{};
    wait4(child, &status, 0, &theirs);
    Run r{};
    r.sender_cpu = (cpu_of(mine) - cpu_of(before)) / seconds;
    r.receiver_cpu = cpu_of(theirs) / seconds;
    if (sent && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        r.rate = static_cast<double>(total) / seconds;
    return r;
}

// Today's link: the serial driver's blocks over COM1 on the cable.
Run handshake(long total, int block) {
    const std::string cable = "streambench-" + std::to_string(getpid()) + "-handshake";
    const std::vector<uint8_t> data = payload(static_cast<size_t>(block));
    const auto setup = [&] {
        td::reset_bios_ports();
        td::reset_ports();
        td::reset_settings();
        td::io_reset();
        td::set_host_input(&kBenchInput);
        td::ports_option(("--com1=cable:" + cable).c_str());
        td::ports_start();
        td::settings.port_index = 3;
        td::settings.baud_divisor = 1;
        td::link_kind = td::kSerialLink;
        td::open_link();
    };
    const auto sender = [&] {
        td::send_code(0);
        for (long done = 0; done < total; done += block) {
            const int n = static_cast<int>(total - done < block ? total - done : block);
            td::send_block(data.data(), n);
            td::send_code(td::last_block_sum);
        }
        const bool ok = td::receive_code() == kAck;
        td::ports_stop();
        return ok;
    };
    const auto receiver = [&] {
        if (td::receive_code() != 0) return 1;
        std::vector<uint8_t> in(static_cast<size_t>(block) + 1);
        for (long done = 0; done < total; done += block) {
            const int n = static_cast<int>(total - done < block ? total - done : block);
            if (td::receive_block(in.data(), n + 1) != 1) return 2;
            if (in[static_cast<size_t>(n)] != td::last_block_sum) return 4;
            if (std::memcmp(in.data(), data.data(), static_cast<size_t>(n)) != 0) return 5;
        }
        td::send_code(kAck);
        td::ports_stop();
        return 0;
    };
    const Run r = two_sides(total, setup, sender, receiver);
    td::set_host_input(nullptr);
    remove_cable(cable);
    return r;
}

// One byte of the handshake's channel, with the line change after it that a driver makes.
void send_byte(const td::Line& l, uint8_t byte) {
    l.ops->transmit(l.self, byte);
    l.ops->set_outputs(l.self, td::kLineDtr);
}
int take_byte(const td::Line& l) {
    int b = -1;
    while ((b = l.ops->receive(l.self)) < 0)
        l.ops->block(l.self, kSliceNs, true);
    return b;
}

// A line's streaming mode, one block at a time; `setup` opens `line` on each side.
template <class Setup>
Run blocks_streamed(long total, int block, td::Line& line, Setup setup) {
    const std::vector<uint8_t> data = payload(static_cast<size_t>(block));
    const auto sender = [&] {
        for (long done = 0; done < total; done += block) {
            const size_t n = static_cast<size_t>(total - done < block ? total - done : block);
            if (!line.ops->stream_enter(line.self)) return false;
            size_t at = 0;
            td::StreamEnd end = td::StreamEnd::Deadline;
            while (end == td::StreamEnd::Deadline) {
                at += line.ops->stream_write(line.self, data.data() + at, n - at,
                                             td::pacer_now_ns() + kSliceNs, &end);
                poll_keys();
            }
            line.ops->stream_leave(line.self);
            if (end != td::StreamEnd::Done || take_byte(line) != kAck) return false;
        }
        line.ops->close(line.self);
        return true;
    };
    const auto receiver = [&] {
        std::vector<uint8_t> in(static_cast<size_t>(block));
        for (long done = 0; done < total; done += block) {
            const size_t n = static_cast<size_t>(total - done < block ? total - done : block);
            if (!line.ops->stream_enter(line.self)) return 1;
            size_t got = 0;
            td::StreamEnd end = td::StreamEnd::Deadline;
            while (end == td::StreamEnd::Deadline) {
                got += line.ops->stream_read(line.self, in.data() + got, n - got,
                                             td::pacer_now_ns() + kSliceNs, &end);
                poll_keys();
            }
            line.ops->stream_leave(line.self);
            if (end != td::StreamEnd::Done) return 2;
            if (std::memcmp(in.data(), data.data(), n) != 0) return 5;
            send_byte(line, kAck);
        }
        line.ops->close(line.self);
        return 0;
    };
    return two_sides(total, setup, sender, receiver);
}

// The cable's streaming mode.
Run stream(long total, int block) {
    const std::string cable = "streambench-" + std::to_string(getpid()) + "-stream";
    td::Line line{};
    const auto setup = [&] {
        const char* reason = nullptr;
        if (td::cable_open(cable.c_str(), &line, &reason) != 1) {
            std::fprintf(stderr, "%s\n", reason);
            _exit(7);
        }
        line.ops->set_divisor(line.self, 1);
    };
    const Run r = blocks_streamed(total, block, line, setup);
    remove_cable(cable);
    return r;
}

// The TCP null-modem's streaming mode on loopback: the sender listens, the receiver calls.
Run tcp_stream(long total, int block) {
    td::Line line{};
    const char* reason = nullptr;
    std::fflush(stderr);
    const int quiet = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);  // the listener says where it waits
    const int opened = td::tcp_nullmodem_open("listen:0", &line, &reason);
    dup2(quiet, 2);
    close(quiet);
    close(null);
    if (opened != 1) {
        std::fprintf(stderr, "%s\n", reason);
        return {};
    }
    const std::string device = "tcp:" + td::tcp_nullmodem_listen_address(line);
    const pid_t listener = getpid();
    const auto setup = [&] {
        if (getpid() != listener && td::tcp_nullmodem_open(device.c_str(), &line, &reason) != 1) {
            std::fprintf(stderr, "%s\n", reason);
            _exit(7);
        }
        while (!td::tcp_nullmodem_connected(line))
            td::host_sleep_us(1000);
        line.ops->set_divisor(line.self, 1);
    };
    return blocks_streamed(total, block, line, setup);
}

void print(const char* name, const Run& r, const char* goal) {
    if (r.rate <= 0) {
        std::printf("%-11s FAILED\n", name);
        return;
    }
    std::printf("%-11s %8.0f bytes/s  %6.2f%% of 11,520   cpu %5.2f%% sender, %5.2f%% receiver%s\n",
                name, r.rate, 100 * r.rate / kLineRate, 100 * r.sender_cpu, 100 * r.receiver_cpu,
                goal);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    int block = 16384;
    const char* only = "";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
            seconds = std::atof(argv[i] + 10);
        } else if (std::strncmp(argv[i], "--block=", 8) == 0) {
            block = std::atoi(argv[i] + 8);
        } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
            only = argv[i] + 7;
        } else {
            std::fprintf(stderr,
                         "usage: stream_bench [--seconds=S] [--block=N] "
                         "[--only=handshake|stream|tcp-stream]\n");
            return 2;
        }
    }
    if (seconds <= 0 || block < 1 || pipe(key_pipe) != 0) return 2;
    const auto total = static_cast<long>(kLineRate * seconds);
    std::printf("serial cable at 115,200 baud, %ld bytes in blocks of %d\n", total, block);
    bool failed = false;
    const auto wanted = [&](const char* name) {
        return only[0] == '\0' || std::strcmp(only, name) == 0;
    };
    if (wanted("handshake")) {
        const Run old = handshake(total, block);
        print("handshake", old, "");
        failed = failed || old.rate <= 0;
    }
    if (wanted("stream")) {
        const Run now = stream(total, block);
        print("stream", now, "  (goal 99.5%, cpu 5%)");
        failed = failed || now.rate <= 0;
    }
    if (wanted("tcp-stream")) {
        const Run tcp = tcp_stream(total, block);
        print("tcp stream", tcp, "  (TCP null-modem on loopback, same pace)");
        failed = failed || tcp.rate <= 0;
    }
    return failed ? 1 : 0;
}
