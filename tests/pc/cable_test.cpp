// The virtual cable: ends, wiring, byte timing and garbling.
#include "pc/cable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "pc/host.h"
#include "pc/parallel_port.h"
#include "support/asleep.h"
#include "support/td_process.h"

namespace td {
namespace {

// A cable name of its own; the file goes with it.
struct CableFile {
    std::string name;
    CableFile() {
        static int n = 0;
        name = "cabletest-" + std::to_string(getpid()) + "-" + std::to_string(++n);
    }
    ~CableFile() {
        char path[512];
        cable_path(name.c_str(), path, sizeof path);
        unlink(path);
    }
};

struct Ends {
    Line a{};
    Line b{};
    explicit Ends(const std::string& name) {
        const char* reason = nullptr;
        EXPECT_EQ(1, cable_open(name.c_str(), &a, &reason)) << reason;
        EXPECT_EQ(1, cable_open(name.c_str(), &b, &reason)) << reason;
    }
    ~Ends() {
        if (a.ops) a.ops->close(a.self);
        if (b.ops) b.ops->close(b.self);
    }
};

int receive_within(const Line& l, int ms) {
    const int64_t end = host_millis() + ms;
    while (host_millis() < end) {
        if (const int b = l.ops->receive(l.self); b >= 0) return b;
    }
    return -1;
}

TEST(Cable, TwoEndsThenBusyAndADeadHoldersEndIsFree) {
    reset_cable_options();
    const CableFile file;
    const std::string& name = file.name;
    const char* reason = nullptr;
    Line third{};
    {
        // A process that takes an end and dies without giving it up.
        const pid_t child = fork();
        if (child == 0) {
            Line l{};
            _exit(cable_open(name.c_str(), &l, &reason) == 1 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_EQ(0, WEXITSTATUS(status));
    }
    Ends ends(name);
    EXPECT_EQ(0, cable_open(name.c_str(), &third, &reason));
    EXPECT_NE(nullptr, std::strstr(reason, "busy"));
    EXPECT_EQ(0, cable_open("../escape", &third, &reason));
}

// A process that took both ends and has ended, but is not reaped yet, holds neither: its pid is
// still taken, by a zombie.
TEST(Cable, EndsOfAnEndedProcessAreFreeBeforeItIsReaped) {
    reset_cable_options();
    const CableFile file;
    const pid_t child = fork();
    if (child == 0) {
        Line a{};
        Line b{};
        const char* reason = nullptr;
        _exit(cable_open(file.name.c_str(), &a, &reason) == 1 &&
                      cable_open(file.name.c_str(), &b, &reason) == 1
                  ? 0
                  : 1);
    }
    siginfo_t ended{};
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT));
    EXPECT_EQ(0, ended.si_status);
    { const Ends ends(file.name); }
    waitpid(child, nullptr, 0);
}

TEST(Cable, SerialWiring) {
    reset_cable_options();
    const CableFile file;
    const std::string& name = file.name;
    Line a{};
    const char* reason = nullptr;
    ASSERT_EQ(1, cable_open(name.c_str(), &a, &reason));
    a.ops->set_outputs(a.self, kLineRts);
    EXPECT_EQ(0u, a.ops->inputs(a.self) & kLineCts);  // the other end is not taken yet
    Line b{};
    ASSERT_EQ(1, cable_open(name.c_str(), &b, &reason));
    EXPECT_EQ(0u, a.ops->inputs(a.self) & kLineCts);
    b.ops->set_outputs(b.self, kLineRts | kLineDtr);
    EXPECT_EQ(kLineCts | kLineDsr, a.ops->inputs(a.self) & (kLineCts | kLineDsr));
    EXPECT_EQ(kLineCts, b.ops->inputs(b.self) & (kLineCts | kLineDsr));
    a.ops->set_divisor(a.self, 12);
    b.ops->set_divisor(b.self, 12);
    a.ops->transmit(a.self, 0xC4);
    EXPECT_TRUE(a.ops->transmit_ready(a.self));  // the first byte went on to the shift register
    a.ops->transmit(a.self, 0x3C);
    EXPECT_FALSE(a.ops->transmit_ready(a.self));  // the second waits for it
    EXPECT_EQ(0xC4, receive_within(b, 1000));
    EXPECT_EQ(0x3C, receive_within(b, 1000));
    EXPECT_EQ(-1, b.ops->receive(b.self));
    a.ops->close(a.self);
    b.ops->close(b.self);
}

TEST(Cable, ShortPulseIsSeen) {
    reset_cable_options();
    const CableFile file;
    Ends ends(file.name);
    ends.b.ops->inputs(ends.b.self);
    ends.a.ops->set_outputs(ends.a.self, kLineRts);
    ends.a.ops->set_outputs(ends.a.self, 0);
    EXPECT_TRUE(ends.b.ops->inputs(ends.b.self) & kLineCts);
    EXPECT_FALSE(ends.b.ops->inputs(ends.b.self) & kLineCts);
    EXPECT_FALSE(ends.b.ops->inputs(ends.b.self) & kLineCts);
}

TEST(Cable, ParallelWiringInvertsBusy) {
    reset_cable_options();
    const CableFile file;
    Ends ends(file.name);
    const auto status_of_b = [&] {
        ends.b.ops->inputs(ends.b.self);  // past any pulse
        return parallel_status_from_lines(ends.b.ops->inputs(ends.b.self)) & 0xF8;
    };
    ends.a.ops->set_outputs(ends.a.self, 0x10);
    EXPECT_EQ(0x00, status_of_b());
    ends.a.ops->set_outputs(ends.a.self, 0x0F);  // D0-D3 high, D4 low
    EXPECT_EQ(0xF8, status_of_b());
    ends.a.ops->set_outputs(ends.a.self, 0xE5);  // D5-D7 go nowhere
    EXPECT_EQ(0x80 | 0x08 | 0x20, status_of_b());
}

TEST(Cable, UnthrottledBytesAndBitErrors) {
    reset_cable_options();
    cable_options.unthrottled = true;
    const CableFile file;
    Ends ends(file.name);
    // Each byte followed by a line change, as the serial driver's handshake makes one.
    for (int i = 0; i < 10; ++i) {
        ends.a.ops->transmit(ends.a.self, static_cast<uint8_t>(i));
        ends.a.ops->set_outputs(ends.a.self, i % 2 == 0 ? 0u : uint32_t{kLineRts});
        EXPECT_TRUE(ends.a.ops->transmit_ready(ends.a.self));
        EXPECT_EQ(i, ends.b.ops->receive(ends.b.self));
    }
    cable_set_bit_error_rate(ends.b, 1.0);
    for (int i = 0; i < 10; ++i) {
        ends.a.ops->transmit(ends.a.self, 0x55);
        ends.a.ops->set_outputs(ends.a.self, i % 2 == 0 ? 0u : uint32_t{kLineRts});
        const int got = ends.b.ops->receive(ends.b.self);
        EXPECT_EQ(1, __builtin_popcount(static_cast<unsigned>(got ^ 0x55)));
    }
    reset_cable_options();
}

// Bytes that one holder of an end sent and the other end had not taken, or that were sent to it
// and it had not taken, are gone when a new process takes the end; what follows arrives whole, a
// ring of 16 bytes at a time.
TEST(Cable, ANewHolderStartsClean) {
    reset_cable_options();
    cable_options.unthrottled = true;
    const CableFile file;
    Ends ends(file.name);
    // Each byte followed by a line change, as the serial driver's handshake makes one.
    const auto send = [](const Line& l, uint8_t byte) {
        l.ops->transmit(l.self, byte);
        l.ops->set_outputs(l.self, 0);
    };
    const auto take = [](const Line& l) { return l.ops->receive(l.self); };
    for (int i = 0; i < 40; ++i) {  // round the ring a few times
        send(ends.a, static_cast<uint8_t>(i));
        ASSERT_EQ(i, take(ends.b));
    }
    for (uint8_t byte : {1, 2, 3})
        send(ends.a, byte);
    for (uint8_t byte : {4, 5})
        send(ends.b, byte);
    ends.a.ops->close(ends.a.self);
    const char* reason = nullptr;
    ASSERT_EQ(1, cable_open(file.name.c_str(), &ends.a, &reason)) << reason;
    EXPECT_EQ(-1, take(ends.b));
    EXPECT_EQ(-1, take(ends.a));
    for (int i = 0; i < 20; ++i)  // a ring's worth, and four that find the line jammed
        send(ends.a, static_cast<uint8_t>(0x40 + i));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0x40 + i, take(ends.b));
    EXPECT_EQ(-1, take(ends.b));
    send(ends.b, 0x17);
    EXPECT_EQ(0x17, take(ends.a));
    ends.a.ops->set_outputs(ends.a.self, kLineRts);
    ends.b.ops->inputs(ends.b.self);  // past the states of the sends
    EXPECT_TRUE(ends.b.ops->inputs(ends.b.self) & kLineCts);
    reset_cable_options();
}

// With errors, the data lines D0-D3 of a parallel cable show a bit flipped now and then, the same
// at every look at one line state; the strobe line D4 never.
TEST(Cable, BitErrorsReachTheParallelDataLines) {
    reset_cable_options();
    cable_options.unthrottled = true;
    cable_options.bit_error_rate = 1.0;  // half of the line states
    cable_options.error_seed = 5;
    const CableFile file;
    Ends ends(file.name);
    int flipped = 0;
    for (uint32_t i = 0; i < 200; ++i) {
        const uint32_t lines = (i % 2 == 0 ? uint32_t{kLineD4} : 0u) | (i & 0x0F);
        ends.a.ops->set_outputs(ends.a.self, lines);
        const uint32_t seen = ends.b.ops->inputs(ends.b.self);
        EXPECT_EQ(seen, ends.b.ops->inputs(ends.b.self)) << i;
        const uint32_t pins = (seen >> 12) & 0x1F;
        EXPECT_EQ(lines & kLineD4, pins & kLineD4) << i;
        const uint32_t changed = (pins ^ lines) & 0x0F;
        EXPECT_LE(__builtin_popcount(changed), 1) << i;
        if (changed != 0) ++flipped;
    }
    EXPECT_GT(flipped, 50);
    EXPECT_LT(flipped, 150);
    reset_cable_options();
}

// A byte is not taken before the line change that its sender makes after it (the order a wire
// keeps): a receiver that answered it first would read the sender's lines from before the byte.
// A sender that changes no line gets its byte through a moment later all the same.
TEST(Cable, ByteWaitsForItsSendersNextLineChange) {
    reset_cable_options();
    cable_options.unthrottled = true;
    const CableFile file;
    Ends ends(file.name);
    ends.a.ops->set_outputs(ends.a.self, kLineRts);
    ends.a.ops->transmit(ends.a.self, 0x42);
    EXPECT_EQ(-1, ends.b.ops->receive(ends.b.self));
    ends.a.ops->set_outputs(ends.a.self, 0);
    EXPECT_EQ(0, ends.b.ops->inputs(ends.b.self) & kLineCts);
    EXPECT_EQ(0x42, ends.b.ops->receive(ends.b.self));
    ends.a.ops->transmit(ends.a.self, 0x43);
    EXPECT_EQ(-1, ends.b.ops->receive(ends.b.self));
    EXPECT_EQ(0x43, receive_within(ends.b, 1000));
    reset_cable_options();
}

// A block that nothing ends but the other side (an hour): a lost wake-up leaves the test hanging.
constexpr int64_t kForeverNs = 3600LL * 1000000000;

// A wait blocked on the cable ends when the other end changes a line or sends a byte, whether
// that comes before the waiter has gone to sleep or while it sleeps.
TEST(Cable, BlockedWaitEndsWhenTheOtherEndActs) {
    struct Case {
        const char* what;
        bool reads_bytes;  // the waiter's last read was of the bytes, not of the lines
        void (*act)(const Line& other);
    };
    const Case cases[] = {
        {"RTS", false, [](const Line& o) { o.ops->set_outputs(o.self, kLineRts | kLineD4); }},
        {"data lines", false, [](const Line& o) { o.ops->set_outputs(o.self, 0x0F); }},
        {"a byte", true,
         [](const Line& o) {
             o.ops->transmit(o.self, 0x5A);
             o.ops->set_outputs(o.self, kLineRts | kLineD4);
         }},
    };
    reset_cable_options();
    cable_options.unthrottled = true;
    for (const Case& c : cases) {
        for (const bool asleep : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (asleep ? ", while asleep" : ", before"));
            const CableFile file;
            Ends ends(file.name);
            const Line& a = ends.a;
            uint32_t before = 0;
            if (c.reads_bytes) {
                EXPECT_EQ(-1, a.ops->receive(a.self));
            } else {
                before = a.ops->inputs(a.self);
            }
            // A wait may come back before anything happened; the waiter looks and waits again,
            // as every caller does, until it sees what the other end did.
            std::atomic<pid_t> waiter_id{0};
            std::thread waiter([&a, &waiter_id, &c, before] {
                waiter_id = test::thread_id();
                for (;;) {
                    a.ops->block(a.self, kForeverNs, true);
                    if (c.reads_bytes ? a.ops->receive(a.self) == 0x5A
                                      : a.ops->inputs(a.self) != before)
                        break;
                }
            });
            if (asleep) {
                while (waiter_id == 0) std::this_thread::yield();
                EXPECT_TRUE(test::wait_asleep(waiter_id));
            }
            c.act(ends.b);
            waiter.join();
        }
    }
    reset_cable_options();
}

// A wait blocked on the cable comes back by itself when something is due: a byte in flight
// reaches the receive buffer, a byte whose sender changes no line after it is taken all the same,
// the holding register empties.
TEST(Cable, BlockedWaitWakesWhenSomethingIsDue) {
    struct Case {
        const char* what;
        bool unthrottled;
        void (*start)(const Ends& ends);
        bool (*done)(const Ends& ends);
    };
    const auto received = [](const Ends& e) { return e.a.ops->receive(e.a.self) >= 0; };
    const Case cases[] = {
        {"byte in flight", false,
         [](const Ends& e) {
             e.b.ops->transmit(e.b.self, 0x41);
             e.b.ops->set_outputs(e.b.self, kLineRts);
         },
         received},
        {"byte without a line change", true,
         [](const Ends& e) { e.b.ops->transmit(e.b.self, 0x42); }, received},
        {"holding register", false,
         [](const Ends& e) {
             e.a.ops->transmit(e.a.self, 0x43);
             e.a.ops->transmit(e.a.self, 0x44);
         },
         [](const Ends& e) { return e.a.ops->transmit_ready(e.a.self); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_cable_options();
        cable_options.unthrottled = c.unthrottled;
        const CableFile file;
        const Ends ends(file.name);
        c.start(ends);
        while (!c.done(ends))
            ends.a.ops->block(ends.a.self, kForeverNs, true);
    }
    reset_cable_options();
}

TEST(Cable, GarbleByDivisor) {
    struct Case {
        uint8_t byte;
        uint16_t tx, rx;
        uint8_t seen;
    };
    const Case cases[] = {
        {0x5A, 3, 3, 0x5A},  {0xFF, 1, 2, 0xFF},  // an all-ones byte looks the same at any rate
        {0x0F, 1, 2, 0xF9},  // slow samples: data bits 2, 4, 6, then the stop bit and idle line
        {0x0F, 2, 1, 0xFE},  // fast samples: the start bit, then each data bit twice
        {0x00, 12, 6, 0x00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.seen, garble_byte(c.byte, c.tx, c.rx))
            << int(c.byte) << " " << c.tx << "/" << c.rx;
    }
}

// Points the cable directory into a temporary directory of the test's own, by $XDG_RUNTIME_DIR or
// (without it) $TMPDIR; the environment is put back at the end.
class CableDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            const char* v = std::getenv(kVars[i]);
            had_[i] = v != nullptr;
            if (v != nullptr) saved_[i] = v;
        }
        root_ = test::make_temp_directory("cabledir");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override {
        for (int i = 0; i < 2; ++i) {
            if (had_[i]) {
                setenv(kVars[i], saved_[i].c_str(), 1);
            } else {
                unsetenv(kVars[i]);
            }
        }
        test::remove_tree(root_);
    }
    // Cables in $XDG_RUNTIME_DIR = root/run.
    std::string runtime() {
        setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
        return root_ + "/run";
    }
    // Cables in td-UID under $TMPDIR = root.
    std::string tmp() {
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", root_.c_str(), 1);
        return root_ + "/td-" + std::to_string(geteuid());
    }
    // What opening the cable gives: "opened" or the reason it is refused.
    static std::string open_result(const char* name) {
        Line line{};
        const char* reason = nullptr;
        if (cable_open(name, &line, &reason) != 1) return reason;
        line.ops->close(line.self);
        return "opened";
    }
    static bool has(const std::string& text, const char* part) {
        return text.find(part) != std::string::npos;
    }
    static constexpr const char* kVars[2] = {"XDG_RUNTIME_DIR", "TMPDIR"};
    std::string root_;
    bool had_[2] = {};
    std::string saved_[2];
};

constexpr uid_t kOtherUser = 12345;

TEST_F(CableDirectory, MadePrivateAndCableFilesOfTheUserOnly) {
    const std::string dir = tmp();
    EXPECT_EQ(dir, cable_directory());
    Line a{};
    Line b{};
    const char* reason = nullptr;
    ASSERT_EQ(1, cable_open("private", &a, &reason)) << reason;
    ASSERT_EQ(1, cable_open("private", &b, &reason)) << reason;
    struct stat st {};
    ASSERT_EQ(0, lstat(dir.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, lstat((dir + "/td-cable-private").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    a.ops->close(a.self);
    b.ops->close(b.self);
    EXPECT_NE(0, lstat((dir + "/td-cable-private").c_str(), &st));  // the last holder removes it
}

// A directory that others can enter, that is not the user's, or that is a symbolic link is never
// used: the port is absent, with the reason, and nothing is made in it.
TEST_F(CableDirectory, RefusedUnlessPrivate) {
    const struct {
        const char* what;
        bool runtime;  // $XDG_RUNTIME_DIR, else td-UID under $TMPDIR
        mode_t mode;
        bool other_owner;
        bool link;
        const char* reason;
    } cases[] = {
        {"runtime dir open to others", true, 0755, false, false, "not private"},
        {"runtime dir of another user", true, 0700, true, false, "not private"},
        {"runtime dir a link", true, 0700, false, true, "symbolic link"},
        {"td-UID open to others", false, 0777, false, false, "not private"},
        {"td-UID of another user", false, 0700, true, false, "not private"},
        {"td-UID a link", false, 0700, false, true, "symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = c.runtime ? runtime() : tmp();
        const std::string real = c.link ? root_ + "/elsewhere" : dir;
        ASSERT_EQ(0, mkdir(real.c_str(), 0700));
        ASSERT_EQ(0, chmod(real.c_str(), c.mode));
        if (c.link) {
            ASSERT_EQ(0, symlink(real.c_str(), dir.c_str()));
        }
        if (c.other_owner && chown(real.c_str(), kOtherUser, kOtherUser) != 0) {
            std::printf("skipped (cannot chown: not root): %s\n", c.what);
        } else {
            const std::string result = open_result("probe");
            EXPECT_TRUE(has(result, c.reason) && has(result, dir.c_str())) << result;
            EXPECT_EQ(0, std::distance(std::filesystem::directory_iterator(real),
                                       std::filesystem::directory_iterator()));
        }
        test::remove_tree(dir);
        test::remove_tree(real);
    }
}

// A file at the cable's name that is not a td cable of the user's is refused and left exactly as
// it was: its magic is looked at before anything changes its size.
TEST_F(CableDirectory, FileThatIsNoCableOfTheUsersIsLeftAlone) {
    const std::string dir = runtime();
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const std::string path = dir + "/td-cable-probe";
    // The magic of a cable, then a version this build does not know.
    const std::string older("TCBL\x06\0\0\0", 8);
    const struct {
        const char* what;
        std::string contents;
        bool other_owner;
        const char* reason;
    } cases[] = {
        {"short, wrong magic", "abcd", false, "not a td cable"},
        {"some bytes, wrong magic", std::string(100, 'x'), false, "not a td cable"},
        {"long, wrong magic", std::string(5000, 'x'), false, "not a td cable"},
        {"empty, another user's", "", true, "not a cable file of yours"},
        {"short, another version", older, false, "another td version (remove it"},
        {"long, another version", older + std::string(100000, '\0'), false,
         "another td version (remove it"},
        {"the version before streaming", std::string("TCBL\x07\0\0\0", 8) + std::string(5000, '\0'),
         false, "another td version (remove it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(path, c.contents);
        if (c.other_owner && chown(path.c_str(), kOtherUser, kOtherUser) != 0) {
            std::printf("skipped (cannot chown: not root): %s\n", c.what);
        } else {
            const std::string result = open_result("probe");
            EXPECT_TRUE(has(result, c.reason)) << result;
            struct stat st {};
            ASSERT_EQ(0, lstat(path.c_str(), &st));
            EXPECT_EQ(static_cast<off_t>(c.contents.size()), st.st_size);
            EXPECT_EQ(c.contents, test::read_file(path));
        }
        unlink(path.c_str());
    }
}

}  // namespace
}  // namespace td
