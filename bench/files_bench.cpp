// File selection on large drives: scan + sort by name + first page of a directory of 100,000
// files; reading the tree of a drive in three shapes (10,000 directories two deep, 2,001 in
// chains 20 deep, 10,000 side by side); each beside what find takes for the same directories
// (with a stat of every file for the scan, as the scan needs one; the directories sorted for the
// tree), and the ratio. The first scan is shown apart: later ones find the stored attributes of
// unchanged files known. And the peak memory (VmHWM) of a process that sends or receives a
// directory of 100,000 files through the DOS layer, each in a process of its own.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTD_BENCH=ON
//   cmake --build build-bench --target files_bench && build-bench/files_bench
//
// Whole commands, for farm-bench beside find:
//   files_bench --read-tree DIR        reads the tree of DIR as drive C: once
//   files_bench --send-files DIR       lists DIR (drive C:) and opens and reads each file
//   files_bench --receive-files DIR N  makes N files in DIR (drive C:) as a receive does, under a
//                                      temporary name renamed when whole, then lists DIR
// (the last two print their peak memory in KiB), e.g.
//   farm-bench -n 10 --vs "sh -c 'find DIR -type d | sort >/dev/null'" --
//       build-bench/files_bench --read-tree DIR
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "files/file_list.h"
#include "files/sort.h"
#include "files/tree.h"
#include "panels/panel.h"
#include "pc/video_memory.h"
#include "screen/video.h"
#include "state/settings.h"

namespace {

using namespace td;

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The median time of a shell command over `runs` runs.
double command_ms(const std::string& command, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) return -1;
        times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string make_top() {
    char pattern[] = "/tmp/td_files_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    return pattern;
}

void start_drive(const std::string& root) {
    reset_settings();
    reset_screen();
    reset_files();
    video_hw_reset(false);
    video_init();
    dos_reset();
    if (dos_add_drive('C', root.c_str()) != 0) std::abort();
    dos_select_drive(2);
}

void BM_ScanSortFirstPage(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const std::string top = make_top();
    std::filesystem::create_directories(top + "/MANY");
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/MANY/F%06d.DAT", (i * 7919) % files);
        if (std::FILE* f = std::fopen((top + name).c_str(), "w")) std::fclose(f);
    }
    start_drive(top);
    using Clock = std::chrono::steady_clock;
    double scan_ms = 0, sort_ms = 0, page_ms = 0, first_scan_ms = -1;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::snprintf(current_path, sizeof current_path, "C:\\MANY");
        scan_directory();
        const auto t1 = Clock::now();
        sort_file_list(0);
        const auto t2 = Clock::now();
        draw_list_page(ListKind::Files);
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(video_hw.memory[2 * 80 * 3]);
        if (first_scan_ms < 0) {
            first_scan_ms = ms(t0, t1);
        } else {
            scan_ms += ms(t0, t1);
        }
        sort_ms += ms(t1, t2);
        page_ms += ms(t2, t3);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["entries"] = file_list.entry_count;
    state.counters["first_scan_ms"] = first_scan_ms;
    state.counters["scan_ms"] = n > 1 ? scan_ms / (n - 1) : first_scan_ms;
    const double find_ms = command_ms("find " + top + "/MANY -printf '%s %T@ %p\\n' >/dev/null", 5);
    state.counters["find_ms"] = find_ms;
    state.counters["scan_vs_find"] = (n > 1 ? scan_ms / (n - 1) : first_scan_ms) / find_ms;
    state.counters["first_vs_find"] = first_scan_ms / find_ms;
    state.counters["sort_ms"] = sort_ms / n;
    state.counters["page_ms"] = page_ms / n;
    reset_files();
    dos_reset();
    std::filesystem::remove_all(top);
}
BENCHMARK(BM_ScanSortFirstPage)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void make_directory(const std::string& path, bool with_file) {
    std::filesystem::create_directories(path);
    if (!with_file) return;
    if (std::FILE* f = std::fopen((path + "/F.TXT").c_str(), "w")) std::fclose(f);
}

// The shapes of tree read: 100 directories of 99 subdirectories each (10,000), 100 chains of
// directories 20 deep below the root (2,001 with the root, the deepest paths still within the
// 64 characters of a current path), and 10,000 directories side by side in the root; one file
// in every directory.
enum TreeShape { kTwoLevels, kDeep, kFlat };

int make_tree(const std::string& top, TreeShape shape) {
    int made = 0;
    char name[32];
    switch (shape) {
        case kTwoLevels:
            for (int a = 0; made < 10000; ++a) {
                std::snprintf(name, sizeof name, "/D%03d", a);
                const std::string outer = top + name;
                make_directory(outer, false);
                ++made;
                for (int b = 0; b < 99 && made < 10000; ++b, ++made) {
                    std::snprintf(name, sizeof name, "/S%03d", b);
                    make_directory(outer + name, true);
                }
            }
            break;
        case kDeep:
            for (int a = 0; a < 100; ++a) {
                std::snprintf(name, sizeof name, "/C%02d", a);
                std::string path = top + name;
                make_directory(path, true);
                ++made;
                for (int depth = 1; depth < 20; ++depth, ++made) {
                    path += "/L";
                    make_directory(path, true);
                }
            }
            break;
        case kFlat:
            for (; made < 10000; ++made) {
                std::snprintf(name, sizeof name, "/W%05d", made);
                make_directory(top + name, true);
            }
            break;
    }
    return made;
}

void BM_ReadTree(benchmark::State& state) {
    const auto shape = static_cast<TreeShape>(state.range(0));
    const std::string top = make_top();
    make_tree(top, shape);
    start_drive(top);
    double tree_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        read_tree();
        tree_ms += ms_since(start);
        benchmark::DoNotOptimize(tree.dir_count);
    }
    state.counters["directories"] = tree.dir_count;
    tree_ms /= static_cast<double>(state.iterations());
    const double find_ms = command_ms("find " + top + " -type d | sort >/dev/null", 5);
    state.counters["tree_ms"] = tree_ms;
    state.counters["find_ms"] = find_ms;
    state.counters["tree_vs_find"] = tree_ms / find_ms;
    reset_files();
    dos_reset();
    std::filesystem::remove_all(top);
}
BENCHMARK(BM_ReadTree)
    ->ArgName("shape")
    ->Arg(kTwoLevels)
    ->Arg(kDeep)
    ->Arg(kFlat)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The peak resident memory of this process so far, in KiB.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int send_files(const std::string& dir) {
    start_drive(dir);
    std::snprintf(current_path, sizeof current_path, "C:\\");
    scan_directory();
    char buffer[4096];
    long files = 0;
    for (const FileEntry* e = file_list.head; e != nullptr; e = e->next) {
        if (is_directory(*e)) continue;
        char path[32];
        std::snprintf(path, sizeof path, "C:\\%s", e->name);
        const int h = dos_open(path, kOpenRead);
        if (h < 0) return 1;
        while (dos_read(h, buffer, sizeof buffer) > 0) {
        }
        dos_close(h);
        ++files;
    }
    std::printf("%ld files, peak %ld KiB\n", files, peak_kib());
    return 0;
}

int receive_files(const std::string& dir, long count) {
    start_drive(dir);
    for (long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "C:\\R%07ld.DAT", i);
        const int h = dos_create_new("C:\\~PART.$$$", 0);
        if (h < 0 || dos_write(h, "x\n", 2) != 2 || dos_close(h) != 0) return 1;
        if (dos_rename("C:\\~PART.$$$", name) != 1) return 1;
    }
    std::snprintf(current_path, sizeof current_path, "C:\\");
    scan_directory();
    std::printf("%d files, peak %ld KiB\n", file_list.file_count, peak_kib());
    return 0;
}

std::string self_path;

// The peak memory the command printed, or -1.
double command_peak_kib(const std::string& command) {
    std::FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return -1;
    long files = 0, peak = -1;
    const int got = std::fscanf(out, "%ld files, peak %ld KiB", &files, &peak);
    return pclose(out) == 0 && got == 2 ? static_cast<double>(peak) : -1;
}

void BM_DirectoryMemory(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const std::string top = make_top();
    std::filesystem::create_directories(top + "/SEND");
    std::filesystem::create_directories(top + "/RECEIVE");
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/SEND/F%06d.DAT", i);
        std::ofstream(top + name) << "x\n";
    }
    double send = 0, receive = 0;
    for (auto _ : state) {
        send = command_peak_kib(self_path + " --send-files " + top + "/SEND");
        std::filesystem::remove_all(top + "/RECEIVE");
        std::filesystem::create_directories(top + "/RECEIVE");
        receive = command_peak_kib(self_path + " --receive-files " + top + "/RECEIVE " +
                                   std::to_string(files));
    }
    state.counters["send_peak_kib"] = send;
    state.counters["receive_peak_kib"] = receive;
    std::filesystem::remove_all(top);
}
BENCHMARK(BM_DirectoryMemory)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    self_path = argv[0];
    if (argc == 3 && std::strcmp(argv[1], "--read-tree") == 0) {
        start_drive(argv[2]);
        read_tree();
        return tree.dir_count > 0 ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--send-files") == 0) return send_files(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--receive-files") == 0)
        return receive_files(argv[2], std::strtol(argv[3], nullptr, 10));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
