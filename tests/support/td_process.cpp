/*
 * Runs a td as a child process and follows it through files and its exit status. A keyed start
 * writes the key text into a fresh state directory, forks, execs the program and hands back a
 * TdProcess with the pid and paths; a batch start goes to the same spawn without those files. The
 * pid is the state that the waiting calls share: whichever of wait_td, td_running and end_td reaps
 * the child sets it to -1, so a later call neither waits for nor signals a number the kernel may
 * have given to another process. Screens are read back from the file, so discard_state comes after
 * the last look at them.
 */
#include "support/td_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace td::test {

std::string make_temp_directory(const std::string& tag) {
    std::string pattern =
        std::filesystem::temp_directory_path().string() + "/td-" + tag + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp overwrites the X's in place and needs a writable, NUL-terminated buffer. When it
    // fails the result is an empty string.
    buffer.push_back(0);
    if (mkdtemp(buffer.data()) == nullptr) return {};
    return buffer.data();
}

void remove_tree(const std::string& path) {
    // The error_code form reports failure without throwing, which matters to callers such as the
    // SmallDisk destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened reads as an empty string, so wait_for_screen can poll before
    // the first screen has been written.
    ss << in.rdbuf();
    return ss.str();
}

namespace {

// Runs args[0] with `args` in `directory`, standard input from /dev/null and, when
// `stderr_path` is given, standard error into that file. Returns the child's pid.
pid_t spawn(const std::string& directory, std::vector<std::string> args,
            const std::string& stderr_path, std::vector<std::string> environment) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Set in the child, so the test's own environment stays as it was. putenv keeps the
        // pointer and makes no copy: the loop must go by reference, over strings that live until
        // execv.
        for (std::string& setting : environment)
            putenv(setting.data());
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the test. The parent sees 126 for a directory that cannot be entered and 127 for a
        // program that cannot be started.
        if (chdir(directory.c_str()) != 0) _exit(126);
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) dup2(null_fd, 0);
        if (!stderr_path.empty()) {
            const int err_fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err_fd >= 0) dup2(err_fd, 2);
        }
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        // No PATH search, and the directory has already changed: a relative program path is looked
        // up from `directory`.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // A failed fork gives -1, which the waiting calls take for a process already ended, with
    // status -1.
    return pid;
}

}  // namespace

TdProcess start_td(const std::string& directory, const std::string& keys,
                   const std::vector<std::string>& args,
                   const std::vector<std::string>& environment) {
    return start_td_program(TD_BINARY, directory, keys, args, environment);
}

namespace {

TdProcess start_keyed(const std::string& program, const std::string& directory,
                      const std::string& keys, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment,
                      const std::string& stderr_path) {
    TdProcess p;
    p.directory = directory;
    // Kept apart from `directory`, so the key and screen files do not show up on the drive that td
    // sees.
    const std::string state = make_temp_directory("state");
    p.state_directory = state;
    p.key_file = state + "/keys.txt";
    p.screen_file = state + "/screen.txt";
    // Must be complete before the spawn, as the child may open it at once.
    write_file(p.key_file, keys);
    std::vector<std::string> all = {program, "--keys=" + p.key_file, "--screen=" + p.screen_file};
    all.insert(all.end(), args.begin(), args.end());
    p.pid = spawn(directory, all, stderr_path, environment);
    return p;
}

}  // namespace

TdProcess start_td_program(const std::string& program, const std::string& directory,
                           const std::string& keys, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment) {
    return start_keyed(program, directory, keys, args, environment, "");
}

TdProcess start_td_logged(const std::string& directory, const std::string& keys,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& environment,
                          const std::string& stderr_path) {
    return start_keyed(TD_BINARY, directory, keys, args, environment, stderr_path);
}

TdProcess start_td_batch(const std::string& directory, const std::vector<std::string>& args,
                         const std::string& stderr_path,
                         const std::vector<std::string>& environment) {
    // The screen and state paths stay empty here, so there is no screen for wait_for_screen to
    // find.
    TdProcess p;
    p.directory = directory;
    std::vector<std::string> all = {TD_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    p.pid = spawn(directory, all, stderr_path, environment);
    return p;
}

namespace {

int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int status_of(int status) {
    // An exit with 3 gives 3; an end by SIGSEGV (11) gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int wait_child(int pid, int timeout_seconds) {
    // Bounded by the clock, not by a count of sleeps: on a loaded machine each sleep lasts longer
    // than asked, and the bound would stretch past the test runner's.
    const int64_t until = monotonic_ms() + int64_t{timeout_seconds} * 1000;
    for (;;) {
        int status = 0;
        // Looked at before the clock, so even a timeout of 0 notices a child that has already
        // ended.
        if (waitpid(pid, &status, WNOHANG) == pid) return status_of(status);
        if (monotonic_ms() >= until) break;
        usleep(10000);
    }
    std::fprintf(stderr, "child %d still running after %d s: killed\n", pid, timeout_seconds);
    kill(pid, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie. The -1 returned tells a timeout
    // from a SIGKILL sent by someone else, which gives 137.
    waitpid(pid, nullptr, 0);
    return -1;
}

int wait_td(TdProcess& process, int timeout_seconds) {
    if (process.pid <= 0) return process.status;
    process.status = wait_child(process.pid, timeout_seconds);
    process.pid = -1;
    return process.status;
}

bool td_running(TdProcess& process) {
    if (process.pid <= 0) return false;
    int status = 0;
    // waitpid gives 0 while the child runs. Once it gives the pid the status is consumed and
    // cannot be fetched again, so it is stored here for wait_td.
    if (waitpid(process.pid, &status, WNOHANG) != process.pid) return true;
    process.status = status_of(status);
    process.pid = -1;
    return false;
}

void end_td(TdProcess& process) {
    // The guard is vital: kill with -1 would signal every process the user may signal.
    if (process.pid <= 0) return;
    kill(process.pid, SIGKILL);
    waitpid(process.pid, nullptr, 0);
    process.pid = -1;
    process.status = -1;
}

int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 from the zeroed address, which makes the kernel pick a free one;
    // getsockname then tells which.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

void discard_state(const TdProcess& process) {
    remove_tree(process.state_directory);
}

bool wait_for_screen(const TdProcess& process, const std::string& text, int timeout_seconds) {
    // Counts the sleeps: a timeout of 2 s makes 200 looks, and 0 makes none. The process itself is
    // not watched, so one that ends without showing the text is still waited for to the end.
    for (int waited_ms = 0; waited_ms < timeout_seconds * 1000; waited_ms += 10) {
        if (read_file(process.screen_file).find(text) != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

std::string last_screen(const TdProcess& process) {
    return read_file(process.screen_file);
}

std::string steady_rows(const std::string& screen) {
    std::string out;
    size_t at = 0;
    for (int row = 1; at < screen.size(); ++row) {
        size_t end = screen.find('\n', at);
        // A last row without a newline ends at the last character: in "ab\ncd" the second row
        // starts at 3, end becomes 4, and two characters are taken.
        if (end == std::string::npos) end = screen.size() - 1;
        if (row != 21) out.append(screen, at, end + 1 - at);
        at = end + 1;
    }
    return out;
}

std::string unique_name(const std::string& tag) {
    static std::atomic<int> counter{0};
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The pid separates processes running together, the counter separates calls within one, and
    // the clock digits make a clash with an earlier process of the same pid unlikely.
    return "td-test-" + tag + "-" + std::to_string(getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + std::to_string(ts.tv_nsec % 100000);
}

}  // namespace td::test
