// Moves 1 MiB over a virtual cable between two processes (serial unthrottled, IBM, Quadram) in
// blocks of 16 KiB with the block operations, and prints the bytes per second of each link.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "link/ports.h"
#include "link/serial.h"
#include "pc/bios_ports.h"
#include "pc/cable.h"
#include "pc/io_bus.h"
#include "shell/settings.h"
#include "transfer/link_control.h"

namespace {

constexpr int kTotal = 1 << 20;
constexpr int kBlock = 16384;

void bring_up(const std::string& cable, int16_t port_index, int16_t parallel_type) {
    td::reset_bios_ports();
    td::reset_ports();
    td::reset_settings();
    td::io_reset();
    const std::string dev = "cable:" + cable;
    td::ports_option(("--com1=" + dev + "-com").c_str());
    td::ports_option(("--lpt1=" + dev + "-lpt").c_str());
    td::ports_option("--cable-unthrottled");
    td::ports_start();
    td::settings.port_index = port_index;
    td::settings.parallel_type = parallel_type;
    td::settings.baud_divisor = 1;
    td::link_kind = port_index >= 3 ? td::kSerialLink : td::kParallelLink;
    td::open_link();
}

double run(const char* name, int16_t port_index, int16_t parallel_type) {
    const std::string cable = "bench-" + std::to_string(getpid()) + "-" + name;
    std::vector<uint8_t> buffer(kBlock);
    for (int i = 0; i < kBlock; ++i)
        buffer[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 31);
    int ready[2];
    if (pipe(ready) != 0) return 0;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        bring_up(cable, port_index, parallel_type);
        if (write(ready[1], "R", 1) != 1) _exit(3);
        if (td::receive_code() != 0) _exit(1);  // the start signal
        for (int done = 0; done < kTotal; done += kBlock) {
            if (td::receive_block(buffer.data(), kBlock) != 1) _exit(2);
        }
        td::send_code(6);
        td::ports_stop();
        _exit(0);
    }
    bring_up(cable, port_index, parallel_type);
    char c = 0;
    if (read(ready[0], &c, 1) != 1) return 0;  // the other side is up
    close(ready[0]);
    close(ready[1]);
    td::send_code(0);
    const auto start = std::chrono::steady_clock::now();
    for (int done = 0; done < kTotal; done += kBlock)
        td::send_block(buffer.data(), kBlock);
    const int answer = td::receive_code();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int status = 0;
    waitpid(child, &status, 0);
    td::ports_stop();
    for (const char* end : {"-com", "-lpt"}) {
        char path[512];
        td::cable_path((cable + end).c_str(), path, sizeof path);
        unlink(path);
    }
    const double rate = kTotal / seconds;
    std::printf("%-18s %10.0f bytes/s%s\n", name, rate,
                answer == 6 && WEXITSTATUS(status) == 0 ? "" : "  (FAILED)");
    std::fflush(stdout);
    return rate;
}

}  // namespace

int main() {
    run("serial-unthrottled", 3, 1);
    run("ibm", 0, 1);
    run("quadram", 0, 0);
    return 0;
}
