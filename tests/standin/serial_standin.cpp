#include "standin/serial_standin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace td::test {

namespace {

namespace fs = std::filesystem;

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int baud_of(speed_t s) {
    switch (s) {
        case B115200: return 115200;
        case B57600: return 57600;
        case B38400: return 38400;
        case B19200: return 19200;
        case B9600: return 9600;
        case B4800: return 4800;
        case B2400: return 2400;
        case B1200: return 1200;
        default: return 9600;
    }
}

struct InFlight {
    uint8_t byte;
    int64_t arrives_ns;  // its stop bit is in
};

// A byte of an end's output queue, with its number (serial_record.h).
struct Queued {
    uint8_t byte;
    uint32_t number;
};

// Under hardware flow control a UART sends what its transmit FIFO holds whatever CTS does since:
// the kernel refills the FIFO only while CTS is up.
constexpr int64_t kTransmitFifo = 16;
// An FTDI adapter sends what it has received to the host once a packet's worth is in (64 bytes,
// two of them its status), or at its latency timer.
constexpr size_t kUsbPacket = 62;
// How often a queue that the other side's flow control stops is looked at again.
constexpr int64_t kFlowLookNs = 1000000;

}  // namespace

struct SerialStandin::State {
    StandinOptions options;
    std::string directory;
    std::string record_path;
    standin::Record* record = nullptr;
    int master[2] = {-1, -1};
    std::string name[2];  // ttyS0 or ttyUSB0
    // Per direction (from end i): the transmitter free again at, what is on the wire, and what
    // the receiving end's FIFO holds.
    int64_t transmit_free_ns[2] = {0, 0};
    std::deque<InFlight> wire[2];
    std::deque<uint8_t> fifo[2];  // of the receiving end of direction i
    int64_t last_arrival_ns[2] = {0, 0};
    std::atomic<uint64_t> moved[2] = {0, 0};
    // Per end: what its td wrote that its transmitter has not taken (its output queue: the
    // transmitter takes it at once unless the end's CRTSCTS holds it), how many bytes were read
    // from its master since the last plug, what came for it while its terminal was full (its
    // flow control then holds the other side), whether its termios has CRTSCTS, its character
    // time, the bytes it sent with CRTSCTS, and the test's orders: which of them is lost on the
    // line and after how many its stream stops (0: none).
    std::deque<Queued> queue[2];
    uint32_t read_count[2] = {0, 0};
    std::deque<uint8_t> backlog[2];
    // Read at most once a step, when needed (each a system call): whether an end's termios has
    // CRTSCTS, and its character time.
    int flow_known[2] = {-1, -1};
    int64_t char_known[2] = {-1, -1};
    bool flow(int end) {
        if (flow_known[end] < 0) flow_known[end] = crtscts(end) ? 1 : 0;
        return flow_known[end] == 1;
    }
    int64_t char_time(int end) {
        if (char_known[end] < 0) char_known[end] = char_ns(end);
        return char_known[end];
    }
    std::atomic<uint64_t> stream_sent[2] = {0, 0};
    uint64_t lose_at[2] = {0, 0};
    uint64_t hold_at[2] = {0, 0};
    struct Damage {
        bool armed;
        uint8_t value, replacement;
        uint64_t after;
    } damage[2] = {};
    int wake = -1;
    std::mutex mutex;
    std::condition_variable done;
    std::deque<std::function<void()>> requests;
    std::atomic<bool> stop{false};
    std::thread thread;

    std::string trig_path(int end) const {
        return directory + "/sys" + std::to_string(end) + "/class/tty/" + name[end] +
               "/rx_trig_bytes";
    }

    int trigger(int end) const {
        std::ifstream in(trig_path(end));
        int t = 1;
        if (!(in >> t) || t < 1) t = 1;
        return t;
    }

    // The trigger as the model uses it: the file read again at most every 50 ms (a read of it
    // for every byte of the handshake made the line slower).
    int trigger_now[2] = {1, 1};
    int64_t trigger_read_ns[2] = {0, 0};
    int model_trigger(int end) {
        const int64_t now = now_ns();
        if (trigger_read_ns[end] == 0 || now - trigger_read_ns[end] >= 50000000) {
            trigger_now[end] = trigger(end);
            trigger_read_ns[end] = now;
        }
        return trigger_now[end];
    }

    bool open_pair(int end) {
        const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) return false;
        // Raw from the start: nothing a td writes before its own set-up echoes back.
        termios tio{};
        tcgetattr(m, &tio);
        cfmakeraw(&tio);
        cfsetispeed(&tio, B9600);
        cfsetospeed(&tio, B9600);
        tcsetattr(m, TCSANOW, &tio);
        fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
        master[end] = m;
        standin::EndRecord& e = record->end[end];
        queue[end].clear();
        backlog[end].clear();
        read_count[end] = 0;
        e.written.store(0);
        e.left.store(0);
        e.flushed_to.store(0);
        std::snprintf(e.slave, sizeof e.slave, "%s", ptsname(m));
        e.generation.fetch_add(1);
        e.plugged.store(1);
        return true;
    }

    void close_pair(int end) {
        standin::EndRecord& e = record->end[end];
        e.plugged.store(0);
        e.slave[0] = '\0';
        e.generation.fetch_add(1);
        // The adapter is gone: its lines read low at the other end.
        if (e.outputs.exchange(0) != 0) {
            standin::EndRecord& other = record->end[1 - end];
            other.icount_cts.fetch_add(1);
            other.icount_dsr.fetch_add(1);
            other.seen.fetch_add(1);
            syscall_wake(other.seen);
        }
        e.seen.fetch_add(1);
        syscall_wake(e.seen);
        if (master[end] >= 0) close(master[end]);
        master[end] = -1;
        wire[end].clear();
        queue[end].clear();
        backlog[end].clear();
        fifo[1 - end].clear();
        fifo[end].clear();
        wire[1 - end].clear();
    }

    static void syscall_wake(std::atomic<uint32_t>& word);

    int64_t char_ns(int from) const {
        if (options.model == SerialModel::Instant || master[from] < 0) return 0;
        termios tio{};
        tcgetattr(master[from], &tio);
        return 10LL * 1000000000 / baud_of(cfgetospeed(&tio));
    }

    bool crtscts(int end) const {
        if (master[end] < 0) return false;
        termios tio{};
        return tcgetattr(master[end], &tio) == 0 && (tio.c_cflag & CRTSCTS) != 0;
    }

    // Hands bytes to the terminal of `to`. What it cannot take is lost, as in an overrun, unless
    // the end has CRTSCTS: then it waits, and the end's RTS is down meanwhile (throttled).
    void deliver(int to, const uint8_t* bytes, size_t n) {
        if (master[to] < 0 || n == 0) return;
        size_t at = 0;
        if (backlog[to].empty()) {
            while (at < n) {
                const ssize_t w = write(master[to], bytes + at, n - at);
                if (w <= 0) break;
                at += static_cast<size_t>(w);
            }
            moved[1 - to].fetch_add(at);
        }
        if (at < n && flow(to)) backlog[to].insert(backlog[to].end(), bytes + at, bytes + n);
    }

    // What waited for a full terminal, as far as it takes it now.
    bool push_backlog(int to) {
        std::deque<uint8_t>& b = backlog[to];
        if (b.empty() || master[to] < 0) return false;
        const std::vector<uint8_t> bytes(b.begin(), b.end());
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t w = write(master[to], bytes.data() + at, bytes.size() - at);
            if (w <= 0) break;
            at += static_cast<size_t>(w);
        }
        moved[1 - to].fetch_add(at);
        b.erase(b.begin(), b.begin() + static_cast<long>(at));
        if (!flow(to)) b.clear();
        return !b.empty();
    }

    void put_on_wire(int from, uint8_t byte) {
        const int64_t start = std::max(now_ns(), transmit_free_ns[from]);
        transmit_free_ns[from] = start + char_time(from);
        wire[from].push_back(InFlight{byte, start + char_time(from)});
    }

    // Whether end `from`'s flow control lets its transmitter take the next byte: the other
    // side's RTS is up and its terminal not full, and the test holds nothing.
    bool may_send(int from) const {
        const int to = 1 - from;
        if (master[to] < 0 || !backlog[to].empty()) return false;
        if (hold_at[from] != 0 && stream_sent[from].load() >= hold_at[from]) return false;
        return (record->end[to].outputs.load() & TIOCM_RTS) != 0;
    }

    // Takes what end `from`'s td wrote into its output queue and moves to the wire what its
    // transmitter may send; returns when to look again (0: nothing waits).
    int64_t transmit(int from, int64_t now) {
        standin::EndRecord& e = record->end[from];
        std::deque<Queued>& q = queue[from];
        if (master[from] >= 0) {
            uint8_t buffer[512];
            for (;;) {
                const ssize_t n = read(master[from], buffer, sizeof buffer);
                if (n <= 0) break;
                for (ssize_t i = 0; i < n; ++i)
                    q.push_back(Queued{buffer[i], ++read_count[from]});
            }
        }
        // A TCOFLUSH dropped what was written before it.
        const uint32_t flushed = e.flushed_to.load();
        while (!q.empty() && static_cast<int32_t>(q.front().number - flushed) <= 0) {
            e.left.store(q.front().number);
            q.pop_front();
        }
        if (q.empty()) return 0;
        if (!flow(from)) {
            for (const Queued& b : q) {
                Damage& d = damage[from];
                if (d.armed && b.byte == d.value && stream_sent[from].load() >= d.after) {
                    d.armed = false;
                    put_on_wire(from, d.replacement);
                    e.left.store(b.number);
                    continue;
                }
                put_on_wire(from, b.byte);
                e.left.store(b.number);
            }
            q.clear();
            return 0;
        }
        const int64_t ch = char_time(from);
        while (!q.empty() && may_send(from) &&
               (ch == 0 || transmit_free_ns[from] < now + kTransmitFifo * ch)) {
            const uint64_t count = stream_sent[from].fetch_add(1) + 1;
            const Queued b = q.front();
            q.pop_front();
            e.left.store(b.number);
            if (count == lose_at[from]) {
                // Lost on the line: its time goes by, nothing arrives.
                transmit_free_ns[from] = std::max(now_ns(), transmit_free_ns[from]) + ch;
                continue;
            }
            put_on_wire(from, b.byte);
        }
        if (q.empty()) return 0;
        if (may_send(from) && ch > 0) return transmit_free_ns[from] - kTransmitFifo / 2 * ch;
        return now + kFlowLookNs;
    }

    // When the receive FIFO fed from `from` hands its bytes over next: once the byte that fills it
    // to the trigger level has come, or four character times after the last byte before a pause.
    int64_t next_fifo_event(int from, int trigger_level) {
        size_t size = fifo[from].size();
        int64_t last = last_arrival_ns[from];
        const int64_t timeout = 4 * char_time(from);
        for (const InFlight& f : wire[from]) {
            if (size > 0 && f.arrives_ns > last + timeout) return last + timeout;
            ++size;
            last = f.arrives_ns;
            if (static_cast<int>(size) >= trigger_level) return f.arrives_ns;
        }
        return size > 0 ? last + timeout : 0;
    }

    // Moves what is due; returns when the next thing is due (0: nothing waits).
    int64_t step() {
        int64_t next = 0;
        const auto sooner = [&next](int64_t at) {
            if (at != 0 && (next == 0 || at < next)) next = at;
        };
        for (int end = 0; end < 2; ++end) {
            flow_known[end] = -1;
            char_known[end] = -1;
        }
        for (int from = 0; from < 2; ++from) {
            const int to = 1 - from;
            if (push_backlog(to)) sooner(now_ns() + kFlowLookNs);
            sooner(transmit(from, now_ns()));
            const int64_t now = now_ns();
            std::deque<InFlight>& w = wire[from];
            switch (options.model) {
                case SerialModel::Instant: {
                    std::vector<uint8_t> out;
                    for (const InFlight& f : w)
                        out.push_back(f.byte);
                    w.clear();
                    deliver(to, out.data(), out.size());
                    break;
                }
                case SerialModel::Uart16550: {
                    // The bytes that came since the last step in their order, each hand-over at
                    // its own time (the driver takes the FIFO at its interrupt, however late this
                    // thread wakes).
                    std::deque<uint8_t>& q = fifo[from];
                    if (q.empty() && w.empty()) break;
                    const int level = model_trigger(to);
                    const int64_t timeout = 4 * char_time(from);
                    std::vector<uint8_t> out;
                    const auto hand_over = [&] {
                        out.insert(out.end(), q.begin(), q.end());
                        q.clear();
                    };
                    while (!w.empty() && w.front().arrives_ns <= now) {
                        if (!q.empty() && w.front().arrives_ns > last_arrival_ns[from] + timeout)
                            hand_over();
                        if (q.size() < 16) q.push_back(w.front().byte);
                        last_arrival_ns[from] = w.front().arrives_ns;
                        w.pop_front();
                        if (static_cast<int>(q.size()) >= level) hand_over();
                    }
                    if (!q.empty() && now >= last_arrival_ns[from] + timeout) hand_over();
                    deliver(to, out.data(), out.size());
                    sooner(next_fifo_event(from, level));
                    break;
                }
                case SerialModel::Usb: {
                    const int64_t tick = int64_t{standin::status_tick(record->end[to])} * 1000;
                    // What came in by the last tick goes up at that tick, and every packet's
                    // worth as soon as it is in.
                    const int64_t last_tick = now / tick * tick;
                    size_t arrived = 0;
                    while (arrived < w.size() && w[arrived].arrives_ns <= now)
                        ++arrived;
                    size_t by_tick = 0;
                    while (by_tick < arrived && w[by_tick].arrives_ns <= last_tick)
                        ++by_tick;
                    const size_t k = std::max(by_tick, arrived / kUsbPacket * kUsbPacket);
                    std::vector<uint8_t> out;
                    for (size_t i = 0; i < k; ++i)
                        out.push_back(w[i].byte);
                    w.erase(w.begin(), w.begin() + static_cast<long>(k));
                    deliver(to, out.data(), out.size());
                    if (!w.empty()) sooner((w.front().arrives_ns / tick + 1) * tick);
                    if (w.size() >= kUsbPacket) sooner(w[kUsbPacket - 1].arrives_ns);
                    break;
                }
            }
        }
        return next;
    }

    void run() {
        // The line's timed waits come back when they are due, not up to the default slack
        // (50 us) later: a late wake-up here would be a slower line.
        prctl(PR_SET_TIMERSLACK, 1UL);
        while (!stop.load()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                while (!requests.empty()) {
                    requests.front()();
                    requests.pop_front();
                }
                done.notify_all();
            }
            const int64_t next = step();
            pollfd p[3] = {{wake, POLLIN, 0}, {master[0], POLLIN, 0}, {master[1], POLLIN, 0}};
            int64_t wait_ns = 100000000;
            if (next != 0) wait_ns = std::max<int64_t>(0, next - now_ns());
            // The last stretch is spun: a late wake-up here would be a slower line.
            constexpr int64_t kSpinNs = 60000;
            if (next != 0 && wait_ns < kSpinNs) {
                while (now_ns() < next) {
                }
                continue;
            }
            if (next != 0) wait_ns -= kSpinNs;
            const timespec ts{static_cast<time_t>(wait_ns / 1000000000),
                              static_cast<long>(wait_ns % 1000000000)};
            ppoll(p, 3, &ts, nullptr);
            if (p[0].revents & POLLIN) {
                uint64_t v = 0;
                [[maybe_unused]] const ssize_t n = read(wake, &v, sizeof v);
            }
        }
    }

    void request(std::function<void()> job) {
        std::unique_lock<std::mutex> lock(mutex);
        requests.push_back(std::move(job));
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake, &one, sizeof one);
        done.wait(lock, [this] { return requests.empty(); });
    }
};

void SerialStandin::State::syscall_wake(std::atomic<uint32_t>& word) {
    // A plain FUTEX_WAKE of every waiter on the word, in whichever process.
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, 0x7FFFFFFF, nullptr, nullptr, 0);
}

SerialStandin::SerialStandin(const StandinOptions& options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = options;
    std::string pattern = fs::temp_directory_path().string() + "/td-standin-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    s.directory = mkdtemp(buffer.data()) != nullptr ? buffer.data() : "";
    s.record_path = s.directory + "/record";
    const int fd = open(s.record_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ftruncate(fd, sizeof(standin::Record)) == 0) {
        void* p = mmap(nullptr, sizeof(standin::Record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) s.record = new (p) standin::Record{};
    }
    if (fd >= 0) close(fd);
    if (s.record == nullptr) return;
    s.record->magic = standin::kRecordMagic;
    const std::string tag = fs::path(s.directory).filename().string();
    for (int i = 0; i < 2; ++i) {
        standin::EndRecord& e = s.record->end[i];
        const bool usb = options.model == SerialModel::Usb;
        s.name[i] = usb ? "ttyUSB" + std::to_string(i) : "ttyS" + std::to_string(i);
        std::snprintf(e.device, sizeof e.device, "%s%s-%d/%s", standin::kDevicePrefix, tag.c_str(),
                      i, s.name[i].c_str());
        e.hold_first_drop.store(options.hold_first_drop && i == 1 ? 1 : 0);
        e.dsr_unwired = options.no_dtr_wire ? 1 : 0;
        e.uart_type = usb ? 0 /* PORT_UNKNOWN */ : 4 /* PORT_16550A */;
        if (usb) {
            e.ioctl_cost_us = 1000;
            e.status_tick_us = static_cast<uint32_t>(options.latency_ms) * 1000;
            e.low_latency_tick_us = 1000;  // ftdi_sio: ASYNC_LOW_LATENCY sets the timer to 1 ms
            const std::string dir =
                s.directory + "/sys" + std::to_string(i) + "/bus/usb-serial/devices/" + s.name[i];
            fs::create_directories(dir);
            std::ofstream(dir + "/latency_timer") << options.latency_ms << "\n";
        } else {
            fs::create_directories(fs::path(s.trig_path(i)).parent_path());
            std::ofstream(s.trig_path(i)) << options.trigger << "\n";
        }
        fs::create_directories(lock_dir(i));
        s.open_pair(i);
    }
    s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s.thread = std::thread([&s] { s.run(); });
}

SerialStandin::~SerialStandin() {
    State& s = *state_;
    if (s.thread.joinable()) {
        s.stop.store(true);
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(s.wake, &one, sizeof one);
        s.thread.join();
    }
    for (int i = 0; i < 2; ++i) {
        if (s.master[i] >= 0) close(s.master[i]);
    }
    if (s.wake >= 0) close(s.wake);
    if (s.record != nullptr) munmap(s.record, sizeof(standin::Record));
    std::error_code ec;
    if (!s.directory.empty()) fs::remove_all(s.directory, ec);
}

std::string SerialStandin::device(int end) const {
    return state_->record != nullptr ? state_->record->end[end].device : "";
}

std::string SerialStandin::sys_dir(int end) const {
    return state_->directory + "/sys" + std::to_string(end);
}

std::string SerialStandin::lock_dir(int end) const {
    return state_->directory + "/lock" + std::to_string(end);
}

std::vector<std::string> SerialStandin::port_args(int end) const {
    return {"--com1=" + device(end), "--sys-dir=" + sys_dir(end), "--lock-dir=" + lock_dir(end),
            "--lpt1=none"};
}

std::vector<std::string> SerialStandin::environment() const {
    std::string asan = "verify_asan_link_order=0";
    if (const char* old = std::getenv("ASAN_OPTIONS"); old != nullptr && old[0] != '\0')
        asan = std::string(old) + ":" + asan;
    return {std::string("LD_PRELOAD=") + TD_SERIAL_SHIM,
            std::string(standin::kRecordVariable) + "=" + state_->record_path,
            "ASAN_OPTIONS=" + asan};
}

void SerialStandin::unplug(int end) {
    state_->request([this, end] { state_->close_pair(end); });
}

void SerialStandin::replug(int end) {
    state_->request([this, end] { state_->open_pair(end); });
}

standin::EndRecord& SerialStandin::end(int i) {
    return state_->record->end[i];
}

bool SerialStandin::wait_for_opens(int end, uint32_t count, int seconds) {
    std::atomic<uint32_t>& opens = state_->record->end[end].opens;
    const int64_t until = now_ns() + int64_t{seconds} * 1000000000;
    for (;;) {
        const uint32_t seen = opens.load();
        if (seen >= count) return true;
        if (now_ns() >= until) return false;
        const timespec ts{0, 100000000};
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&opens), FUTEX_WAIT, seen, &ts, nullptr, 0);
    }
}

uint64_t SerialStandin::bytes_from(int from) const {
    return state_->moved[from].load();
}

int SerialStandin::trigger(int end) const {
    return state_->trigger(end);
}

uint64_t SerialStandin::stream_bytes_from(int from) const {
    return state_->stream_sent[from].load();
}

void SerialStandin::lose_stream_byte(int from, uint64_t nth) {
    state_->request([this, from, nth] {
        state_->lose_at[from] = state_->stream_sent[from].load() + nth;
    });
}

void SerialStandin::hold_stream(int from, uint64_t count) {
    state_->request([this, from, count] {
        state_->hold_at[from] = state_->stream_sent[from].load() + count;
    });
}

void SerialStandin::release_stream(int from) {
    state_->request([this, from] { state_->hold_at[from] = 0; });
}

void SerialStandin::damage_handshake_byte(int from, uint8_t value, uint8_t replacement,
                                          uint64_t after) {
    state_->request([this, from, value, replacement, after] {
        state_->damage[from] = State::Damage{true, value, replacement, after};
    });
}

bool SerialStandin::wait_for_stream_bytes(int from, uint64_t count, int seconds) {
    const int64_t until = now_ns() + int64_t{seconds} * 1000000000;
    while (state_->stream_sent[from].load() < count) {
        if (now_ns() >= until) return false;
        usleep(1000);
    }
    return true;
}

}  // namespace td::test
