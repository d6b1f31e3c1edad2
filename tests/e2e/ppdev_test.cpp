// Two tds on real parallel ports through Linux ppdev, each port a stand-in (tests/standin/) that
// the tds open as they open /dev/parport0: transfers both ways with each port type, a port that
// is unplugged in the middle of a file, and while td is idle, a port that another program holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/batch_support.h"
#include "standin/ppdev_standin.h"
#include "support/td_process.h"

namespace td {
namespace {

using namespace test::batch;

// Exit statuses of a batch td.
constexpr int kLinkLostStatus = 15;
constexpr int kNoConnectionStatus = 16;
constexpr int kNoPortStatus = 18;

// The two ports of a stand-in cable, and the environment that gives them to the tds started
// through it.
class Ports {
public:
    Ports() : dir_(test::make_temp_directory("ppdev")) {
        for (int end = 0; end < 2; ++end)
            test::write_file(standin::port_path(dir_, end), "");
        cable_ = standin::map_cable(dir_);
    }
    ~Ports() { test::remove_tree(dir_); }
    Ports(const Ports&) = delete;
    Ports& operator=(const Ports&) = delete;

    std::string lpt1(int end) const { return "--lpt1=" + path(end); }
    std::string path(int end) const { return standin::port_path(dir_, end); }
    const std::string& dir() const { return dir_; }
    standin::Port& port(int end) { return cable_->port[end]; }

    // Starts `side` with `args` on the stand-in.
    void start(Side& side, const std::vector<std::string>& args) {
        const Environment env(dir_);
        side.start(args);
    }
    // Starts a td with a screen and `keys` on the stand-in, its standard error into `log`.
    test::TdProcess start_td(const std::string& dir, const std::string& keys,
                             const std::vector<std::string>& args, const std::string& log) {
        const Environment env(dir_);
        return test::start_td_logged(dir, keys, args, {}, log);
    }

private:
    // Set while a td starts: it inherits the stand-in.
    struct Environment {
        std::string saved_asan;
        bool had_asan;
        explicit Environment(const std::string& dir) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            had_asan = asan != nullptr;
            if (had_asan) saved_asan = asan;
            // A sanitizer build wants its runtime first; the stand-in comes before it.
            const std::string options =
                (had_asan ? saved_asan + ":" : std::string()) + "verify_asan_link_order=0";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
            setenv("LD_PRELOAD", TD_PPDEV_STANDIN_LIBRARY, 1);
            setenv("TD_PPDEV_STANDIN", dir.c_str(), 1);
        }
        ~Environment() {
            unsetenv("LD_PRELOAD");
            unsetenv("TD_PPDEV_STANDIN");
            if (had_asan) {
                setenv("ASAN_OPTIONS", saved_asan.c_str(), 1);
            } else {
                unsetenv("ASAN_OPTIONS");
            }
        }
    };

    std::string dir_;
    standin::Cable* cable_;
};

struct PortType {
    const char* name;
    const char* switch_;  // the port switch of both sides
};

class PpdevTypes : public ::testing::TestWithParam<PortType> {};

// Machine 1 sends to machine 2, then machine 2 to machine 1, each td on its own port of the
// cable; every byte goes through the ppdev calls of both sides, and no strobe is a pulse that
// only a reader that never pauses sees.
TEST_P(PpdevTypes, FilesBothWays) {
    Ports ports;
    Side one;
    Side two;
    one.put("out/big.bin", pattern(60000, 1));
    one.put("out/small.txt", "from machine 1\n");
    two.put("back.bin", pattern(30000, 2));
    for (const Side* side : {&one, &two})
        std::filesystem::create_directory(side->dir + "/in");
    const std::string type = GetParam().switch_;
    struct Way {
        Side& from;
        int from_end;
        Side& to;
        int to_end;
        std::vector<std::string> files;
    };
    const Way ways[] = {{one, 0, two, 1, {"out"}}, {two, 1, one, 0, {"back.bin"}}};
    for (const Way& w : ways) {
        const uint64_t writes_before = ports.port(w.from_end).data_writes.load();
        ports.start(w.to, {ports.lpt1(w.to_end), "--com1=none", type, "--receive=in", kTimeout});
        ports.start(w.from, with({ports.lpt1(w.from_end), "--com1=none", type, "--send", kTimeout},
                                 w.files));
        EXPECT_EQ(0, w.from.wait()) << w.from.errors();
        EXPECT_EQ(0, w.to.wait()) << w.to.errors();
        EXPECT_GT(ports.port(w.from_end).data_writes.load(), writes_before + 60000);
    }
    // No side lowered its strobe right after raising it, before the other had answered (where
    // the direction turns, and in the Quadram call test): a td that the system put aside for
    // that moment would miss the pulse, and both sides would wait for each other for good.
    EXPECT_EQ(0u, ports.port(0).blind_falls.load());
    EXPECT_EQ(0u, ports.port(1).blind_falls.load());
    EXPECT_TRUE(one.read("out/big.bin") == two.read("in/out/big.bin"));
    EXPECT_EQ(one.read("out/small.txt"), two.read("in/out/small.txt"));
    EXPECT_TRUE(two.read("back.bin") == one.read("in/back.bin"));
}

// A port that stops answering in the middle of a file (its adapter unplugged: every ioctl fails
// with ENODEV) is a lost link at once on its side, though that side would bear an hour of
// silence; the other side, whose peer has gone quiet, gives up at its link timeout. Nothing is
// left as if it had arrived.
TEST_P(PpdevTypes, UnpluggedPortIsALostLinkAtOnce) {
    const std::string type = GetParam().switch_;
    for (const bool sender_unplugged : {false, true}) {
        Ports ports;
        Side sender;
        Side receiver;
        sender.put("big.bin", pattern(400000, 3));
        const std::string hour = "--link-timeout=3600";
        ports.start(receiver, {ports.lpt1(1), "--com1=none", type, "--receive",
                               sender_unplugged ? kTimeout : hour});
        ports.start(sender, {ports.lpt1(0), "--com1=none", type, "--send",
                             sender_unplugged ? hour : kTimeout, "big.bin"});
        // Once a good part of the file has crossed, both tds still running.
        bool crossed = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
        while (!(crossed = ports.port(0).data_writes.load() > 200000) && sender.running() &&
               receiver.running() && std::chrono::steady_clock::now() < until) {
            usleep(1000);
        }
        ASSERT_TRUE(crossed) << ports.port(0).data_writes.load() << " writes; sender "
                             << sender.state() << ": " << sender.errors() << "; receiver "
                             << receiver.state() << ": " << receiver.errors();
        ports.port(sender_unplugged ? 0 : 1).gone_errno.store(ENODEV);
        // Both end, within one bound for the two (one after the other, two bounds a round would
        // add up past the test runner's).
        const auto ends = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
        while ((sender.running() || receiver.running()) && std::chrono::steady_clock::now() < ends)
            usleep(1000);
        ASSERT_TRUE(!sender.running() && !receiver.running())
            << "unplugged " << (sender_unplugged ? "sender" : "receiver") << ": sender "
            << sender.state() << ": " << sender.errors() << "; receiver " << receiver.state()
            << ": " << receiver.errors();
        const int sent = sender.wait();
        const int received = receiver.wait();
        EXPECT_EQ(kLinkLostStatus, sender_unplugged ? sent : received)
            << sender.errors() << receiver.errors();
        EXPECT_NE(0, sender_unplugged ? received : sent);
        EXPECT_TRUE(only_kept_part_of(receiver.dir, "big.bin"));
    }
}

// A port unplugged while td waits for a call ends the wait, which would go on for ever.
TEST_P(PpdevTypes, PortUnpluggedWhileWaitingForACall) {
    Ports ports;
    Side receiver;
    ports.start(receiver, {ports.lpt1(1), "--com1=none", GetParam().switch_, "--receive"});
    // Once it watches the line for the call (a port gone before that is absent: exit 18).
    bool watching = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
    while (!(watching = ports.port(1).claims.load() == 1 && ports.port(1).ioctls.load() > 1000) &&
           receiver.running() && std::chrono::steady_clock::now() < until) {
        usleep(1000);
    }
    ASSERT_TRUE(watching) << receiver.state() << ": " << receiver.errors();
    ports.port(1).gone_errno.store(ENODEV);
    const int status = receiver.wait();
    EXPECT_TRUE(status == kLinkLostStatus || status == kNoConnectionStatus)
        << status << receiver.errors();
}

// Waits until `done` holds; false after kBoundSeconds (a bound for a broken run only).
template <typename Done>
bool wait_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        usleep(1000);
    }
    return true;
}

// An idle td whose port goes away (its adapter unplugged: every ioctl fails) drops it and says so;
// once the port is back it opens and claims it again by itself and takes a transfer on it (its
// menu's automatic receive).
TEST_P(PpdevTypes, ReplugWhileIdle) {
    Ports ports;
    const std::string type = GetParam().switch_;
    const std::string dir = test::make_temp_directory("ppdev-idle");
    const std::string log = dir + ".stderr";
    test::TdProcess idle =
        ports.start_td(dir, "wait:\"Transfer Completed\" sleep:500\n",
                       {ports.lpt1(0), "--com1=none", type, "-A", kTimeout}, log);
    // Never left running by a test that fails early.
    const struct Ender {
        test::TdProcess& td;
        ~Ender() { test::end_td(td); }
    } ender{idle};
    ASSERT_TRUE(wait_until([&] { return ports.port(0).claims.load() == 1; }));
    ASSERT_TRUE(test::wait_for_screen(idle, "Tandrel", kBoundSeconds));
    ports.port(0).gone_errno.store(ENODEV);
    // td finds its port gone as it watches the line for a call, and lets it go.
    const std::string gone = "td: " + ports.path(0) + " went away (No such device)";
    ASSERT_TRUE(wait_until([&] { return test::read_file(log).find(gone) != std::string::npos; }))
        << test::read_file(log);
    EXPECT_EQ(0u, ports.port(0).holder.load());
    ports.port(0).gone_errno.store(0);
    ASSERT_TRUE(wait_until([&] { return ports.port(0).claims.load() == 2; }))
        << test::read_file(log);
    Side sender;
    sender.put("back.txt", "after the replug\n");
    ports.start(sender, {ports.lpt1(1), "--com1=none", type, "--send", kTimeout, "back.txt"});
    EXPECT_EQ(0, sender.wait()) << sender.errors();
    EXPECT_EQ(0, test::wait_td(idle, kBoundSeconds));
    EXPECT_EQ("after the replug\n", test::read_file(dir + "/back.txt"));
    const std::string said = test::read_file(log);
    EXPECT_LT(said.find(gone), said.find("td: " + ports.path(0) + " is back")) << said;
    test::discard_state(idle);
    test::remove_tree(dir);
    std::remove(log.c_str());
}

INSTANTIATE_TEST_SUITE_P(Ppdev, PpdevTypes,
                         ::testing::Values(PortType{"Ibm", "-P1"}, PortType{"Quadram", "-P1Q"}),
                         [](const auto& test) { return std::string(test.param.name); });

// A port that another program holds: td waits a second for it, then starts without it and says
// so, whether the other program claimed it (PPCLAIM blocks) or registered alone (PPEXCL: the
// claim fails at once). Without a port a transfer cannot start.
TEST(Ppdev, PortHeldByAnotherProgram) {
    struct Case {
        const char* holder;
        bool exclusive;
        const char* before;  // what td says, before and after the port's path
        const char* after;
    } cases[] = {
        {"claimed", false, "td: LPT1: ", " is in use by another program (the port is absent)\n"},
        {"registered alone", true, "td: LPT1 (",
         ") is absent: no parallel port behind it, or another program holds it alone"},
    };
    for (const Case& c : cases) {
        Ports ports;
        int held[2];
        int go[2];
        ASSERT_EQ(0, pipe(held));
        ASSERT_EQ(0, pipe(go));
        std::fflush(nullptr);
        const pid_t holder = fork();
        if (holder == 0) {
            // The other program: takes the port as ppdev would for it, holds it until told.
            close(held[0]);
            close(go[1]);
            standin::Port& port = ports.port(0);
            const auto me = static_cast<uint32_t>(getpid());
            standin::Cable* cable = standin::map_cable(ports.dir());
            if (!standin::register_device(ports.dir(), *cable, 0, me, c.exclusive)) _exit(1);
            if (standin::claim(port, me) != 0) _exit(2);
            if (write(held[1], "h", 1) != 1) _exit(3);
            char byte = 0;
            if (read(go[0], &byte, 1) < 0) _exit(4);
            standin::release(port, me);
            standin::unregister_device(ports.dir(), *cable, 0, me);
            _exit(0);
        }
        close(held[1]);
        close(go[0]);
        char byte = 0;
        ASSERT_EQ(1, read(held[0], &byte, 1)) << c.holder;
        Side sender;
        sender.put("a.txt", "hello\n");
        ports.start(sender, {ports.lpt1(0), "--com1=none", "-P1", "--send", kTimeout, "a.txt"});
        EXPECT_EQ(kNoPortStatus, sender.wait()) << c.holder;
        const std::string said = c.before + ports.path(0) + c.after;
        EXPECT_NE(std::string::npos, sender.errors().find(said)) << c.holder << sender.errors();
        close(go[1]);
        close(held[0]);
        EXPECT_EQ(0, test::wait_child(holder, kBoundSeconds)) << c.holder;
        // The stand-in's port is free again and was never claimed by td.
        EXPECT_EQ(0u, ports.port(0).holder.load()) << c.holder;
        EXPECT_EQ(1u, ports.port(0).claims.load()) << c.holder;
    }
}

}  // namespace
}  // namespace td
