// Two td processes on real parallel ports through ppdev, each port the stand-in of the tests
// (tests/standin/) with a cost per ioctl spent on the processor (1 us by default, about what a
// port access on the ISA bus takes): one file of 1 MiB that does not compress, and 200 files of
// 4 KiB, sent with each port type. Prints the payload bytes per second, the processor time of each side (sender, then
// receiver) as a share of the transfer's time, and the ioctls each side made per byte.
// Arguments: a scale for the size (e.g. 0.1), the cost per ioctl in nanoseconds, another td
// program to run (to set one build against another).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "standin/ppdev_standin.h"

namespace {

namespace fs = std::filesystem;

std::string program = TD_BINARY;

std::string temp_dir(const char* tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string("td-") + tag + "-XXXXXX"));
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

void write_pattern(const std::string& path, size_t n) {
    std::string s;
    s.reserve(n);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s += static_cast<char>(x >> 24);
    }
    std::ofstream(path, std::ios::binary) << s;
}

pid_t spawn(const std::string& dir, const std::vector<std::string>& args,
            const std::string& ports, const std::string& cost) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("LD_PRELOAD", TD_PPDEV_STANDIN_LIBRARY, 1);
        setenv("TD_PPDEV_STANDIN", ports.c_str(), 1);
        setenv("TD_PPDEV_STANDIN_COST_NS", cost.c_str(), 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        const std::string log = dir + ".stderr";
        if (!freopen("/dev/null", "r", stdin) || !freopen(log.c_str(), "w", stderr)) _exit(126);
        std::vector<char*> argv;
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        for (std::string& s : all)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

double cpu_of(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Waits for `pid`: its status, and its processor time in *cpu.
int reap(pid_t pid, double* cpu) {
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    *cpu = cpu_of(u);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool run(const char* name, const char* type, int files, size_t size, const std::string& cost) {
    const std::string ports = temp_dir("ppdev-bench");
    const std::string out = temp_dir("ppdev-out");
    const std::string in = temp_dir("ppdev-in");
    for (int end = 0; end < 2; ++end)
        std::ofstream(td::standin::port_path(ports, end));
    td::standin::Cable* cable = td::standin::map_cable(ports);
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
        names.push_back("f" + std::to_string(i) + ".bin");
        write_pattern(out + "/" + names.back(), size);
    }
    const std::vector<std::string> common = {"--com1=none", type, "--link-timeout=10"};
    auto args = [&](int end, const std::vector<std::string>& more) {
        std::vector<std::string> all = {"--lpt1=" + td::standin::port_path(ports, end)};
        all.insert(all.end(), common.begin(), common.end());
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const pid_t receiver = spawn(in, args(1, {"--receive"}), ports, cost);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> send = {"--send"};
    send.insert(send.end(), names.begin(), names.end());
    const pid_t sender = spawn(out, args(0, send), ports, cost);
    double sender_cpu = 0;
    double receiver_cpu = 0;
    const int sent = reap(sender, &sender_cpu);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int received = reap(receiver, &receiver_cpu);
    if (sent != 0) kill(receiver, SIGTERM);
    bool whole = sent == 0 && received == 0;
    for (const std::string& n : names)
        whole = whole && fs::exists(in + "/" + n) && fs::file_size(in + "/" + n) == size;
    const double bytes = static_cast<double>(size) * files;
    std::printf("%-10s %4d x %8zu bytes  %6.2f s  %9.0f bytes/s  cpu %3.0f%% / %3.0f%%  ioctls per byte "
                "%5.1f / %5.1f%s\n",
                name, files, size, seconds, bytes / seconds, 100 * sender_cpu / seconds,
                100 * receiver_cpu / seconds,
                static_cast<double>(cable->port[0].ioctls.load()) / bytes,
                static_cast<double>(cable->port[1].ioctls.load()) / bytes,
                whole ? "" : "  FAILED");
    std::fflush(stdout);
    for (const std::string& d : {ports, out, in}) {
        if (!whole) {
            // The end of what the side said.
            std::ifstream log(d + ".stderr");
            std::vector<std::string> lines;
            for (std::string line; std::getline(log, line);)
                lines.push_back(line);
            for (size_t i = lines.size() > 2 ? lines.size() - 2 : 0; i < lines.size(); ++i)
                std::printf("  %s\n", lines[i].c_str());
        }
        std::error_code ec;
        fs::remove_all(d, ec);
        fs::remove(d + ".stderr", ec);
    }
    return whole;
}

}  // namespace

int main(int argc, char** argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const std::string cost = argc > 2 ? argv[2] : "1000";
    if (argc > 3) program = argv[3];
    const auto size = static_cast<size_t>(static_cast<double>(1u << 20) * scale);
    std::printf("ppdev stand-in, %s ns per ioctl, %s\n", cost.c_str(), program.c_str());
    const auto many = static_cast<int>(200 * scale) > 0 ? static_cast<int>(200 * scale) : 1;
    bool ok = run("IBM", "-P1", 1, size, cost);
    ok = run("Quadram", "-P1Q", 1, size, cost) && ok;
    ok = run("IBM", "-P1", many, 4096, cost) && ok;
    ok = run("Quadram", "-P1Q", many, 4096, cost) && ok;
    return ok ? 0 : 1;
}
