// What the test asks of its twin machine (twin.h) and what the twin reports: plain data, since
// the twin is a second copy of td in the test program whose types are not the test's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/twin_cable.h"

namespace twin {

// The twin's set-up, as the test's Machine (transfer_pair.h) gives it.
struct Setup {
    int link = 1;  // as the test's Link: 0 serial, 1 IBM parallel, 2 Quadram parallel
    std::string drive;
    int64_t free_memory = 4096 + 512;
    bool plain = false;
    bool codec = true;
    bool stream = true;
    int16_t baud_divisor = 1;
    int confirm_key = 13;
    // The twin's operator types Esc once the file in hand has this many bytes moved (0: never);
    // and, as a forked peer did, once the test has let the twin go (one Esc only with one_esc).
    uint32_t esc_at_file_bytes = 0;
    bool one_esc = false;
};

// What the twin does once it is up.
struct Job {
    enum Kind {
        Receive,           // receives, the call already on its way
        ReceiveAfterCall,  // waits for the call first
        Send,              // sends the files `names` of its current directory
    };
    Kind kind = Receive;
    std::vector<std::string> names;
    // The DOS directory to begin in ("C:\\WORK"); empty: the root.
    std::string directory;
    // Instead: the directory of the root whose host name this is (entered by its 8.3 alias), and
    // `names` are the host names of files in it.
    std::string host_directory;
    // The send options: the directory's path goes first (the same-name option).
    bool send_directory_path = false;
    int skip_duplicates = -1;             // -1: as the settings are
    std::vector<std::string> read_only;   // DOS names made read-only first
    std::string trace;                    // --trace=FILE for the job
};

struct Result {
    int status = -1;  // a send: send_marked_files's result
    std::string message;
    int32_t files_received = 0;
    int64_t bytes_received = 0;
    int outcome = 0;   // the transfer's TransferOutcome
    std::string path;  // current_path at the end
    int keys_left = 0;  // keys still in the keyboard's buffer at the end (left for a menu)
};

// Brings the twin up on its end of `cable`, does `job`, fills `result` and tells the cable it is
// done. Runs on the twin's own thread.
void run_twin(Cable& cable, const Setup& setup, const Job& job, Result* result);

}  // namespace twin
