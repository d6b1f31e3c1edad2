#include "frontend/batch.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dos/dos.h"
#include "dos/host_paths.h"
#include "files/file_list.h"
#include "frontend/progress.h"
#include "frontend/trace.h"
#include "link/line_state.h"
#include "link/ports.h"
#include "link/wait.h"
#include "pc/batch_host.h"
#include "pc/bios_ports.h"
#include "pc/host.h"
#include "screen/error_line.h"
#include "state/settings.h"
#include "transfer/hold_keys.h"
#include "transfer/link_control.h"
#include "transfer/outcome.h"
#include "transfer/receive.h"
#include "transfer/send.h"

namespace td {

namespace {

enum class Mode { None, Send, Receive };

struct BatchOptions {
    Mode mode = Mode::None;
    std::string receive_directory;  // empty: the current directory
    int64_t wait_ms = -1;           // -1: wait for the other side for ever
};
BatchOptions options;

struct ExitStatus {
    TransferOutcome outcome;
    int status;
    const char* text;
};
constexpr ExitStatus kExitStatuses[] = {
    {TransferOutcome::Completed, 0, "completed"},
    {TransferOutcome::CancelledHere, 10, "cancelled here"},
    {TransferOutcome::CancelledThere, 11, "cancelled by the other side"},
    {TransferOutcome::TooManyErrors, 12, "too many errors"},
    {TransferOutcome::DiskFull, 13, "disk full"},
    {TransferOutcome::Refused, 14, "name refused"},
    {TransferOutcome::LinkLost, 15, "link lost"},
    {TransferOutcome::NoConnection, 16, "no connection"},
    {TransferOutcome::FileError, 17, "file error"},
    {TransferOutcome::CannotStart, 18, "cannot start"},
};
constexpr int kUsageStatus = 2;

const ExitStatus& status_of(TransferOutcome outcome) {
    for (const ExitStatus& s : kExitStatuses) {
        if (s.outcome == outcome) return s;
    }
    return kExitStatuses[std::size(kExitStatuses) - 1];
}

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    batch_report(text);
}

// ---- Standard error: a line per file, and on a terminal a live line ----

constexpr int kLiveBar = 20;
constexpr int64_t kLiveEveryMs = 250;

class StandardError : public ProgressListener {
  public:
    explicit StandardError(bool live) : live_(live) {}

    void file_started(const ProgressView& view) override {
        if (!live_) return;
        live_at_ = host_millis();
        show_live(view);
    }
    void changed(const ProgressView& view) override {
        if (!live_ || view.name[0] == 0) return;
        const int64_t now = host_millis();
        if (now - live_at_ < kLiveEveryMs) return;
        live_at_ = now;
        show_live(view);
    }
    void file_ended(const ProgressView& view) override {
        clear_live();
        const bool skipped = view.sending && view.file_done < view.file_size;
        report("%-12s %10llu bytes%s\n", view.name, static_cast<unsigned long long>(view.file_done),
               skipped ? "  (the other side keeps its copy)" : "");
    }
    void clear_live() {
        if (live_shown_) report("\r\x1b[K");
        live_shown_ = false;
    }

  private:
    void show_live(const ProgressView& view) {
        const uint64_t size = view.file_size;
        const uint64_t done = view.file_done < size ? view.file_done : size;
        const int percent = size == 0 ? 100 : static_cast<int>(done * 100 / size);
        char bar[kLiveBar + 1];
        for (int i = 0; i < kLiveBar; ++i)
            bar[i] = i < percent * kLiveBar / 100 ? '#' : '.';
        bar[kLiveBar] = 0;
        char rate[24] = "-";
        if (view.rate >= 0)
            std::snprintf(rate, sizeof rate, "%lld", static_cast<long long>(view.rate));
        char left[48] = "";
        if (view.sending) {
            char time[24];
            format_time_left(view.seconds_left, time, sizeof time);
            std::snprintf(left, sizeof left, "  %s left", time);
        }
        report("\r%-12s [%s] %3d%%  %s B/s%s\x1b[K", view.name, bar, percent, rate, left);
        live_shown_ = true;
    }

    bool live_;
    bool live_shown_ = false;
    int64_t live_at_ = 0;
};

// ---- The send ----

// One send_file_list: the named files of a directory, or (whole) every file of a directory of a
// tree, sent after its directory record as the tree send does.
struct Job {
    std::string directory;  // a DOS path, "D:\" or "D:\SUB\DEEP"
    bool whole = false;
    std::vector<std::string> names;
};

struct Plan {
    std::vector<Job> plain;  // go first, into the receiver's current directory
    std::vector<Job> trees;  // then each directory with its tree
    int32_t files = 0;
    int64_t bytes = 0;
    bool left_out = false;  // a directory too deep to become current_path
};

bool enter(const std::string& directory) {
    if (directory.size() > static_cast<size_t>(kMaxPathLength)) return false;
    std::snprintf(current_path, sizeof current_path, "%s", directory.c_str());
    // File names in the list are opened on the current drive, as the drive prompt makes it.
    dos_select_drive(directory[0] - 'A');
    scan_directory();
    return true;
}

// The directory and its tree, in the tree's order: each directory before the ones below it.
void plan_tree(Transfer& t, const std::string& directory, Plan& plan) {
    if (!enter(directory)) {
        plan.left_out = true;
        return;
    }
    plan.trees.push_back({directory, true, {}});
    t.send.directory_mode = true;
    std::vector<std::string> below;
    for (FileEntry* e = file_list.head; e != nullptr; e = e->next) {
        if (is_directory(*e)) {
            if (!is_dot_entry(*e)) below.push_back(directory + "\\" + e->name);
        } else if (chosen_for_send(t, *e)) {
            ++plan.files;
            plan.bytes += e->size;
        }
    }
    t.send.directory_mode = false;
    for (const std::string& sub : below)
        plan_tree(t, sub, plan);
}

FileEntry* listed(const std::string& name) {
    for (FileEntry* e = file_list.head; e != nullptr; e = e->next) {
        if (!is_directory(*e) && name == e->name) return e;
    }
    return nullptr;
}

bool plan_send(Transfer& t, int count, const char* const* files, Plan& plan) {
    if (count == 0) {
        report("td: --send needs the files or directories to send\n");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        char path[96];
        if (dos_path_of_host(files[i], path, sizeof path) != 0) {
            report("td: %s: no such file or directory\n", files[i]);
            return false;
        }
        const int attributes = dos_get_attributes(path);
        if (attributes >= 0 && (attributes & kAttrDirectory) != 0) {
            plan_tree(t, path, plan);
            continue;
        }
        const std::string directory(path, 3);  // "D:\"
        const std::string name = path + 3;
        Job* job = nullptr;
        for (Job& j : plan.plain) {
            if (j.directory == directory) job = &j;
        }
        if (job == nullptr) {
            plan.plain.push_back({directory, false, {}});
            job = &plan.plain.back();
        }
        job->names.push_back(name);
        enter(directory);
        const FileEntry* entry = listed(name);
        if (entry == nullptr) {
            report("td: %s: not a file td sends (hidden and system files need -O -H)\n", files[i]);
            return false;
        }
        ++plan.files;
        plan.bytes += entry->size;
    }
    return true;
}

// The file list of a job, marked for the send.
void prepare(Transfer& t, const Job& job) {
    enter(job.directory);
    t.send.directory_mode = job.whole;
    if (job.whole) return;
    for (FileEntry* e = file_list.head; e != nullptr; e = e->next) {
        e->mark = 0;
        for (const std::string& name : job.names) {
            if (name == e->name) e->mark = 1;
        }
    }
}

uint16_t watched_port() {
    return link_kind == kSerialLink ? port_table.serial_modem_status : port_table.parallel_status;
}

// Until the other side's strobe has been high for `settled_ms` (0: once): its end of a parallel
// cable is there and idle. An end nobody holds reads as a strobe held low, and one that comes
// reads high: a Quadram receive already under way would take that for half a byte and lose the
// pace of every byte after it (an IBM one takes it for a byte 0, which a receive passes over).
// Before a call, the other side's call test may also have taken this side's lines of a moment
// ago (as td started) for the beginning of a call; the call goes once that test is over. False
// when `deadline` passed.
constexpr int64_t kCallerSettlesMs = 100;

bool wait_for_idle_line(int64_t deadline, int64_t settled_ms) {
    constexpr uint8_t kStrobe = 0x80;
    int64_t high_since = -1;
    while (deadline == 0 || host_millis() < deadline) {
        const int64_t now = host_millis();
        if ((read_line_state().parallel_status & kStrobe) != 0) {
            high_since = -1;
        } else if (high_since < 0) {
            high_since = now;
        }
        if ((high_since >= 0 && now - high_since >= settled_ms) || batch_stopped()) return true;
        kbd_idle(5);
    }
    return false;
}

// The call. A parallel line gives up on a silent other side after the stall time whatever the
// wait: the call goes again until --wait has passed.
int call() {
    const int64_t deadline = options.wait_ms >= 0 ? host_millis() + options.wait_ms : 0;
    if (link_kind == kParallelLink) wait_for_idle_line(deadline, kCallerSettlesMs);
    limit_open_waits(OpenWaits::Deadline, deadline);
    int r;
    for (;;) {
        const int64_t left = deadline > 0 ? deadline - host_millis() : 0;
        StallLimit limit(left > 0 ? static_cast<int>(left) : deadline > 0 ? 1 : 0);
        r = send_code(ControlCode::Wake);
        if (r != kLinkFailed || link_gone(watched_port())) break;
        if (deadline > 0 && host_millis() >= deadline) break;
        link_failed = false;
        if (link_kind == kParallelLink) parallel_idle();
    }
    limit_open_waits(OpenWaits::Stall);
    return r;
}

TransferOutcome send_jobs(Transfer& t, const Plan& plan) {
    const bool record_for_plain = t.send.send_directory_name;
    for (const std::vector<Job>* jobs : {&plan.plain, &plan.trees}) {
        for (const Job& job : *jobs) {
            prepare(t, job);
            t.send.send_directory_name = job.whole || record_for_plain;
            switch (send_file_list(t)) {
                case ListEnd::Sent:
                    break;
                case ListEnd::Aborted: {
                    // Between two files: the other side waits for a header, and a Cancel ends
                    // its receive at once.
                    StallLimit limit(kAbortGraceMs, kAfterStop);
                    send_code_whole(ControlCode::Cancel);
                    return TransferOutcome::CancelledHere;
                }
                case ListEnd::DirectoryRefused:
                    return link_failed ? TransferOutcome::LinkLost : TransferOutcome::Refused;
                case ListEnd::NoBlockSize:
                    return link_failed ? TransferOutcome::LinkLost : TransferOutcome::CannotStart;
                case ListEnd::FileFailed:
                    return t.outcome;  // as send_one_file noted it
            }
        }
    }
    send_code_whole(ControlCode::EndOfTransfer);
    show_error(plan.left_out ? PathTooLong : TransferCompleted);
    return plan.left_out ? TransferOutcome::FileError : TransferOutcome::Completed;
}

TransferOutcome batch_send(TransferEvents& events, int count, const char* const* files) {
    Transfer t(true);
    t.events = &events;
    Plan plan;
    if (!plan_send(t, count, files, plan)) return TransferOutcome::None;
    begin_send(t);
    t.send.files_left = plan.files;
    t.send.total = plan.bytes;
    if (!link_port_installed()) {
        report("td: the port is not available\n");
        return TransferOutcome::CannotStart;
    }
    if (!allocate_send_buffer(t)) return TransferOutcome::CannotStart;
    t.events->counters(t, false, 0);
    t.start_clock();
    t.stop_clock();
    TransferOutcome outcome = TransferOutcome::None;
    const int called = call();
    if (called == -1) {
        outcome = TransferOutcome::CancelledHere;
    } else if (called != 1) {
        outcome = TransferOutcome::NoConnection;
    } else {
        outcome = send_jobs(t, plan);
    }
    t.events->elapsed(t);
    t.note(outcome);
    close_send(t);
    return outcome;
}

// ---- The receive ----

TransferOutcome batch_receive(TransferEvents& events) {
    if (!options.receive_directory.empty()) {
        const char letter = dos_drive_for_host_directory(options.receive_directory.c_str());
        if (letter == 0) {
            report("td: %s: not a directory td can receive into\n",
                   options.receive_directory.c_str());
            return TransferOutcome::None;
        }
        dos_select_drive(letter - 'A');
        std::snprintf(current_path, sizeof current_path, "%c:\\", letter);
        dos_change_directory(current_path);
    }
    if (!link_port_installed()) {
        report("td: the port is not available\n");
        return TransferOutcome::CannotStart;
    }
    const int64_t deadline = options.wait_ms >= 0 ? host_millis() + options.wait_ms : 0;
    limit_open_waits(OpenWaits::Heard, deadline);
    const bool quadram = link_kind == kParallelLink && settings.parallel_type == 0;
    if (quadram && !wait_for_idle_line(deadline, 0)) return TransferOutcome::NoConnection;
    // The call is taken as the first code, with the whole handshake of a byte: a call test, made
    // for a menu that looks at the line between keys, gives up on a byte whose sender is slow to
    // go on, and the sender's next codes would be taken for calls.
    Transfer t(false);
    t.events = &events;
    receive_files(t, true);
    TransferOutcome outcome = t.outcome;
    // Nothing but the call (or not even that) came by --wait.
    if (outcome == TransferOutcome::LinkLost && !link_was_heard())
        outcome = TransferOutcome::NoConnection;
    return outcome == TransferOutcome::None ? TransferOutcome::CannotStart : outcome;
}

// How long the lines stay up after a transfer that spoke with the other side.
constexpr int kLingerUs = 250000;

bool take_seconds(const char* text, int64_t& ms) {
    char* end = nullptr;
    const long long seconds = std::strtoll(text, &end, 10);
    if (end == text || *end != 0 || seconds < 0 || seconds > 100000000) return false;
    ms = seconds * 1000;
    return true;
}

}  // namespace

bool batch_option(const char* arg, bool* refused) {
    const auto take_mode = [&](Mode mode) {
        if (options.mode != Mode::None && options.mode != mode) {
            std::fprintf(stderr, "td: --send and --receive do not go together\n");
            if (refused != nullptr) *refused = true;
            return false;
        }
        options.mode = mode;
        return true;
    };
    if (std::strcmp(arg, "--send") == 0) return take_mode(Mode::Send);
    if (std::strcmp(arg, "--receive") == 0) return take_mode(Mode::Receive);
    if (std::strncmp(arg, "--receive=", 10) == 0) {
        if (arg[10] == 0) {
            std::fprintf(stderr, "td: --receive= needs a directory\n");
            if (refused != nullptr) *refused = true;
            return false;
        }
        options.receive_directory = arg + 10;
        return take_mode(Mode::Receive);
    }
    if (std::strncmp(arg, "--wait=", 7) == 0) {
        if (take_seconds(arg + 7, options.wait_ms)) return true;
        std::fprintf(stderr, "td: --wait needs a number of seconds: %s\n", arg);
        if (refused != nullptr) *refused = true;
        return false;
    }
    return false;
}

bool batch_requested() {
    return options.mode != Mode::None;
}

int run_batch(int count, const char* const* args) {
    int first_file = 0;
    while (first_file < count && args[first_file][0] == '-')
        ++first_file;
    if (options.mode == Mode::Receive && first_file < count) {
        report("td: --receive takes no files: %s\n", args[first_file]);
        ports_stop();
        return kUsageStatus;
    }
    StandardError standard_error(batch_stderr_is_terminal());
    ProgressDisplay display;
    display.set_listener(&standard_error);
    open_link();
    const TransferOutcome outcome = options.mode == Mode::Send
                                        ? batch_send(display, count - first_file, args + first_file)
                                        : batch_receive(display);
    standard_error.clear_live();
    // The other side may still be in the last step of the handshake of our last code (it waits to
    // see our lines back at rest): they stay up a moment, so it takes that code whole instead of
    // finding the port gone.
    if (outcome != TransferOutcome::CannotStart) host_sleep_us(kLingerUs);
    if (link_kind == kSerialLink) lower_serial_lines();
    ports_stop();
    if (outcome == TransferOutcome::None) return kUsageStatus;
    const ExitStatus& status = outcome != TransferOutcome::Completed && batch_stopped()
                                   ? status_of(TransferOutcome::CancelledHere)
                                   : status_of(outcome);
    report("td: %s\n", status.text);
    if (tracing()) {
        char text[64];
        std::snprintf(text, sizeof text, "exit status %d", status.status);
        trace_note(text);
    }
    return status.status;
}

std::string batch_exit_statuses(int width, int indent) {
    std::string out;
    std::string line(static_cast<size_t>(indent), ' ');
    for (const ExitStatus& s : kExitStatuses) {
        std::string item = std::to_string(s.status) + " " + s.text;
        if (&s != &kExitStatuses[std::size(kExitStatuses) - 1]) item += ",";
        if (line.size() > static_cast<size_t>(indent) &&
            line.size() + 1 + item.size() > static_cast<size_t>(width)) {
            out += line + "\n";
            line.assign(static_cast<size_t>(indent), ' ');
        }
        if (line.size() > static_cast<size_t>(indent)) line += ' ';
        line += item;
    }
    return out + line + "\n";
}

}  // namespace td
