#include "frontend/batch.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dos/host_paths.h"
#include "files/file_list.h"
#include "files/filters.h"
#include "frontend/batch_texts.h"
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
#include "transfer/extension.h"
#include "transfer/hold_keys.h"
#include "transfer/link_control.h"
#include "transfer/outcome.h"
#include "transfer/receive.h"
#include "transfer/send.h"

namespace td {

namespace {

enum class Mode { None, Send, Receive };
enum class Verbosity { Quiet, Normal, Verbose };

struct BatchOptions {
    Mode mode = Mode::None;
    std::string receive_directory;  // empty: the current directory
    int64_t wait_ms = -1;           // -1: wait for the other side for ever
    Verbosity verbosity = Verbosity::Normal;
    bool ignore_saved = false;  // start from the built-in settings, not the saved ones
    // The settings given on the command line, set over the saved ones (-1: not given).
    int duplicates = -1;  // 1 skip, 0 replace
    int same_name_directory = -1;
    int modified_only = -1;
    int update_archive = -1;
    int hidden = -1;
    bool wildcard_given = false;
    char wildcard[kPatternBytes] = {};
    int date_relation = -1;
    int date_month = 0, date_day = 0, date_year = 0;
};
BatchOptions options;

struct ExitStatus {
    TransferOutcome outcome;
    int status;
    const char* text;  // English, as --help lists them
    BatchText said;    // on standard error
};
constexpr ExitStatus kExitStatuses[] = {
    {TransferOutcome::Completed, 0, "completed", BatchText::Completed},
    {TransferOutcome::CancelledHere, 10, "cancelled here", BatchText::CancelledHere},
    {TransferOutcome::CancelledThere, 11, "cancelled by the other side", BatchText::CancelledThere},
    {TransferOutcome::TooManyErrors, 12, "too many errors", BatchText::TooManyErrors},
    {TransferOutcome::DiskFull, 13, "disk full", BatchText::DiskFull},
    {TransferOutcome::Refused, 14, "name refused", BatchText::NameRefused},
    {TransferOutcome::LinkLost, 15, "link lost", BatchText::LinkLost},
    {TransferOutcome::NoConnection, 16, "no connection", BatchText::NoConnection},
    {TransferOutcome::FileError, 17, "file error", BatchText::FileError},
    {TransferOutcome::CannotStart, 18, "cannot start", BatchText::CannotStart},
};
constexpr int kUsageStatus = 2;

const ExitStatus& status_of(TransferOutcome outcome) {
    for (const ExitStatus& s : kExitStatuses) {
        if (s.outcome == outcome) return s;
    }
    return kExitStatuses[std::size(kExitStatuses) - 1];
}

// The language of standard error: English unless a language switch was given.
int language = 1;
const char* text(BatchText id) {
    return batch_text(id, language);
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
    explicit StandardError(bool live) : live_(live && options.verbosity > Verbosity::Quiet) {}

    // The name the next lines give the current file (its path as given or as received).
    void name(const std::string& shown) { shown_ = shown; }
    void resumed(uint32_t at) { resumed_at_ = at; }

    void file_started(const ProgressView& view) override {
        resumed_at_ = 0;
        if (options.verbosity == Verbosity::Verbose)
            report("%s %s (%lu %s)\n",
                   text(view.sending ? BatchText::Sending : BatchText::Receiving), shown(view),
                   static_cast<unsigned long>(view.file_size), text(BatchText::Bytes));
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
        char resumed[64] = "";
        if (resumed_at_ > 0)
            std::snprintf(resumed, sizeof resumed, "  (%s %lu)", text(BatchText::ResumedAt),
                          static_cast<unsigned long>(resumed_at_));
        if (options.verbosity > Verbosity::Quiet)
            report("%-12s %10llu %s%s%s%s%s\n", shown(view),
                   static_cast<unsigned long long>(view.file_done), text(BatchText::Bytes), resumed,
                   skipped ? "  (" : "", skipped ? text(BatchText::KeepsItsCopy) : "",
                   skipped ? ")" : "");
        shown_.clear();
        resumed_at_ = 0;
    }
    void clear_live() {
        if (live_shown_) report("\r\x1b[K");
        live_shown_ = false;
    }

  private:
    const char* shown(const ProgressView& view) const {
        return shown_.empty() ? view.name : shown_.c_str();
    }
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
            std::snprintf(left, sizeof left, "  %s %s", time, text(BatchText::Left));
        }
        report("\r%-12s [%s] %3d%%  %s B/s%s\x1b[K", shown(view), bar, percent, rate, left);
        live_shown_ = true;
    }

    bool live_;
    bool live_shown_ = false;
    int64_t live_at_ = 0;
    std::string shown_;
    uint32_t resumed_at_ = 0;
};

// The events of a batch transfer: the progress display's, with the names the lines give each
// file, the files the receiver did not keep, and the totals of the closing line.
class BatchEvents : public ProgressDisplay {
  public:
    explicit BatchEvents(StandardError& out) : out_(out) { set_listener(&out); }

    // The names of the files of the job being sent (DOS name -> as given).
    std::unordered_map<std::string, std::string> names;
    std::string tree_directory;  // a tree's job: the directory as given
    // The files the other side did not keep: its whole-file check failed, or its copy could not
    // take the place of the old one.
    std::vector<std::string> not_kept;
    // Each file or directory not sent or not kept here, with why ("NAME: cause").
    std::vector<std::string> faults;
    int32_t files = 0;
    int64_t bytes = 0;
    int64_t first_ms = -1;  // when the first file began

    void file_named(const Transfer& t, const char* name) override {
        if (first_ms < 0) first_ms = host_millis();
        if (t.sending) {
            const auto found = names.find(name);
            if (found != names.end()) {
                last_named_ = found->second;
            } else {
                char real[kMaxRealName + 1] = {};
                last_named_ = tree_directory + "/" +
                              (dos_host_name(name, real, sizeof real) == 1 ? real : name);
            }
            out_.name(last_named_);
        } else {
            out_.name(received_name(t));
        }
        ProgressDisplay::file_named(t, name);
    }
    void kept_part(const Transfer& t, uint32_t kept) override {
        out_.resumed(kept);
        ProgressDisplay::kept_part(t, kept);
    }
    void file_fault(const Transfer& t, const std::string& name, FileFault why) override {
        // A received directory's path goes from the drive's root, a file's below the directory
        // received into.
        const std::string shown = t.sending ? last_named_
                                  : why == FileFault::DirectoryNotMade
                                      ? printable(name)
                                      : directory_shown() + printable(name);
        faults.push_back(shown + ": " +
                         text(static_cast<BatchText>(static_cast<int>(BatchText::FaultNotDosName) +
                                                     static_cast<int>(why))));
        // The trace, read beside the codes, says it where it happened.
        if (tracing()) trace_note(faults.back().c_str());
    }
    void counters(const Transfer& t, bool file_ended, uint64_t file_bytes) override {
        if (file_ended) {
            ++files;
            bytes += static_cast<int64_t>(file_bytes);
            if (!t.sending) out_.name(received_name(t));
            // The check's answer comes before the file is counted; each failure is taken once.
            if (t.sending && t.send.file_check_failed) {
                not_kept.push_back(last_named_);
                if (sending_ != nullptr) sending_->send.file_check_failed = false;
            }
        }
        ProgressDisplay::counters(t, file_ended, file_bytes);
    }
    // The send whose flag of a failed check is taken back once its file is noted.
    void watch(Transfer& t) { sending_ = &t; }

  private:
    // A name the other side sent, as it may be shown: bytes outside printable ASCII as \xNN
    // unless it is a name td would create.
    static std::string printable(const std::string& name) {
        if (valid_real_name(name)) return name;
        std::string out;
        for (const char c : name) {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 0x20 && b < 0x7F && b != '\\') {
                out += c;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", b);
                out += hex;
            }
        }
        return out;
    }

    // The received file's host path below the directory received into.
    static std::string received_name(const Transfer& t) {
        std::string shown = directory_shown();
        // The sender's own name where it gave one, else the name on this disk.
        char real[kMaxRealName + 1] = {};
        if (!t.receive.file.real_name.empty()) {
            shown += t.receive.file.real_name;
        } else {
            shown += dos_host_name(t.receive.name, real, sizeof real) == 1 ? real : t.receive.name;
        }
        return shown;
    }

    // The current directory's host path below the directory received into, with a '/' after
    // each name (empty at the root).
    static std::string directory_shown() {
        std::string shown;
        const std::string dir = current_path;
        for (size_t i = 3; i <= dir.size(); ++i) {
            if (i < dir.size() && dir[i] != '\\') continue;
            if (i == 3) continue;
            char real[kMaxRealName + 1] = {};
            const std::string prefix = dir.substr(0, i);
            const size_t cut = prefix.rfind('\\');
            shown += (dos_host_name(prefix.c_str(), real, sizeof real) == 1)
                         ? std::string(real)
                         : prefix.substr(cut + 1);
            shown += '/';
        }
        return shown;
    }

    StandardError& out_;
    Transfer* sending_ = nullptr;
    std::string last_named_;
};

// ---- The send ----

// One send_file_list: the named files of a directory, in the order given, or (whole) every file
// of a directory of a tree, sent after its directory record as the tree send does.
struct Job {
    std::string directory;  // a DOS path, "D:\" or "D:\SUB\DEEP"
    bool whole = false;
    std::vector<std::string> names;  // the DOS names of the files named, in the order given
    std::vector<std::string> shown;  // each as given on the command line
    std::string shown_directory;     // whole: the directory as given, its subdirectories below
};

struct Plan {
    std::vector<Job> jobs;  // in the order of the command line
    int32_t files = 0;
    int64_t bytes = 0;
    // Directories too deep to become current_path, as given (their trees are left out).
    std::vector<std::string> left_out;
};

// The directory the file list holds, and its files by name.
std::string scanned;
std::unordered_map<std::string, FileEntry*> by_name;

bool enter(const std::string& directory) {
    if (directory.size() > static_cast<size_t>(kMaxPathLength)) return false;
    std::snprintf(current_path, sizeof current_path, "%s", directory.c_str());
    // File names in the list are opened on the current drive, as the drive prompt makes it.
    dos_select_drive(directory[0] - 'A');
    scan_directory();
    scanned = directory;
    by_name.clear();
    return true;
}

// The file `name` of `directory`, the directory read once for all the names of it given.
FileEntry* listed(const std::string& directory, const std::string& name) {
    if (scanned != directory) enter(directory);
    if (by_name.empty()) {
        for (FileEntry* e = file_list.head; e != nullptr; e = e->next) {
            if (!is_directory(*e)) by_name.emplace(e->name, e);
        }
    }
    const auto found = by_name.find(name);
    return found == by_name.end() ? nullptr : found->second;
}

// The host name of an entry of the directory scanned, or its DOS name.
std::string host_name_of(const FileEntry& e) {
    char real[kMaxRealName + 1] = {};
    if (dos_host_name(e.name, real, sizeof real) == 1 && real[0] != 0) return real;
    return e.name;
}

// The directory and its tree, in the tree's order: each directory before the ones below it.
void plan_tree(Transfer& t, const std::string& directory, const std::string& shown, Plan& plan) {
    if (!enter(directory)) {
        plan.left_out.push_back(shown);
        return;
    }
    Job job;
    job.directory = directory;
    job.whole = true;
    job.shown_directory = shown;
    plan.jobs.push_back(job);
    t.send.directory_mode = true;
    std::vector<std::pair<std::string, std::string>> below;
    for (FileEntry* e = file_list.head; e != nullptr; e = e->next) {
        if (is_directory(*e)) {
            if (!is_dot_entry(*e))
                below.emplace_back(directory + "\\" + e->name, shown + "/" + host_name_of(*e));
        } else if (chosen_for_send(t, *e)) {
            ++plan.files;
            plan.bytes += e->size;
        }
    }
    t.send.directory_mode = false;
    for (const auto& [sub, sub_shown] : below)
        plan_tree(t, sub, sub_shown, plan);
}

bool plan_send(Transfer& t, int count, const char* const* files, Plan& plan) {
    if (count == 0) {
        report("td: %s\n", text(BatchText::NeedFiles));
        return false;
    }
    for (int i = 0; i < count; ++i) {
        char path[96];
        if (dos_path_of_host(files[i], path, sizeof path) != 0) {
            report("td: %s: %s\n", files[i], text(BatchText::NoSuchFile));
            return false;
        }
        std::string shown = files[i];
        while (shown.size() > 1 && shown.back() == '/')
            shown.pop_back();
        const int attributes = dos_get_attributes(path);
        if (attributes >= 0 && (attributes & kAttrDirectory) != 0) {
            plan_tree(t, path, shown, plan);
            continue;
        }
        const std::string directory(path, 3);  // "D:\"
        const std::string name = path + 3;
        const FileEntry* entry = listed(directory, name);
        if (entry == nullptr) {
            report("td: %s: %s\n", files[i], text(BatchText::NotSent));
            return false;
        }
        // Files of one directory named one after the other go in one list.
        if (plan.jobs.empty() || plan.jobs.back().whole || plan.jobs.back().directory != directory)
            plan.jobs.push_back({directory, false, {}, {}, {}});
        plan.jobs.back().names.push_back(name);
        plan.jobs.back().shown.push_back(shown);
        ++plan.files;
        plan.bytes += entry->size;
    }
    return true;
}

// The file list of a job, marked for the send: the files named first, in their order.
void prepare(Transfer& t, const Job& job) {
    enter(job.directory);
    t.send.directory_mode = job.whole;
    if (job.whole) return;
    std::vector<FileEntry*> order;
    for (FileEntry* e = file_list.head; e != nullptr; e = e->next) {
        e->mark = 0;
        if (!is_directory(*e)) by_name.emplace(e->name, e);
    }
    for (const std::string& name : job.names) {
        const auto found = by_name.find(name);
        if (found == by_name.end() || found->second->mark != 0) continue;
        found->second->mark = 1;
        order.push_back(found->second);
    }
    for (FileEntry* e = file_list.head; e != nullptr; e = e->next) {
        if (e->mark == 0) order.push_back(e);
    }
    FileEntry* previous = nullptr;
    for (FileEntry* e : order) {
        e->prev = previous;
        if (previous != nullptr) previous->next = e;
        previous = e;
    }
    file_list.head = order.empty() ? nullptr : order.front();
    file_list.tail = previous;
    if (previous != nullptr) previous->next = nullptr;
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

TransferOutcome send_jobs(Transfer& t, BatchEvents& events, const Plan& plan) {
    const bool record_for_plain = t.send.send_directory_name;
    bool tree_sent = false;
    for (const Job& job : plan.jobs) {
        prepare(t, job);
        events.names.clear();
        for (size_t i = 0; i < job.names.size(); ++i)
            events.names.emplace(job.names[i], job.shown[i]);
        events.tree_directory = job.shown_directory;
        // Named files after a tree go back to the directory received into: its record first.
        t.send.send_directory_name = job.whole || record_for_plain || tree_sent;
        tree_sent = tree_sent || job.whole;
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
                if (link_failed) return TransferOutcome::LinkLost;
                events.faults.push_back(
                    (!job.shown_directory.empty() ? job.shown_directory : job.directory) + ": " +
                    text(BatchText::DirectoryRefused));
                return TransferOutcome::Refused;
            case ListEnd::NoBlockSize:
                return link_failed ? TransferOutcome::LinkLost : TransferOutcome::CannotStart;
            case ListEnd::FileFailed:
                return t.outcome;  // as send_one_file noted it
        }
    }
    send_code_whole(ControlCode::EndOfTransfer);
    const bool failed = !plan.left_out.empty() || !events.not_kept.empty();
    show_error(!plan.left_out.empty() ? PathTooLong : failed ? TransferFailed : TransferCompleted);
    return failed ? TransferOutcome::FileError : TransferOutcome::Completed;
}

// Each file or directory not sent or not kept here, and why, on standard error.
void tell_faults(const BatchEvents& events) {
    for (const std::string& line : events.faults)
        report("td: %s\n", line.c_str());
}

// What the sender leaves out or the receiver did not keep, on standard error.
void tell_missing(const Plan& plan, const BatchEvents& events) {
    for (const std::string& directory : plan.left_out)
        report("td: %s: %s\n", directory.c_str(), text(BatchText::LeftOut));
    for (const std::string& name : events.not_kept)
        report("td: %s: %s\n", name.c_str(), text(BatchText::NotKept));
    tell_faults(events);
}

TransferOutcome batch_send(BatchEvents& events, int count, const char* const* files) {
    Transfer t(true);
    t.events = &events;
    events.watch(t);
    Plan plan;
    if (!plan_send(t, count, files, plan)) return TransferOutcome::None;
    begin_send(t);
    t.send.files_left = plan.files;
    t.send.total = plan.bytes;
    if (!link_port_installed()) {
        report("td: %s\n", text(BatchText::PortNotAvailable));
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
        outcome = send_jobs(t, events, plan);
    }
    tell_missing(plan, events);
    t.events->elapsed(t);
    t.note(outcome);
    close_send(t);
    return outcome;
}

// ---- The receive ----

TransferOutcome batch_receive(BatchEvents& events) {
    if (!options.receive_directory.empty()) {
        const char letter = dos_drive_for_host_directory(options.receive_directory.c_str());
        if (letter == 0) {
            report("td: %s: %s\n", options.receive_directory.c_str(),
                   text(BatchText::NotReceiveDirectory));
            return TransferOutcome::None;
        }
        dos_select_drive(letter - 'A');
        std::snprintf(current_path, sizeof current_path, "%c:\\", letter);
        dos_change_directory(current_path);
    }
    if (!link_port_installed()) {
        report("td: %s\n", text(BatchText::PortNotAvailable));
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
    tell_faults(events);
    TransferOutcome outcome = t.outcome;
    // Nothing came by --wait, not even the call (a sender that called and stopped has lost the
    // link).
    if (outcome == TransferOutcome::LinkLost && !link_was_heard() && !link_was_called())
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
    if (batch_settings_option(arg, refused)) return true;
    if (refused != nullptr && *refused) return false;
    if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "--verbose") == 0) {
        options.verbosity = arg[2] == 'q' ? Verbosity::Quiet : Verbosity::Verbose;
        return true;
    }
    if (std::strncmp(arg, "--wait=", 7) == 0) {
        if (take_seconds(arg + 7, options.wait_ms)) return true;
        std::fprintf(stderr, "td: --wait needs a number of seconds: %s\n", arg);
        if (refused != nullptr) *refused = true;
        return false;
    }
    return false;
}

namespace {

// "on" or "off" after the option's '=': 1, 0, or -1 for anything else.
int on_off(const char* text) {
    if (std::strcmp(text, "on") == 0) return 1;
    if (std::strcmp(text, "off") == 0) return 0;
    return -1;
}

// The relations of --date, in the order of the settings' date_relation.
constexpr const char* kRelations[6] = {"after", "before", "from", "until", "not", "on"};

bool take_date(const char* text) {
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) return false;
    const std::string relation(text, colon);
    int index = -1;
    for (int i = 0; i < 6; ++i) {
        if (relation == kRelations[i]) index = i;
    }
    if (index < 0) return false;
    // MM-DD-YYYY as the date prompt takes it, or YYYY-MM-DD.
    std::string date = colon + 1;
    if (date.size() == 10 && date[4] == '-' && date[7] == '-')
        date = date.substr(5, 2) + "-" + date.substr(8, 2) + "-" + date.substr(0, 4);
    if (date.size() != 10 || date[2] != '-' || date[5] != '-') return false;
    for (size_t i = 0; i < date.size(); ++i) {
        if (i != 2 && i != 5 && (date[i] < '0' || date[i] > '9')) return false;
    }
    int month = 0, day = 0, year = 0;
    if (check_filter_date(date.c_str(), &month, &day, &year) != 0) return false;
    options.date_relation = index;
    options.date_month = month;
    options.date_day = day;
    options.date_year = year;
    return true;
}

bool take_wildcard(const char* text) {
    const size_t length = std::strlen(text);
    if (length == 0 || length >= kPatternBytes) return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c == '/' || c == '\\') return false;
        options.wildcard[i] = static_cast<char>(std::toupper(c));
    }
    options.wildcard[length] = 0;
    options.wildcard_given = true;
    return true;
}

// The settings options: the option's name, where its value goes, and how it is read.
struct SettingOption {
    const char* name;  // with its '='
    int* value;
    const char* values;  // told when the value is wrong
};

}  // namespace

bool batch_settings_option(const char* arg, bool* refused) {
    const auto refuse = [&](const char* values) {
        std::fprintf(stderr, "td: %s: the value is one of %s\n", arg, values);
        if (refused != nullptr) *refused = true;
        return false;
    };
    if (std::strcmp(arg, "--no-saved-settings") == 0) {
        options.ignore_saved = true;
        return true;
    }
    if (std::strncmp(arg, "--duplicates=", 13) == 0) {
        const char* v = arg + 13;
        options.duplicates = std::strcmp(v, "skip") == 0      ? 1
                             : std::strcmp(v, "replace") == 0 ? 0
                                                              : -1;
        return options.duplicates >= 0 || refuse("skip, replace");
    }
    if (std::strncmp(arg, "--wildcard=", 11) == 0)
        return take_wildcard(arg + 11) ||
               refuse("a DOS name pattern of up to 12 characters (*.TXT)");
    if (std::strncmp(arg, "--date=", 7) == 0)
        return take_date(arg + 7) ||
               refuse(
                   "RELATION:MM-DD-YYYY or RELATION:YYYY-MM-DD, RELATION after, before, "
                   "from, until, not or on");
    const SettingOption switches[] = {
        {"--same-name-dir=", &options.same_name_directory, "on, off"},
        {"--modified-only=", &options.modified_only, "on, off"},
        {"--update-archive=", &options.update_archive, "on, off"},
        {"--hidden=", &options.hidden, "on, off"},
    };
    for (const SettingOption& o : switches) {
        const size_t n = std::strlen(o.name);
        if (std::strncmp(arg, o.name, n) != 0) continue;
        *o.value = on_off(arg + n);
        return *o.value >= 0 || refuse(o.values);
    }
    return false;
}

bool batch_ignores_saved_settings() {
    return options.ignore_saved;
}

void apply_batch_settings() {
    if (options.duplicates >= 0)
        settings.skip_duplicates = static_cast<int16_t>(options.duplicates);
    if (options.same_name_directory >= 0) {
        settings.same_name_directory = static_cast<int16_t>(options.same_name_directory);
        settings.send_options_on = 1;
    }
    if (options.update_archive >= 0) {
        settings.reset_archive = static_cast<int16_t>(options.update_archive);
        settings.send_options_on = 1;
    }
    if (options.modified_only >= 0) {
        settings.modified_only = static_cast<int16_t>(options.modified_only);
        settings.send_options_on = 1;
    }
    if (options.hidden >= 0) {
        settings.hidden_mask = options.hidden != 0 ? kHiddenOn : kHiddenOff;
        settings.send_options_on = 1;
    }
    if (options.wildcard_given) {
        std::memset(settings.wildcard_pattern, 0, sizeof settings.wildcard_pattern);
        std::memcpy(settings.wildcard_pattern, options.wildcard, std::strlen(options.wildcard));
        settings.send_options_on = 1;
    }
    if (options.date_relation >= 0) {
        settings.date_relation = static_cast<int16_t>(options.date_relation);
        settings.filter_month = static_cast<int16_t>(options.date_month);
        settings.filter_day = static_cast<int16_t>(options.date_day);
        settings.filter_year = static_cast<int16_t>(options.date_year);
        settings.send_options_on = 1;
    }
}

void set_batch_language(int display_language) {
    language = display_language;
}

bool batch_requested() {
    return options.mode != Mode::None;
}

void reset_batch_options() {
    options = BatchOptions{};
}

int run_batch(int count, const char* const* args) {
    int first_file = 0;
    while (first_file < count && args[first_file][0] == '-')
        ++first_file;
    if (options.mode == Mode::Receive && first_file < count) {
        report("td: %s: %s\n", text(BatchText::ReceiveTakesNoFiles), args[first_file]);
        ports_stop();
        return kUsageStatus;
    }
    StandardError standard_error(batch_stderr_is_terminal());
    BatchEvents display(standard_error);
    open_link();
    const TransferOutcome outcome = options.mode == Mode::Send
                                        ? batch_send(display, count - first_file, args + first_file)
                                        : batch_receive(display);
    standard_error.clear_live();
    const int64_t ended_ms = host_millis();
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
    if (options.verbosity > Verbosity::Quiet || status.status != 0) {
        // The files and bytes moved, the time from the first file's start and the rate (once
        // a file has begun).
        const int64_t ms = ended_ms - display.first_ms;
        const int64_t rate = ms > 0 ? display.bytes * 1000 / ms : display.bytes;
        if (display.first_ms >= 0)
            report("td: %ld %s, %lld %s %s %lld%c%01lld s, %lld %s\n",
                   static_cast<long>(display.files), text(BatchText::Files),
                   static_cast<long long>(display.bytes), text(BatchText::Bytes),
                   text(BatchText::In), static_cast<long long>(ms / 1000),
                   batch_decimal_point(language), static_cast<long long>(ms % 1000 / 100),
                   static_cast<long long>(rate), text(BatchText::BytesPerSecond));
        report("td: %s\n", text(status.said));
    }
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
