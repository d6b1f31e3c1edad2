// The drives of the command line, and running host programs (4B00h).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_internal.h"

namespace td {

namespace {

struct DriveOption {
    char letter;
    std::string directory;
};

// Options are only collected while the command line is read; dos_start opens the directories
// later, once C: is in place.
std::vector<DriveOption> drive_options;
bool option_refused = false;
bool exec_discarded = false;

}  // namespace

void dos_reset_start() {
    drive_options.clear();
    option_refused = false;
    exec_discarded = false;
}

// True means that the argument was a drive option, even a refused one, so the caller does not take
// it for something else. The refusal is kept in option_refused and makes dos_start fail.
bool dos_drive_option(const char* arg) {
    static const char kPrefix[] = "--drive=";
    if (!arg || std::strncmp(arg, kPrefix, sizeof kPrefix - 1) != 0) return false;
    const char* value = arg + sizeof kPrefix - 1;
    char letter = value[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    // The tests run from left to right, so a value that ends early stops at its NUL and nothing
    // behind it is read. For "--drive=d:/tmp" the letter is 'D' and the directory "/tmp".
    if (letter < 'A' || letter > 'Z' || value[1] != ':' || value[2] == 0) {
        std::fprintf(stderr, "td: %s: expected --drive=LETTER:DIRECTORY\n", arg);
        option_refused = true;
        return true;
    }
    if (letter == 'C') {
        std::fprintf(stderr, "td: %s: drive C: is the directory td was started in\n", arg);
        option_refused = true;
        return true;
    }
    for (const DriveOption& o : drive_options)
        if (o.letter == letter) {
            std::fprintf(stderr, "td: %s: drive %c: is given twice\n", arg, letter);
            option_refused = true;
            return true;
        }
    drive_options.push_back({letter, value + 2});
    return true;
}

int dos_start() {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        std::fprintf(stderr, "td: the current directory cannot be read: %s\n",
                     std::strerror(errno));
        return -1;
    }
    if (dos_add_drive('C', cwd) != 0) {
        std::fprintf(stderr, "td: %s cannot be used as drive C:\n", cwd);
        return -1;
    }
    int result = option_refused ? -1 : 0;
    for (const DriveOption& o : drive_options) {
        if (dos_add_drive(o.letter, o.directory.c_str()) != 0) {
            std::fprintf(stderr, "td: --drive=%c:%s: %s\n", o.letter, o.directory.c_str(),
                         errno ? std::strerror(errno) : "not a usable directory");
            // The loop goes on after a failure, so one run reports each directory that cannot be
            // used.
            result = -1;
        }
    }
    dos_select_drive(2);
    return result;
}

void dos_set_exec_output_discarded(bool discarded) {
    exec_discarded = discarded;
}

// Runs the program in the host directory that the current DOS directory stands for and waits for
// its end. The result is the exit status, 128 plus the signal number for a killed program, or a
// DOS failure when it could not be started.
int dos_exec(const char* program, const uint8_t* command_tail) {
    if (!program || !*program) return dos_failure(kDosErrFileNotFound);
    // The arguments: the tail's first word, then the rest up to the CR as one argument.
    std::string text;
    if (command_tail) {
        // The first byte of the tail is its length. It is capped at 126, and a CR or NUL ends the
        // text sooner.
        int length = command_tail[0] > 126 ? 126 : command_tail[0];
        for (int i = 1; i <= length && command_tail[i] != '\r' && command_tail[i] != 0; ++i)
            text += static_cast<char>(command_tail[i]);
    }
    std::vector<std::string> args{program};
    size_t at = text.find_first_not_of(" \t");
    if (at != std::string::npos) {
        size_t end = text.find_first_of(" \t", at);
        // A tail of "/C copy a b" gives the two arguments "/C" and "copy a b"; the blanks within
        // the second are kept.
        args.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end != std::string::npos) {
            size_t rest = text.find_first_not_of(" \t", end);
            if (rest != std::string::npos) args.push_back(text.substr(rest));
        }
    }
    char directory[4096];
    if (!dos_host_current_directory(directory, sizeof directory))
        return dos_failure(kDosErrPathNotFound);
    // The pointers lead into the strings of `args`, which must not change from here until the
    // exec.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child tells an exec failure through a pipe that closes on a successful exec.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return dos_failure(kDosErrInsufficientMemory);
    struct sigaction ignore {
    }, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Both signals are ignored before the fork, so a Ctrl-C at the terminal ends the program and
    // not td, with no gap in between. The child sets the defaults again because ignored signals
    // stay ignored across an exec.
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        int code = kDosErrPathNotFound;
        if (chdir(directory) == 0) {
            if (exec_discarded) {
                int null_fd = open("/dev/null", O_RDWR);
                if (null_fd >= 0) {
                    dup2(null_fd, 0);
                    dup2(null_fd, 1);
                    dup2(null_fd, 2);
                    // If a standard stream was closed, /dev/null may have got its number, and
                    // closing it here would close that stream again.
                    if (null_fd > 2) close(null_fd);
                }
            }
            execvp(argv[0], argv.data());
            code = errno == ENOENT || errno == ENOTDIR ? kDosErrFileNotFound
                   : errno == ENOMEM                   ? kDosErrInsufficientMemory
                                                       : kDosErrAccessDenied;
        }
        unsigned char c = static_cast<unsigned char>(code);
        ssize_t ignored = write(report[1], &c, 1);
        (void)ignored;
        // _exit skips the exit handlers and the stdio buffers copied from the parent, whose
        // contents would otherwise be written twice.
        _exit(127);
    }
    // The parent's own copy of the write end has to go first, or the read below would never see
    // the end of the pipe after a successful exec.
    close(report[1]);
    int result;
    if (pid < 0) {
        result = dos_failure(kDosErrInsufficientMemory);
    } else {
        unsigned char code = 0;
        ssize_t n;
        do {
            n = read(report[0], &code, 1);
        } while (n < 0 && errno == EINTR);
        int status = 0;
        // The child is collected even when the exec failed, so that no zombie is left.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // One byte read means that the program never started, and the byte is the DOS error. No
        // byte means that it ran: a program killed by signal 9 gives 137.
        if (n == 1)
            result = dos_failure(code);
        else if (WIFEXITED(status))
            result = WEXITSTATUS(status);
        else
            result = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
    }
    close(report[0]);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return result;
}

}  // namespace td
