// Runs the real td binary headless, for end-to-end tests: a temporary directory as its drive C:,
// a key file, and the screen file it writes.
#pragma once

#include <string>
#include <vector>

namespace td::test {

struct TdProcess {
    int pid = -1;        // -1 once it has ended and been waited for
    int status = -1;     // then its exit status (-1: it was killed after its bound)
    std::string directory;  // drive C: of the process
    std::string screen_file;
    std::string key_file;
    std::string state_directory;  // holds the key and screen files
};

// A fresh temporary directory; removed by remove_tree.
std::string make_temp_directory(const std::string& tag);
void remove_tree(const std::string& path);
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);

// Starts td in `directory` with the key file text `keys` and the extra arguments (and NAME=VALUE
// settings added to its environment).
TdProcess start_td(const std::string& directory, const std::string& keys,
                   const std::vector<std::string>& args,
                   const std::vector<std::string>& environment = {});
// The same with another copy of td, the program file at `program`.
TdProcess start_td_program(const std::string& program, const std::string& directory,
                           const std::string& keys, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment = {});
// start_td with standard error into `stderr_path`.
TdProcess start_td_logged(const std::string& directory, const std::string& keys,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& environment,
                          const std::string& stderr_path);
// Starts td in `directory` without key or screen files (a batch run), standard input from
// /dev/null, standard error into `stderr_path`.
TdProcess start_td_batch(const std::string& directory, const std::vector<std::string>& args,
                         const std::string& stderr_path,
                         const std::vector<std::string>& environment = {});
// Waits for the process to end; returns its exit status, or -1 after `timeout_seconds` (the
// process is then killed). A process already seen to end gives its status at once.
int wait_td(TdProcess& process, int timeout_seconds);
// Whether the process still runs; once it has ended, its status is kept for wait_td.
bool td_running(TdProcess& process);
// Kills the process if it still runs and waits for it: a td left behind by a test that failed
// early would outlive the test and keep the test runner waiting on its output for good.
void end_td(TdProcess& process);
// Waits for the child `pid` to end: its exit status (128 + the signal when one ended it), or -1
// after `timeout_seconds` (the child is then killed).
int wait_child(int pid, int timeout_seconds);
// A loopback TCP port that was free a moment ago.
int free_loopback_port();
// Removes the process's key and screen files.
void discard_state(const TdProcess& process);
// Waits until the process's screen shows `text`; false after `timeout_seconds`.
bool wait_for_screen(const TdProcess& process, const std::string& text, int timeout_seconds);
// The last screen the process wrote.
std::string last_screen(const TdProcess& process);
// A screen without row 21, whose free space figure moves with whatever else writes to the disk.
std::string steady_rows(const std::string& screen);
// A name no other test or process uses, for private cables.
std::string unique_name(const std::string& tag);

}  // namespace td::test
