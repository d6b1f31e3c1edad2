// Two td machines for transfer tests: this process and a forked peer, each with its own drive C:
// (a temporary directory), its own end of a private virtual cable, its own settings and screen.
// The send and receive loops are called directly; keys come from a small test keyboard.
//
// The forked pair runs in real time over the cable's drivers: it is for the few tests that prove
// the wiring of a cable. A protocol case between two tds runs in this process with the twin td
// (twin.h) on line time; against a scripted peer, with solo.h.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "files/file_list.h"
#include "link/ports.h"
#include "pc/bios_ports.h"
#include "pc/block_codec.h"
#include "pc/cable.h"
#include "pc/digest.h"
#include "pc/free_memory.h"
#include "pc/host.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "pc/video_memory.h"
#include "screen/video.h"
#include "state/current_path.h"
#include "state/settings.h"
#include "transfer/extension.h"
#include "transfer/link_control.h"
#include "frontend/progress.h"
#include "transfer/receive.h"
#include "transfer/test_transfer.h"

namespace td::xfer {

namespace fs = std::filesystem;

// For a test of compressed blocks: a td built without libzstd never compresses.
#define TD_SKIP_WITHOUT_CODEC() \
    if (!block_codec_available()) GTEST_SKIP() << "built without libzstd"

// For a test of kept parts: a td built without libcrypto keeps no part of a cut file.
#define TD_SKIP_WITHOUT_DIGEST() \
    if (!digest_available()) GTEST_SKIP() << "built without libcrypto: no resume"

// Which cable the two machines use.
enum class Link { Serial, Ibm, Quadram };

inline const char* link_name(Link link) {
    return link == Link::Serial ? "Serial" : link == Link::Ibm ? "Ibm" : "Quadram";
}

// One machine's set-up.
struct Machine {
    std::string drive;                 // host directory of drive C:
    int64_t free_memory = 4096 + 512;  // F: 4,608 bytes give blocks of 4,096; -1: the host's
    double bit_error_rate = 0;         // on the bytes this machine receives
    bool plain = false;                // --plain: neither offers nor answers the extension
    bool codec = true;                 // false: as a td built without block compression
    bool context = true;               // false: as a td that compresses each block alone
    bool sizes = true;                 // false: as a td whose blocks keep their size in a file
    bool stream = true;                // false: as a td whose line cannot stream blocks
    bool unthrottled = true;           // false: serial bytes take their bit times at the divisor
    int16_t baud_divisor = 1;          // the serial speed the link is brought up at
    int confirm_key = 13;              // the key typed whenever the program waits for one
    uint32_t error_seed = 0;
    // Esc is typed (at most every 20 ms) whenever this returns true; unset: never, except that a
    // peer types Esc once it has been released by the other side.
    std::function<bool()> esc_when;
    // A peer released by the other side types one Esc only.
    bool one_esc = false;
};

// The serial cable moves a few hundred bytes a second, even unthrottled: its tests use the
// smallest block and small files.
inline uint16_t test_block(Link link) {
    return link == Link::Serial ? 1024 : 4096;
}

inline Machine on_drive(const std::string& drive, Link link) {
    Machine m;
    m.drive = drive;
    m.free_memory = test_block(link) + 512;
    return m;
}

// A temporary directory, removed with its contents at the end of the test.
class TempDir {
  public:
    explicit TempDir(const char* what) {
        std::string pattern = (fs::temp_directory_path() / (std::string("td-") + what + "-XXXXXX"));
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& e : fs::recursive_directory_iterator(path_, ignored)) {
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// ---- The test keyboard: Enter (or the machine's confirm_key) for every key the program waits
// for, Esc on demand. ----

inline std::function<bool()> esc_condition;
inline int64_t last_esc_ms = 0;
inline int confirm_key = 13;

inline void test_poll() {
    const int64_t now = host_millis();
    if (!esc_condition || now - last_esc_ms < 20 || !esc_condition()) return;
    last_esc_ms = now;
    kbd_type(27);
}

// A condition that holds once, the first time `when` does: one Esc.
inline std::function<bool()> once(std::function<bool()> when) {
    return [when, done = false]() mutable {
        if (done || !when()) return false;
        done = true;
        return true;
    };
}

inline void test_wait(int) {
    kbd_type(static_cast<uint8_t>(confirm_key));
}

// The host types keys when polled and on its ticks (also those inside a driver's wait).
inline const HostInput kTestKeyboard = {test_poll, test_wait, test_poll, nullptr};

// ---- Bringing one machine up. ----

inline void bring_up(Link link, const Machine& m, const std::string& com, const std::string& lpt) {
    new_transfer(true).agreement.refuse();  // a scripted side offers nothing unless told
    reset_settings();
    reset_screen();
    video_hw_reset(false);
    video_init();
    kbd_reset();
    esc_condition = m.esc_when;
    last_esc_ms = 0;
    confirm_key = m.confirm_key;
    set_host_input(&kTestKeyboard);

    dos_reset();
    dos_add_drive('C', m.drive.c_str());
    dos_select_drive(2);
    std::strcpy(current_path, "C:\\");
    dos_change_directory(current_path);

    reset_bios_ports();
    reset_ports();
    reset_cable_options();
    io_reset();
    set_free_memory_override(m.free_memory);
    ports_option(("--com1=cable:" + com).c_str());
    ports_option(("--lpt1=cable:" + lpt).c_str());
    if (m.unthrottled) ports_option("--cable-unthrottled");
    cable_options.bit_error_rate = m.bit_error_rate;
    cable_options.error_seed = m.error_seed;
    td_lacks = {m.plain, !m.codec, !m.context, !m.sizes, !m.stream};
    set_link_stall_timeout_ms(2000);
    ports_start();
    settings.port_index = link == Link::Serial ? 3 : 0;
    settings.parallel_type = link == Link::Quadram ? 0 : 1;
    settings.baud_divisor = m.baud_divisor;
    link_kind = link == Link::Serial ? kSerialLink : kParallelLink;
    open_link();
}

// Row `row` (1-25) of the screen, trailing blanks removed.
inline std::string screen_row(int row) {
    std::string text;
    for (int col = 0; col < kScreenCols; ++col) {
        text += static_cast<char>(video_hw.memory[((row - 1) * kScreenCols + col) * 2]);
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The error line's message without its "!".
inline std::string message() {
    std::string text = screen_row(25);
    if (text.size() >= 4) text = text.substr(4);
    if (!text.empty() && text.back() == '!') text.pop_back();
    return text;
}

// What a machine reports when it is done.
struct Report {
    std::string message;  // row 25
    int result = -1;      // the body's own result
    int32_t files_received = 0;
    int64_t bytes_received = 0;
};

// ---- The pair: a forked peer and this process. ----

class Pair {
  public:
    // Forks the peer, which brings `theirs` up; then brings `mine` up here, and only then lets the
    // peer run `body`, so nothing it sends meets this side's bring-up (which drains the line).
    Pair(Link link, const Machine& mine, const Machine& theirs, const std::function<int()>& body) {
        static int counter = 0;
        const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
        com_ = "td-xfer-" + tag + "-com";
        lpt_ = "td-xfer-" + tag + "-lpt";
        const std::string& com = com_;
        const std::string& lpt = lpt_;
        int report_pipe[2];
        int release_pipe[2];
        int go_pipe[2];
        if (pipe(report_pipe) != 0 || pipe(release_pipe) != 0 || pipe(go_pipe) != 0) return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(report_pipe[0]);
            close(release_pipe[1]);
            close(go_pipe[1]);
            const int release = release_pipe[0];
            Machine m = theirs;
            if (!m.esc_when) m.esc_when = [release] { return released(release); };
            if (m.one_esc) m.esc_when = once(m.esc_when);
            bring_up(link, m, com, lpt);
            if (write(report_pipe[1], "R", 1) != 1) _exit(2);
            char go = 0;
            if (read(go_pipe[0], &go, 1) != 1) _exit(2);
            close(go_pipe[0]);
            Report r;
            r.result = body();
            r.message = message();
            char text[200];
            const int n = std::snprintf(text, sizeof text, "%d\n%d\n%lld\n%s", r.result,
                                        static_cast<int>(last_transfer().receive.files),
                                        static_cast<long long>(last_transfer().receive.bytes),
                                        r.message.c_str());
            if (write(report_pipe[1], text, static_cast<size_t>(n)) != n) _exit(2);
            close(report_pipe[1]);
            while (!released(release))
                host_sleep_us(1000);
            ports_stop();
            _exit(0);
        }
        close(report_pipe[1]);
        close(release_pipe[0]);
        close(go_pipe[0]);
        report_fd_ = report_pipe[0];
        release_fd_ = release_pipe[1];
        bring_up(link, mine, com, lpt);
        // The peer's port is idle before this side says anything on the cable.
        char ready = 0;
        pollfd p{report_fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1 || read(report_fd_, &ready, 1) != 1) kill_peer();
        if (write(go_pipe[1], "G", 1) != 1) kill_peer();
        close(go_pipe[1]);
    }
    ~Pair() {
        join();
        ports_stop();
        set_host_input(nullptr);
        esc_condition = nullptr;
        for (const std::string* name : {&com_, &lpt_}) {
            char path[512];
            cable_path(name->c_str(), path, sizeof path);
            std::remove(path);
        }
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    // Releases the peer (its keyboard types Esc from now on) and waits for its report (60 s, or
    // `timeout_ms`; then the peer is killed and the report stays empty).
    Report join(int64_t timeout_ms = 60000) {
        if (pid_ <= 0) return peer_;
        close(release_fd_);
        std::string text;
        const int64_t end = host_millis() + timeout_ms;
        for (;;) {
            pollfd p{report_fd_, POLLIN, 100};
            if (poll(&p, 1, 100) == 1) {
                char buffer[256];
                const ssize_t n = read(report_fd_, buffer, sizeof buffer);
                if (n <= 0) break;
                text.append(buffer, static_cast<size_t>(n));
            } else if (host_millis() > end) {
                kill(pid_, SIGKILL);
                break;
            }
        }
        close(report_fd_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        int result = -1;
        int files = 0;
        long long bytes = 0;
        int consumed = 0;
        if (std::sscanf(text.c_str(), "%d\n%d\n%lld\n%n", &result, &files, &bytes, &consumed) >=
            3) {
            peer_.result = result;
            peer_.files_received = files;
            peer_.bytes_received = bytes;
            peer_.message = text.substr(static_cast<size_t>(consumed));
        }
        return peer_;
    }

    // Ends the peer at once, as a machine that is switched off.
    void kill_peer() {
        if (pid_ > 0) kill(pid_, SIGKILL);
    }

    static bool released(int fd) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

  private:
    std::string com_;
    std::string lpt_;
    pid_t pid_ = -1;
    int report_fd_ = -1;
    int release_fd_ = -1;
    Report peer_;
};

// ---- Files. ----

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// Lines of words: text that compresses well.
inline std::vector<uint8_t> text_bytes(size_t n, uint32_t seed) {
    static const char* const kWords[] = {"cable", "the",  "file", "block",  "of",
                                         "and",   "DOS",  "to",   "serial", "directory",
                                         "a",     "sent", "is",   "line",   "parallel"};
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes;
    while (bytes.size() < n) {
        const std::string word = kWords[random() % std::size(kWords)];
        bytes.insert(bytes.end(), word.begin(), word.end());
        bytes.push_back(random() % 9 == 0 ? '\n' : ' ');
    }
    bytes.resize(n);
    return bytes;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A scripted td sender's start: the call and the block size (the other side's answer), with
// the extension open to be offered by the first record; false when the block size failed.
inline bool call_as_td_sender() {
    Transfer& t = new_send();
    work_out_block_sizes(t);
    send_code(ControlCode::Wake);
    return negotiate_block_size(t);
}

// The entry of a marked file of `size` bytes with the archive bit, for a scripted header.
inline FileEntry marked_entry(const char* name, size_t size) {
    FileEntry entry{};
    entry.attribute = kAttrArchive;
    entry.size = static_cast<uint32_t>(size);
    std::strncpy(entry.name, name, sizeof entry.name - 1);
    entry.mark = 1;
    return entry;
}

// Writes `files` files of `size` random bytes into `dir`, named F0000000.BIN on (the bytes of each
// from its number); their names.
inline std::vector<std::string> write_numbered_files(const TempDir& dir, int files, size_t size) {
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
        char name[13];
        std::snprintf(name, sizeof name, "F%07d.BIN", i);
        write_file(dir / name, random_bytes(size, static_cast<uint32_t>(i + 1)));
        names.push_back(name);
    }
    return names;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Entries of the file list built by the test (the list is read here, not by the directory scan,
// so these tests stand on the DOS layer alone).
inline std::vector<FileEntry*> listed_entries;

inline void clear_listed() {
    if (listed_entries.empty()) {
        // The list is the program's own (a receive in this process ends with a scan of its
        // directory): it goes as the program frees it.
        free_file_list();
        return;
    }
    for (FileEntry* e : listed_entries)
        delete e;
    listed_entries.clear();
    file_list.head = file_list.tail = file_list.cursor = nullptr;
    file_list.entry_count = file_list.file_count = 0;
}

// Reads the DOS current directory (hidden and system files too) into the file list and marks the
// files named; returns the number marked.
inline int32_t list_and_mark(const std::vector<std::string>& marked) {
    clear_listed();
    uint8_t dta[kDtaSize];
    dos_set_dta(dta);
    std::string pattern = current_path;
    if (pattern.back() != '\\') pattern += '\\';
    pattern += "????????.???";
    int32_t count = 0;
    for (int found = dos_find_first(pattern.c_str(), 0x16); found == 1; found = dos_find_next()) {
        auto* e = new FileEntry{};
        std::memcpy(e, dta + kFindDataOffset, kFindDataSize);
        e->mark = 0;
        for (const std::string& name : marked) {
            if (name == e->name) e->mark = 1;
        }
        count += e->mark;
        e->prev = file_list.tail;
        if (file_list.tail != nullptr) file_list.tail->next = e;
        if (file_list.head == nullptr) file_list.head = e;
        file_list.tail = e;
        ++file_list.entry_count;
        if (!is_directory(*e)) ++file_list.file_count;
        listed_entries.push_back(e);
    }
    return count;
}

// Sets a file's date and time through DOS.
inline void stamp(const char* dos_path, uint16_t time, uint16_t date) {
    const int h = dos_open(dos_path, kOpenReadWrite);
    dos_set_file_date_time(h, time, date);
    dos_close(h);
}

// A file's date and time through DOS.
inline std::pair<uint16_t, uint16_t> stamp_of(const char* dos_path) {
    uint16_t time = 0;
    uint16_t date = 0;
    const int h = dos_open(dos_path, kOpenRead);
    dos_get_file_date_time(h, &time, &date);
    dos_close(h);
    return {time, date};
}

// A receiving drive with a directory beside it that must stay as it is, and symbolic links from
// the drive into it: a file link and a directory link, named as the test spells them.
struct Trap {
    TempDir drive{"in"};
    TempDir outside{"outside"};
    explicit Trap(const char* file_link = "LINK.TXT", const char* directory_link = "OUT") {
        write_file(outside / "VICTIM.TXT", {'k', 'e', 'e', 'p'});
        fs::create_symlink(outside / "VICTIM.TXT", drive / file_link);
        fs::create_symlink(outside.path(), drive / directory_link);
    }
};

}  // namespace td::xfer
