#include "pc/tcp_nullmodem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "pc/idle_pacer.h"

namespace td {

namespace {

constexpr uint8_t kEscape = 0xFF;
constexpr uint8_t kStatusRts = 0x01;
constexpr uint8_t kStatusDtr = 0x02;
// Set in every status byte of an end between its stream_enter and its stream_leave.
constexpr uint8_t kStatusStream = 0x08;
constexpr int64_t kRetryUs = 1000000;
// A listener that has its connection looks this often for another caller, to turn it away.
constexpr int64_t kRefuseUs = 100000;
// What listen:PORT binds when no address is given: this machine only.
constexpr const char* kDefaultListenAddress = "127.0.0.1";
// What may wait unread: a peer that floods the line is held back by TCP once this much came, and
// data bytes that nobody takes from the receive buffer are lost, as in an overrun, past the
// second bound (line changes keep flowing behind them).
constexpr size_t kRawLimit = 65536;
constexpr size_t kArrivedLimit = 4096;
// Streaming: what the writer hands the socket at once, the bytes due within this (and what a
// late wake-up let pile up, up to kStreamCatchUpNs); the stream bytes held for stream_read, past
// which TCP holds the writer back.
constexpr int64_t kStreamBatchNs = 2000000;
constexpr int64_t kStreamCatchUpNs = 5000000;
constexpr size_t kStreamLimit = 65536;

struct PendingByte {
    uint8_t byte;
    int64_t due_us;
};

struct TcpLine {
    bool listener;
    std::string host;
    std::string port;
    int listen_fd;
    std::string listen_address;  // ADDR:PORT as bound, for messages
    int64_t next_refusal_us;
    int fd;  // the connection, -1 while there is none
    bool connecting;
    int64_t next_attempt_us;
    uint32_t outputs;
    uint16_t divisor;
    int64_t last_start_us;
    int64_t last_end_us;
    std::deque<PendingByte> pending;  // THR bytes still shifting out
    std::string out;                  // bytes for the socket
    std::deque<uint8_t> raw;          // bytes from the socket, not yet taken
    bool peer_status_seen;
    uint8_t peer_status;
    std::deque<uint8_t> arrived;  // data bytes for the receive buffer
    uint32_t losses;              // connections that went away after they were made
    // The other side closed its end: what it sent before is still taken, then the connection goes.
    bool peer_closed;
    // Listening on loopback: only callers of this user are let in (another user of the machine
    // could otherwise send files into this user's receive); whether one was turned away.
    bool own_callers_only;
    bool refusal_said;
    // Streaming. `streaming`: this end has entered (its status bytes carry kStatusStream);
    // `stream_lost`: the connection went while it was. `peer_streaming`: the last status byte of
    // the other side carried the flag, so the data bytes that follow it are stream bytes;
    // `peer_stale`: they are of a stream this end has left since (until the other side's leave).
    bool streaming;
    bool stream_lost;
    bool peer_streaming;
    bool peer_stale;
    std::deque<uint8_t> stream_in;  // stream bytes for stream_read
    int64_t stream_end_ns;          // when the last stream byte written has been shifted out
    // What of `out` goes whatever a leave drops (line changes, markers), and whether the last
    // byte handed to the socket opened an escape whose partner is still in `out`.
    size_t out_keep;
    bool escape_open;
};

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

uint8_t status_byte(const TcpLine* t) {
    uint8_t s = 0;
    if (t->outputs & kLineRts) s |= kStatusRts;
    if (t->outputs & kLineDtr) s |= kStatusDtr;
    if (t->streaming) s |= kStatusStream;
    return s;
}

// A status byte for the other side: the lines, and whether this end streams.
void send_status(TcpLine* t) {
    t->out.push_back(static_cast<char>(kEscape));
    t->out.push_back(static_cast<char>(status_byte(t)));
    t->out_keep = t->out.size();
}

// Data bytes that arrived stay for the receive buffer, as in a UART's when the cable goes.
void drop_connection(TcpLine* t) {
    if (t->fd >= 0 && !t->connecting) ++t->losses;
    if (t->fd >= 0) close(t->fd);
    t->fd = -1;
    t->connecting = false;
    t->peer_closed = false;
    t->peer_status_seen = false;
    t->peer_status = 0;
    t->peer_streaming = false;
    t->peer_stale = false;
    if (t->streaming) t->stream_lost = true;
    t->streaming = false;
    t->pending.clear();
    t->out.clear();
    t->out_keep = 0;
    t->escape_open = false;
    t->raw.clear();
    t->next_attempt_us = pacer_now_us() + kRetryUs;
}

// Whether items from the other side are still to take (but for an escape whose partner has yet
// to come, or never will once the other side has closed).
bool items_waiting(const TcpLine* t) {
    return !t->raw.empty() && !(t->raw.size() == 1 && t->raw.front() == kEscape);
}

void flush_out(TcpLine* t) {
    while (t->fd >= 0 && !t->connecting && !t->out.empty()) {
        const ssize_t n = send(t->fd, t->out.data(), t->out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            const auto k = static_cast<size_t>(n);
            for (size_t i = 0; i < k; ++i) {
                t->escape_open = !t->escape_open && static_cast<uint8_t>(t->out[i]) == kEscape;
            }
            t->out_keep = t->out_keep > k ? t->out_keep - k : 0;
            t->out.erase(0, k);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        } else if (t->peer_closed) {
            t->out.clear();  // nobody takes it; what came from the other side is still taken
            return;
        } else {
            drop_connection(t);
            return;
        }
    }
}

void connected(TcpLine* t) {
    t->connecting = false;
    int one = 1;
    setsockopt(t->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Our lines as they stand, at once.
    send_status(t);
    flush_out(t);
}

// Starts a connection attempt. Returns 0, or getaddrinfo's error when HOST:PORT does not resolve.
int start_connect(TcpLine* t) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    t->next_attempt_us = pacer_now_us() + kRetryUs;
    if (const int failed = getaddrinfo(t->host.c_str(), t->port.c_str(), &hints, &list)) {
        return failed;
    }
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        set_nonblocking(fd);
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            t->fd = fd;
            connected(t);
            break;
        }
        if (errno == EINPROGRESS) {
            t->fd = fd;
            t->connecting = true;
            break;
        }
        close(fd);
    }
    freeaddrinfo(list);
    return 0;
}

// An address and port as /proc/net/tcp and tcp6 print them: each 32-bit word of the address in
// hex as the machine holds it, then ':' and the port in hex. False when it is not one.
bool parse_proc_address(const std::string& text, uint8_t* address, size_t* size, uint16_t* port) {
    const size_t colon = text.find(':');
    if (colon != 8 && colon != 32) return false;
    *size = colon / 2;
    for (size_t word = 0; word < colon / 8; ++word) {
        const std::string hex = text.substr(word * 8, 8);
        char* end = nullptr;
        const auto value = static_cast<uint32_t>(std::strtoul(hex.c_str(), &end, 16));
        if (end != hex.c_str() + 8) return false;
        std::memcpy(address + word * 4, &value, 4);
    }
    char* end = nullptr;
    const unsigned long p = std::strtoul(text.c_str() + colon + 1, &end, 16);
    if (*end != '\0' || p > 0xFFFF) return false;
    *port = static_cast<uint16_t>(p);
    return true;
}

// The address bytes and port of a socket address (IPv4 or IPv6); false for another family.
bool address_of(const sockaddr_storage& a, uint8_t* address, size_t* size, uint16_t* port) {
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        std::memcpy(address, &v4->sin_addr, 4);
        *size = 4;
        *port = ntohs(v4->sin_port);
        return true;
    }
    if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        std::memcpy(address, &v6->sin6_addr, 16);
        *size = 16;
        *port = ntohs(v6->sin6_port);
        return true;
    }
    return false;
}

// The user whose socket called on the connection `fd` (a loopback caller is a socket of this
// machine: the one whose own end is the connection's far end), found by its entry, with its
// inode, in /proc/net/tcp or tcp6; false when it cannot be told.
bool caller_uid(int fd, uid_t* uid) {
    sockaddr_storage far{};
    sockaddr_storage near{};
    socklen_t far_len = sizeof far;
    socklen_t near_len = sizeof near;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&far), &far_len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&near), &near_len) != 0)
        return false;
    uint8_t far_address[16];
    uint8_t near_address[16];
    size_t far_size = 0;
    size_t near_size = 0;
    uint16_t far_port = 0;
    uint16_t near_port = 0;
    if (!address_of(far, far_address, &far_size, &far_port) ||
        !address_of(near, near_address, &near_size, &near_port))
        return false;
    const char* table = far_size == 4 ? "/proc/net/tcp" : "/proc/net/tcp6";
    std::FILE* in = std::fopen(table, "re");
    if (in == nullptr) return false;
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof line, in) != nullptr) {
        char local[64] = {};
        char remote[64] = {};
        unsigned long owner = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %lu %*s %lu", local, remote, &owner,
                        &inode) != 4)
            continue;
        uint8_t a[16];
        uint8_t b[16];
        size_t a_size = 0;
        size_t b_size = 0;
        uint16_t a_port = 0;
        uint16_t b_port = 0;
        if (!parse_proc_address(local, a, &a_size, &a_port) ||
            !parse_proc_address(remote, b, &b_size, &b_port))
            continue;
        // The caller's own socket: its end is our far end, its peer our near end. A socket
        // already gone has inode 0 and tells nothing.
        if (a_size == far_size && a_port == far_port && std::memcmp(a, far_address, a_size) == 0 &&
            b_size == near_size && b_port == near_port &&
            std::memcmp(b, near_address, b_size) == 0 && inode != 0) {
            *uid = static_cast<uid_t>(owner);
            found = true;
        }
    }
    std::fclose(in);
    return found;
}

// Whether a loopback address (127.0.0.0/8, ::1) is what `fd` listens on.
bool listens_on_loopback(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    if (a.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr) >> 24) == 127;
    if (a.ss_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr);
    return false;
}

// A caller to let in: any, or on loopback one of this user's. Another is turned away, and said
// so once.
bool caller_let_in(TcpLine* t, int fd) {
    if (!t->own_callers_only) return true;
    uid_t uid = 0;
    const bool known = caller_uid(fd, &uid);
    if (known && uid == geteuid()) return true;
    if (!t->refusal_said) {
        t->refusal_said = true;
        char who[64] = "whose user cannot be told";
        if (known) std::snprintf(who, sizeof who, "of another user (uid %u)", unsigned(uid));
        std::fprintf(stderr,
                     "td: %s: turned away a caller %s; only yours are let in on this machine "
                     "(listen:0.0.0.0:PORT lets anyone in)\n",
                     t->listen_address.c_str(), who);
    }
    return false;
}

// One connection at a time: a caller while the connection is live is let in and let go at once.
void refuse_others(TcpLine* t, int64_t now) {
    if (now < t->next_refusal_us) return;
    t->next_refusal_us = now + kRefuseUs;
    for (;;) {
        const int fd = accept4(t->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        close(fd);
    }
}

// Keeps the connection going: accepts or connects, sends what is due, reads what came.
void service(TcpLine* t) {
    const int64_t now = pacer_now_us();
    if (t->listener && t->fd >= 0) refuse_others(t, now);
    if (t->fd < 0) {
        if (t->listener) {
            const int fd = accept4(t->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            if (!caller_let_in(t, fd)) {
                close(fd);
                return;
            }
            t->fd = fd;
            connected(t);
        } else {
            if (now < t->next_attempt_us) return;
            start_connect(t);
            if (t->fd < 0) return;
        }
    }
    if (t->connecting) {
        pollfd p{t->fd, POLLOUT, 0};
        if (poll(&p, 1, 0) <= 0) return;
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(t->fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
            drop_connection(t);
            return;
        }
        connected(t);
    }
    if (t->peer_closed) {
        // Every byte and line change sent before the close is taken before the cable goes.
        if (!items_waiting(t)) drop_connection(t);
        return;
    }
    while (!t->pending.empty() && t->pending.front().due_us <= now) {
        const uint8_t b = t->pending.front().byte;
        t->pending.pop_front();
        t->out.push_back(static_cast<char>(b));
        if (b == kEscape) t->out.push_back(static_cast<char>(kEscape));
    }
    flush_out(t);
    if (t->fd < 0) return;
    if (t->raw.size() >= kRawLimit) return;
    uint8_t buffer[4096];
    const ssize_t n = recv(t->fd, buffer, sizeof buffer, 0);
    if (n > 0) {
        t->raw.insert(t->raw.end(), buffer, buffer + n);
    } else if (n == 0) {
        t->peer_closed = true;
        if (!items_waiting(t)) drop_connection(t);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        drop_connection(t);
    }
}

// The next item of what came from the other side: a data byte (-1 when it is none), or a status
// byte (`status`); false when none is complete.
bool next_item(const TcpLine* t, int* data, int* status) {
    *data = -1;
    *status = -1;
    if (t->raw.empty()) return false;
    if (t->raw.front() != kEscape) {
        *data = t->raw.front();
        return true;
    }
    if (t->raw.size() < 2) return false;  // the escape's partner is still on its way
    const uint8_t b = t->raw[1];
    if (b == kEscape) {
        *data = kEscape;
    } else {
        *status = b;
    }
    return true;
}

void drop_item(TcpLine* t, bool escaped) {
    t->raw.pop_front();
    if (escaped) t->raw.pop_front();
}

void take_status(TcpLine* t, int status) {
    t->peer_status = static_cast<uint8_t>(status);
    t->peer_status_seen = true;
    t->peer_streaming = (status & kStatusStream) != 0;
    if (!t->peer_streaming) t->peer_stale = false;
}

// Takes one item (a data byte, or a line change) of what came from the other side. The stream
// bytes of a stream this end is not in go at once (they are no line change).
void take_item(TcpLine* t) {
    int data = -1;
    int status = -1;
    while (next_item(t, &data, &status) && data >= 0 && t->peer_streaming) {
        drop_item(t, t->raw.front() == kEscape);
    }
    if (!next_item(t, &data, &status)) return;
    drop_item(t, t->raw.front() == kEscape);
    if (status >= 0) {
        take_status(t, status);
        return;
    }
    if (t->arrived.size() >= kArrivedLimit) t->arrived.pop_front();
    t->arrived.push_back(static_cast<uint8_t>(data));
}

// While this end streams: takes the other side's stream bytes into `stream_in` (but for those of
// a stream left before) and its line changes, up to a data byte of the handshake, which stays for
// `receive`. The handshake is at rest on this end meanwhile, so no wait misses a line change
// that two of them in a row hide. Returns whether it took anything.
bool take_stream_items(TcpLine* t) {
    int data = -1;
    int status = -1;
    bool took = false;
    while (t->stream_in.size() < kStreamLimit && next_item(t, &data, &status)) {
        if (data >= 0 && !t->peer_streaming) break;
        drop_item(t, t->raw.front() == kEscape);
        took = true;
        if (status >= 0) {
            take_status(t, status);
        } else if (!t->peer_stale) {
            t->stream_in.push_back(static_cast<uint8_t>(data));
        }
    }
    return took;
}

void take_items(TcpLine* t) {
    if (t->streaming) {
        take_stream_items(t);
    } else {
        take_item(t);
    }
}

void pump(TcpLine* t) {
    service(t);
    take_items(t);
}

uint32_t tcp_inputs(void* self) {
    auto* t = static_cast<TcpLine*>(self);
    pump(t);
    if (t->fd < 0 || !t->peer_status_seen) return 0;
    uint32_t in = 0;
    if (t->peer_status & kStatusRts) in |= kLineCts;
    if (t->peer_status & kStatusDtr) in |= kLineDsr | kLineDcd;  // as a null-modem cable
    return in;
}

void tcp_set_outputs(void* self, uint32_t lines) {
    auto* t = static_cast<TcpLine*>(self);
    const uint32_t mask = kLineRts | kLineDtr;
    const bool changed = ((lines ^ t->outputs) & mask) != 0;
    t->outputs = lines & mask;
    if (changed && t->fd >= 0 && !t->connecting) {
        send_status(t);
        flush_out(t);
    }
}

void tcp_set_divisor(void* self, uint16_t divisor) {
    static_cast<TcpLine*>(self)->divisor = divisor == 0 ? 1 : divisor;
}

bool tcp_transmit_ready(void* self) {
    auto* t = static_cast<TcpLine*>(self);
    service(t);
    return pacer_now_us() >= t->last_start_us;
}

void tcp_transmit(void* self, uint8_t byte) {
    auto* t = static_cast<TcpLine*>(self);
    if (t->fd < 0 || t->connecting) return;  // no cable plugged in: the byte is lost
    const int64_t now = pacer_now_us();
    t->last_start_us = now > t->last_end_us ? now : t->last_end_us;
    // Ten bit times (start, 8 data, stop) at 115,200 / divisor baud.
    t->last_end_us = t->last_start_us + (10 * 1000000LL * t->divisor + 115199) / 115200;
    t->pending.push_back(PendingByte{byte, t->last_end_us});
}

int tcp_receive(void* self) {
    auto* t = static_cast<TcpLine*>(self);
    pump(t);
    if (t->arrived.empty()) return -1;
    const uint8_t b = t->arrived.front();
    t->arrived.pop_front();
    return b;
}

// Sleeps in poll until the socket has something (or can take what waits to go), or until a byte
// shifting out is due, the holding register empties, a connection attempt or a refusal is due.
bool tcp_block(void* self, int64_t max_ns, bool untimed) {
    auto* t = static_cast<TcpLine*>(self);
    // Items still to take (but for an escape whose partner has yet to come), or a close to act on.
    if (items_waiting(t) || t->peer_closed) return true;
    const int64_t now = pacer_now_us();
    int64_t wait_us = max_ns / 1000;
    bool timed = false;
    const auto sooner = [&](int64_t at_us) {
        at_us -= kBlockWakeMarginNs / 1000;
        if (at_us - now < wait_us) wait_us = at_us - now;
        timed = true;
    };
    if (!t->pending.empty()) sooner(t->pending.front().due_us);
    if (t->last_start_us > now) sooner(t->last_start_us);
    // A connection attempt or a refusal due ends a sleep, but is no reason to sleep before the
    // wait has gone on: the peer's next byte or line change may come any moment.
    const auto housekeeping = [&](int64_t at_us) {
        if (at_us - now < wait_us) wait_us = at_us - now;
    };
    if (t->fd < 0 && !t->listener) housekeeping(t->next_attempt_us);
    if (t->fd >= 0 && t->listener) housekeeping(t->next_refusal_us);
    if (!untimed && !timed) return false;
    if (wait_us <= 0) return true;
    pollfd p[1] = {};
    if (t->fd >= 0) {
        const bool sending = t->connecting || !t->out.empty();
        p[0] = pollfd{t->fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    } else if (t->listener) {
        p[0] = pollfd{t->listen_fd, POLLIN, 0};
    }
    const timespec ts{static_cast<time_t>(wait_us / 1000000),
                      static_cast<long>(wait_us % 1000000) * 1000};
    ppoll(p, p[0].events != 0 ? 1 : 0, &ts, nullptr);
    return true;
}

// Streaming: see the header. Bytes go at the divisor's pace, handed to the socket as they have
// been shifted out, a few milliseconds' worth at a time.

int64_t stream_frame_ns(uint16_t divisor) {
    return 10 * 1000000000LL * divisor / 115200;
}

int64_t later(int64_t a, int64_t b) {
    return a > b ? a : b;
}

// Sleeps until `until_ns`, or until the socket has something for this end or takes what waits
// to go.
void stream_wait(TcpLine* t, int64_t until_ns) {
    const int64_t wait = until_ns - pacer_now_ns();
    if (wait <= 0 || t->fd < 0) return;
    short events = 0;
    if (t->raw.size() < kRawLimit) events |= POLLIN;
    if (!t->out.empty()) events |= POLLOUT;
    pollfd p{t->fd, events, 0};
    const timespec ts{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
    ppoll(&p, 1, &ts, nullptr);
}

// Whether this end's stream is gone with its connection (or the other side has closed).
bool stream_gone(const TcpLine* t) {
    return !t->streaming || t->fd < 0 || t->connecting || t->peer_closed;
}

void append_data(TcpLine* t, uint8_t b) {
    t->out.push_back(static_cast<char>(b));
    if (b == kEscape) t->out.push_back(static_cast<char>(kEscape));
}

bool tcp_stream_enter(void* self) {
    auto* t = static_cast<TcpLine*>(self);
    service(t);
    if (t->fd < 0 || t->connecting || t->peer_closed) return false;
    // A byte of the handshake still shifting out goes before the mark.
    for (const PendingByte& p : t->pending)
        append_data(t, p.byte);
    t->pending.clear();
    t->streaming = true;
    t->stream_lost = false;
    t->stream_in.clear();
    t->stream_end_ns = pacer_now_ns();
    send_status(t);
    flush_out(t);
    if (t->fd < 0) return false;
    take_stream_items(t);
    return true;
}

size_t tcp_stream_write(void* self, const uint8_t* data, size_t n, int64_t deadline_ns,
                        StreamEnd* end) {
    auto* t = static_cast<TcpLine*>(self);
    const int64_t frame = stream_frame_ns(t->divisor);
    size_t done = 0;
    for (;;) {
        pump(t);
        if (stream_gone(t)) {
            *end = StreamEnd::Lost;
            return done;
        }
        const int64_t now = pacer_now_ns();
        // The other side takes them (it has entered, not left) and the socket took the last.
        const bool open = t->peer_streaming && !t->peer_stale && t->out.empty();
        if (done < n && open) {
            // Byte after byte, each once its 10 bit times are over; what a late wake-up held
            // back goes now, but never more than a few milliseconds' worth.
            int64_t clock = later(t->stream_end_ns, now - kStreamCatchUpNs);
            while (done < n && clock + frame <= now) {
                clock += frame;
                append_data(t, data[done++]);
            }
            t->stream_end_ns = clock;
            flush_out(t);
            if (stream_gone(t)) {
                *end = StreamEnd::Lost;
                return done;
            }
        } else if (done < n) {
            t->stream_end_ns = later(t->stream_end_ns, now);  // held back: the line idles
        }
        if (done == n && t->out.empty()) {
            *end = StreamEnd::Done;
            return done;
        }
        if (now >= deadline_ns) {
            *end = StreamEnd::Deadline;
            return done;
        }
        int64_t until = deadline_ns;
        if (done < n && t->peer_streaming && !t->peer_stale && t->out.empty()) {
            const int64_t step = frame > kStreamBatchNs ? frame : kStreamBatchNs;
            if (t->stream_end_ns + step < until) until = t->stream_end_ns + step;
        }
        stream_wait(t, until);
    }
}

size_t tcp_stream_read(void* self, uint8_t* data, size_t want, int64_t deadline_ns,
                       StreamEnd* end) {
    auto* t = static_cast<TcpLine*>(self);
    size_t got = 0;
    for (;;) {
        service(t);
        bool took = true;
        while (got < want && (took || !t->stream_in.empty())) {
            took = t->streaming && take_stream_items(t);
            while (got < want && !t->stream_in.empty()) {
                data[got++] = t->stream_in.front();
                t->stream_in.pop_front();
            }
        }
        if (got == want) {
            *end = StreamEnd::Done;
            return got;
        }
        if (stream_gone(t)) {
            *end = StreamEnd::Lost;
            return got;
        }
        if (pacer_now_ns() >= deadline_ns) {
            *end = StreamEnd::Deadline;
            return got;
        }
        stream_wait(t, deadline_ns);
    }
}

void tcp_stream_leave(void* self) {
    auto* t = static_cast<TcpLine*>(self);
    t->stream_in.clear();
    t->stream_lost = false;
    if (!t->streaming) return;
    // What has not gone to the socket is dropped, but for the line changes and marks before it
    // and the partner of an escape half sent.
    size_t keep = t->out_keep;
    if (t->escape_open && keep == 0) keep = 1;
    if (t->out.size() > keep) t->out.resize(keep);
    t->streaming = false;
    t->peer_stale = t->peer_streaming;
    t->stream_end_ns = pacer_now_ns();
    send_status(t);
    flush_out(t);
}

void tcp_close(void* self) {
    auto* t = static_cast<TcpLine*>(self);
    if (t->fd >= 0) {
        // Let the bytes still shifting out and the last line change reach the other side.
        for (const PendingByte& p : t->pending) {
            t->out.push_back(static_cast<char>(p.byte));
            if (p.byte == kEscape) t->out.push_back(static_cast<char>(kEscape));
        }
        t->pending.clear();
        flush_out(t);
        if (t->fd >= 0) close(t->fd);
    }
    if (t->listen_fd >= 0) close(t->listen_fd);
    delete t;
}

const LineOps kTcpOps = {.inputs = tcp_inputs,
                         .set_outputs = tcp_set_outputs,
                         .set_divisor = tcp_set_divisor,
                         .transmit_ready = tcp_transmit_ready,
                         .transmit = tcp_transmit,
                         .receive = tcp_receive,
                         .close = tcp_close,
                         .block = tcp_block,
                         .stream_enter = tcp_stream_enter,
                         .stream_write = tcp_stream_write,
                         .stream_read = tcp_stream_read,
                         .stream_leave = tcp_stream_leave};

// ADDR:PORT of a bound socket, numeric, an IPv6 address in brackets.
std::string socket_address(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        getnameinfo(reinterpret_cast<sockaddr*>(&a), len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV);
    }
    std::string text = host;
    if (a.ss_family == AF_INET6) text = '[' + text + ']';
    return text.append(":").append(port);
}

// Splits "PORT" or "ADDR:PORT" (ADDR may be an IPv6 address in brackets); false when it is
// neither.
bool split_listen_spec(const char* spec, std::string& address, std::string& port) {
    const char* colon = std::strrchr(spec, ':');
    if (colon == nullptr) {
        address = kDefaultListenAddress;
        port = spec;
    } else {
        address.assign(spec, static_cast<size_t>(colon - spec));
        port = colon + 1;
        if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
            address = address.substr(1, address.size() - 2);
        }
        if (address.empty()) return false;
    }
    return !port.empty();
}

// Binds and listens on `address` and `port`: the socket, or -1 with the reason in message.
int open_listener(const std::string& address, const std::string& port, char* message, size_t size) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (const int rc = getaddrinfo(address.c_str(), port.c_str(), &hints, &list); rc != 0) {
        std::snprintf(message, size, "%s port %s: %s", address.c_str(), port.c_str(),
                      gai_strerror(rc));
        return -1;
    }
    int result = -1;
    int error = 0;
    for (addrinfo* a = list; a != nullptr && result < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int one = 1;
        int zero = 0;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // "::" takes IPv4 callers too.
        if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
            set_nonblocking(fd);
            result = fd;
        } else {
            error = errno;
            close(fd);
        }
    }
    freeaddrinfo(list);
    if (result < 0) {
        std::snprintf(message, size, "cannot listen on %s port %s: %s", address.c_str(),
                      port.c_str(), std::strerror(error));
    }
    return result;
}

}  // namespace

size_t tcp_nullmodem_buffered(const Line& line) {
    if (line.ops != &kTcpOps) return 0;
    const auto* t = static_cast<const TcpLine*>(line.self);
    return t->raw.size() + t->arrived.size() + t->stream_in.size();
}

std::string tcp_nullmodem_listen_address(const Line& line) {
    if (line.ops != &kTcpOps) return {};
    return static_cast<const TcpLine*>(line.self)->listen_address;
}

uint32_t tcp_nullmodem_losses(const Line& line) {
    if (line.ops != &kTcpOps) return 0;
    return static_cast<const TcpLine*>(line.self)->losses;
}

bool tcp_nullmodem_connected(const Line& line) {
    if (line.ops != &kTcpOps) return false;
    auto* t = static_cast<TcpLine*>(line.self);
    service(t);
    return t->fd >= 0 && !t->connecting;
}

int tcp_nullmodem_open(const char* device, Line* out, const char** reason) {
    static char message[200];
    *reason = message;
    auto* t = new TcpLine{};
    t->listen_fd = -1;
    t->fd = -1;
    t->divisor = 12;
    if (std::strncmp(device, "listen:", 7) == 0) {
        t->listener = true;
        if (!split_listen_spec(device + 7, t->host, t->port)) {
            std::snprintf(message, sizeof message, "wants listen:PORT or listen:ADDR:PORT");
            delete t;
            return 0;
        }
        t->listen_fd = open_listener(t->host, t->port, message, sizeof message);
        if (t->listen_fd < 0) {
            delete t;
            return 0;
        }
        t->listen_address = socket_address(t->listen_fd);
        t->own_callers_only = listens_on_loopback(t->listen_fd);
        std::fprintf(stderr, "td: %s: waiting for the other side on %s\n", device,
                     t->listen_address.c_str());
    } else {
        const char* rest = device + 4;  // after "tcp:"
        const char* colon = std::strrchr(rest, ':');
        if (colon == nullptr || colon == rest || colon[1] == '\0') {
            std::snprintf(message, sizeof message, "wants tcp:HOST:PORT");
            delete t;
            return 0;
        }
        t->host.assign(rest, static_cast<size_t>(colon - rest));
        if (t->host.size() > 2 && t->host.front() == '[' && t->host.back() == ']') {
            t->host = t->host.substr(1, t->host.size() - 2);
        }
        t->port = colon + 1;
        if (const int failed = start_connect(t)) {
            std::snprintf(message, sizeof message, "%s:%s does not resolve (%s)", t->host.c_str(),
                          t->port.c_str(), gai_strerror(failed));
            delete t;
            return 0;
        }
    }
    out->ops = &kTcpOps;
    out->self = t;
    *reason = "";
    return 1;
}

}  // namespace td
