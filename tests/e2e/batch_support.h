// Batch tds for end-to-end tests: the port arguments of both ends of each kind of link, and one
// side of a transfer with its directory and its standard error.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/asleep.h"
#include "support/td_process.h"
#include "transfer/resume.h"

namespace td::test::batch {

namespace fs = std::filesystem;

inline constexpr int kBoundSeconds = 60;
inline const std::string kTimeout = "--link-timeout=3";

// The port arguments of the two ends of one link.
struct Ends {
    std::vector<std::string> sender, receiver;
};

struct Link {
    const char* name;
    Ends (*ends)();
};

inline Ends serial() {
    const std::string c = "--com1=cable:" + unique_name("batch");
    return {{c, "--lpt1=none", "--cable-unthrottled", "-S1"},
            {c, "--lpt1=none", "--cable-unthrottled", "-S1"}};
}
inline Ends ibm() {
    const std::string c = "--lpt1=cable:" + unique_name("batch");
    return {{c, "--com1=none", "-P1"}, {c, "--com1=none", "-P1"}};
}
inline Ends quadram() {
    const std::string c = "--lpt1=cable:" + unique_name("batch");
    return {{c, "--com1=none", "-P1Q"}, {c, "--com1=none", "-P1Q"}};
}
inline Ends tcp() {
    const std::string port = std::to_string(test::free_loopback_port());
    return {{"--com1=tcp:127.0.0.1:" + port, "--lpt1=none", "-S1"},
            {"--com1=listen:" + port, "--lpt1=none", "-S1"}};
}
// A serial cable at its true speed, 115,200 baud: 300 KB take half a minute.
inline Ends slow_serial() {
    const std::string c = "--com1=cable:" + unique_name("batch");
    return {{c, "--lpt1=none", "-S1"}, {c, "--lpt1=none", "-S1"}};
}

inline std::vector<std::string> with(std::vector<std::string> args,
                                     const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// One machine: its directory (drive C: or the directory it receives into) and its standard error.
struct Side {
    std::string dir = make_temp_directory("batch");
    std::string log = dir + ".stderr";
    TdProcess process;
    ~Side() {
        end_td(process);
        discard_state(process);
        remove_tree(dir);
        std::remove(log.c_str());
    }
    void put(const std::string& rel, const std::string& content) const {
        const fs::path p = fs::path(dir) / rel;
        fs::create_directories(p.parent_path());
        write_file(p.string(), content);
    }
    void start(const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {}) {
        process = start_td_batch(dir, args, log, environment);
    }
    // Starts the side that waits for the call and goes on once it waits (it has its end of the
    // cable), as a user starts the receiver first (both at once: Batch.BothStartedAtOnce).
    void start_first(const std::vector<std::string>& args) {
        start(args);
        EXPECT_TRUE(wait_asleep(process.pid, false)) << errors();
    }
    // `bound`: how long it may take at most before it is taken for hung and killed (a guard: a
    // loaded machine may make a long transfer take many times its usual time).
    int wait(int bound = kBoundSeconds) { return wait_td(process, bound); }
    // Whether the td still runs (once it has ended, wait() gives its status at once).
    bool running() { return td_running(process); }
    // How it stands, for a failure message.
    std::string state() {
        return running() ? "running" : "ended with " + std::to_string(process.status);
    }
    std::string errors() const { return read_file(log); }
    bool has(const std::string& rel) const { return fs::exists(fs::path(dir) / rel); }
    std::string read(const std::string& rel) const {
        return read_file((fs::path(dir) / rel).string());
    }
};

// Whether `dir` holds nothing but what a td receiver keeps of a cut file `name` for the next
// transfer of it (its hidden part and the record of its source): never the file itself.
inline bool only_kept_part_of(const std::string& dir, const std::string& name) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string found = e.path().filename().string();
        if (found != kept_part_name(name) && found != kept_record_name(name)) return false;
    }
    return true;
}

// Bytes that do not compress, so that between two tds they take as long on the line as the
// tests that stop a transfer half way need.
inline std::string pattern(size_t n, int seed) {
    std::string s;
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s += static_cast<char>(x >> 24);
    }
    return s;
}

}  // namespace td::test::batch
