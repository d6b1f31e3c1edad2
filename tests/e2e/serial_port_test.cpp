// Two tds on real serial ports: td's tty backend over the serial stand-in (two pseudo-terminals
// whose modem lines the stand-in's shim answers, tests/standin/serial_standin.h). Files both ways,
// a receiver opened while the sender is already calling, a device unplugged in the middle of a
// transfer and while td is idle, and the receive trigger of a native UART; between two tds the
// blocks' stream under hardware flow control, on each model of the port, with a byte of it lost,
// its lead damaged, an Esc inside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/batch_support.h"
#include "standin/serial_standin.h"
#include "support/td_process.h"

namespace td {
namespace {

using namespace test::batch;
using test::SerialModel;
using test::SerialStandin;
using test::StandinOptions;

void start(Side& side, const SerialStandin& standin, int end, std::vector<std::string> more) {
    more.push_back("--trace=" + side.dir + ".trace");
    std::vector<std::string> env = standin.environment();
    if (const char* log = std::getenv("TD_SHIM_LOG"); log != nullptr)
        env.push_back(std::string("TD_SHIM_LOG=") + log);
    side.process = test::start_td_batch(side.dir, with(standin.port_args(end), more), side.log,
                                        env);
}

// What a side said and traced, for a failure.
std::string told(const Side& side) {
    return side.errors() + test::read_file(side.dir + ".trace");
}

// Files both ways, between two tds and between two tds that keep to the plain protocol: byte for
// byte, and the lock files given back. Between two tds the blocks' data streams under hardware
// flow control (the stand-in counts what an end sends with CRTSCTS on); the plain protocol
// hands every byte over with the handshake.
TEST(SerialPort, FilesBothWays) {
    for (const bool plain : {true, false}) {
        SerialStandin standin(StandinOptions{});
        for (const int from : {0, 1}) {
            SCOPED_TRACE(std::string(plain ? "plain" : "td-to-td") + " from end " +
                         std::to_string(from));
            Side sender;
            Side receiver;
            sender.put("big.bin", pattern(8000, from));
            sender.put("dir/small.txt", "a small file\n");
            std::vector<std::string> extra = {"-S1", kTimeout};
            if (plain) extra.push_back("--plain");
            const uint64_t streamed = standin.stream_bytes_from(from);
            const uint64_t answered = standin.stream_bytes_from(1 - from);
            start(receiver, standin, 1 - from, with(extra, {"--receive"}));
            start(sender, standin, from, with(extra, {"--send", "big.bin", "dir"}));
            EXPECT_EQ(0, sender.wait()) << told(sender);
            EXPECT_EQ(0, receiver.wait()) << told(receiver);
            const std::string big = plain ? "BIG.BIN" : "big.bin";
            const std::string small = plain ? "DIR/SMALL.TXT" : "dir/small.txt";
            EXPECT_TRUE(sender.read("big.bin") == receiver.read(big))
                << told(sender) << told(receiver);
            EXPECT_EQ("a small file\n", receiver.read(small));
            const uint64_t now_streamed = standin.stream_bytes_from(from) - streamed;
            if (plain) {
                EXPECT_EQ(0u, now_streamed);
            } else {
                EXPECT_GE(now_streamed, 8000u + 13u) << told(sender) << told(receiver);
            }
            EXPECT_EQ(answered, standin.stream_bytes_from(1 - from));  // the answers handshaken
            EXPECT_TRUE(std::filesystem::is_empty(standin.lock_dir(from)));
            EXPECT_TRUE(std::filesystem::is_empty(standin.lock_dir(1 - from)));
        }
    }
}

// The stream on the timed models of the port: a 16550 (its receive FIFO hands the bytes over at
// its trigger level or after its time-out) and a USB adapter (a packet at a time, at its latency
// timer), and on a cable without DTR to DSR, where the sender streams without seeing the receiver
// enter: the file arrives whole, its blocks streamed once each.
TEST(SerialPort, StreamsOnEachModelOfThePort) {
    const struct {
        const char* name;
        SerialModel model;
        bool dtr_wire;
    } cases[] = {{"16550", SerialModel::Uart16550, true},
                 {"USB", SerialModel::Usb, true},
                 {"instant, no DTR wire", SerialModel::Instant, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandinOptions options;
        options.model = c.model;
        options.no_dtr_wire = !c.dtr_wire;
        options.latency_ms = 1;
        SerialStandin standin(options);
        Side sender;
        Side receiver;
        const std::string data = pattern(30000, 4);
        sender.put("data.bin", data);
        start(receiver, standin, 1, {"-S1", kTimeout, "--receive"});
        start(sender, standin, 0, {"-S1", kTimeout, "--send", "data.bin"});
        EXPECT_EQ(0, sender.wait()) << told(sender);
        EXPECT_EQ(0, receiver.wait()) << told(receiver);
        EXPECT_TRUE(receiver.read("data.bin") == data) << told(sender) << told(receiver);
        EXPECT_GE(standin.stream_bytes_from(0), data.size());
        EXPECT_LT(standin.stream_bytes_from(0), data.size() + 1000) << "a block went again";
    }
}

// A byte of a streamed block lost on the line (an overrun): the block fails its CRC-32, the
// receiver answers Nak once the stream has stopped, both sides are back on the handshake for it,
// and the block goes again; the file arrives whole.
TEST(SerialPort, AStreamedByteLostCostsOneRepeat) {
    SerialStandin standin(StandinOptions{});
    Side sender;
    Side receiver;
    const std::string data = pattern(30000, 5);
    sender.put("data.bin", data);
    standin.lose_stream_byte(0, 1000);
    start(receiver, standin, 1, {"-S1", kTimeout, "--receive"});
    start(sender, standin, 0, {"-S1", kTimeout, "--send", "data.bin"});
    EXPECT_EQ(0, sender.wait()) << told(sender);
    EXPECT_EQ(0, receiver.wait()) << told(receiver);
    EXPECT_TRUE(receiver.read("data.bin") == data) << told(sender) << told(receiver);
    const std::string sent = test::read_file(sender.dir + ".trace");
    EXPECT_NE(std::string::npos, sent.find("< 21 Nak")) << sent;
    EXPECT_NE(std::string::npos, sent.find("(repeat 1)")) << sent;
    EXPECT_EQ(std::string::npos, sent.find("(repeat 2)")) << sent;
    EXPECT_GT(standin.stream_bytes_from(0), data.size() + 1000);
}

// The lead of a streamed block damaged on the line into a code the receiver does not take: it
// waits for another code and never enters the stream, the sender's bytes never go (it waits to see
// the receiver in the stream), and it sends the block again; the file arrives whole, and the
// transfer does not wait for the link timeout (the sender's and the receiver's would end it).
TEST(SerialPort, AStreamedBlocksLeadDamagedIsSentAgain) {
    SerialStandin standin(StandinOptions{});
    Side sender;
    Side receiver;
    const std::string data = pattern(46080, 7);  // two whole blocks
    sender.put("data.bin", data);
    standin.damage_handshake_byte(0, 1 /* Block */, 0x7E, 1);
    start(receiver, standin, 1, {"-S1", kTimeout, "--receive"});
    start(sender, standin, 0, {"-S1", kTimeout, "--send", "data.bin"});
    EXPECT_EQ(0, sender.wait()) << told(sender) << told(receiver);
    EXPECT_EQ(0, receiver.wait()) << told(sender) << told(receiver);
    EXPECT_TRUE(receiver.read("data.bin") == data) << told(sender) << told(receiver);
    // Three leads: the two blocks' and the one taken for something else.
    const std::string sent = test::read_file(sender.dir + ".trace");
    int leads = 0;
    for (size_t at = sent.find("> 1 Block"); at != std::string::npos;
         at = sent.find("> 1 Block", at + 1))
        ++leads;
    EXPECT_EQ(3, leads) << sent;
    EXPECT_LT(standin.stream_bytes_from(0), data.size() + 1000) << "a stream went unread";
}

// An Esc (here Ctrl+C) on either side while a block streams: the stand-in holds the sender's
// stream in the middle of the first block (as the receiver's flow control would), the signal comes
// then, and both sides end as after an Esc, the other side told, no file left as if complete;
// also on a cable without DTR to DSR, where neither side sees whether the other is in the stream.
TEST(SerialPort, AnEscInsideTheStreamEndsBothSides) {
    const struct {
        bool to_sender;
        bool dtr_wire;
    } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        const bool to_sender = c.to_sender;
        SCOPED_TRACE(std::string(to_sender ? "Esc on the sender" : "Esc on the receiver") +
                     (c.dtr_wire ? "" : ", no DTR wire"));
        StandinOptions options;
        options.no_dtr_wire = !c.dtr_wire;
        SerialStandin standin(options);
        Side sender;
        Side receiver;
        sender.put("big.bin", pattern(60000, 6));
        standin.hold_stream(0, 3000);
        start(receiver, standin, 1, {"-S1", kTimeout, "--receive"});
        start(sender, standin, 0, {"-S1", kTimeout, "--send", "big.bin"});
        ASSERT_TRUE(standin.wait_for_stream_bytes(0, 3000, kBoundSeconds))
            << told(sender) << told(receiver);
        kill((to_sender ? sender : receiver).process.pid, SIGINT);
        const int sent = sender.wait();
        const int received = receiver.wait();
        EXPECT_EQ(to_sender ? 10 : 11, sent) << told(sender) << told(receiver);
        EXPECT_EQ(to_sender ? 11 : 10, received) << told(sender) << told(receiver);
        EXPECT_TRUE(only_kept_part_of(receiver.dir, "big.bin"));
        EXPECT_NE(std::string::npos,
                  (to_sender ? sender : receiver).errors().find("td: cancelled here"));
        EXPECT_EQ(3000u, standin.stream_bytes_from(0));
    }
}

// A receiver opened while the sender is already calling: the open raises RTS and DTR before td
// can lower them, and the stand-in holds that raise until the waiting sender has seen it (as a
// USB adapter's slow ioctls let it). The call still goes through, and so it does the other way
// round, with the receiver started first.
TEST(SerialPort, CallSurvivesEitherSideStartingFirst) {
    for (const bool receiver_first : {false, true}) {
        SCOPED_TRACE(receiver_first ? "receiver first" : "sender first");
        StandinOptions options;
        options.hold_first_drop = !receiver_first;
        SerialStandin standin(options);
        Side sender;
        Side receiver;
        sender.put("a.txt", "called while opening\n");
        const std::vector<std::string> extra = {"-S1", kTimeout};
        if (receiver_first) {
            start(receiver, standin, 1, with(extra, {"--receive"}));
            ASSERT_TRUE(standin.wait_for_opens(1, 1, kBoundSeconds));
            start(sender, standin, 0, with(extra, {"--send", "a.txt"}));
        } else {
            start(sender, standin, 0, with(extra, {"--send", "a.txt"}));
            ASSERT_TRUE(standin.wait_for_opens(0, 1, kBoundSeconds));
            start(receiver, standin, 1, with(extra, {"--receive"}));
        }
        EXPECT_EQ(0, sender.wait()) << told(sender);
        EXPECT_EQ(0, receiver.wait()) << told(receiver);
        EXPECT_EQ("called while opening\n", receiver.read("a.txt"));
    }
}

// The exit status of a batch transfer whose link was lost (the other side gone).
constexpr int kLinkLostStatus = 15;

// An adapter unplugged in the middle of a transfer ends it at once as a lost link: the receiver
// whose device went away waits no link timeout (it has one longer than the test's bound), says
// why, and leaves no half file; the sender, whose other side went silent, gives up after its own.
TEST(SerialPort, UnpluggedInTheMiddleOfATransfer) {
    SerialStandin standin(StandinOptions{});
    Side sender;
    Side receiver;
    sender.put("big.bin", pattern(400000, 3));
    start(receiver, standin, 1, {"-S1", "--link-timeout=600", "--receive"});
    start(sender, standin, 0, {"-S1", kTimeout, "--send", "big.bin"});
    // The transfer is under way (a bound for a broken run only).
    for (int waited_ms = 0; standin.bytes_from(0) < 3000; ++waited_ms) {
        ASSERT_LT(waited_ms, kBoundSeconds * 1000) << told(sender) << told(receiver);
        usleep(1000);
    }
    standin.unplug(1);
    EXPECT_EQ(kLinkLostStatus, receiver.wait()) << told(receiver);
    EXPECT_EQ(kLinkLostStatus, sender.wait()) << told(sender);
    EXPECT_NE(std::string::npos, receiver.errors().find("went away (Input/output error)"))
        << receiver.errors();
    EXPECT_NE(std::string::npos, test::read_file(receiver.dir + ".trace").find("the port is gone"));
    EXPECT_FALSE(receiver.has("big.bin"));
}

// An idle td whose adapter is unplugged and plugged in again opens it again by itself, and then
// takes a transfer on it (its menu's automatic receive).
TEST(SerialPort, ReplugWhileIdle) {
    SerialStandin standin(StandinOptions{});
    const std::string dir = test::make_temp_directory("serial-idle");
    test::TdProcess idle =
        test::start_td(dir, "wait:\"Transfer Completed\" sleep:500\n",
                       with(standin.port_args(0), {"-S1", "-A", kTimeout}), standin.environment());
    ASSERT_TRUE(standin.wait_for_opens(0, 1, kBoundSeconds));
    ASSERT_TRUE(test::wait_for_screen(idle, "Tandrel", kBoundSeconds));
    standin.unplug(0);
    // td finds its device gone while it watches the line for a call; it comes back once it is
    // plugged in again.
    standin.replug(0);
    ASSERT_TRUE(standin.wait_for_opens(0, 2, kBoundSeconds));
    Side sender;
    sender.put("back.txt", "after the replug\n");
    start(sender, standin, 1, {"-S1", kTimeout, "--send", "back.txt"});
    EXPECT_EQ(0, sender.wait()) << told(sender);
    EXPECT_EQ(0, test::wait_td(idle, kBoundSeconds));
    EXPECT_EQ("after the replug\n", test::read_file(dir + "/back.txt"));
    test::discard_state(idle);
    test::remove_tree(dir);
}

// While td holds a native UART its receive FIFO hands over every byte; the trigger the port had
// is put back when td ends, also by a signal.
TEST(SerialPort, ReceiveTriggerWhileHeld) {
    StandinOptions options;
    options.model = SerialModel::Uart16550;
    SerialStandin standin(options);
    const std::string dir = test::make_temp_directory("serial-trigger");
    test::TdProcess td = test::start_td(dir, "sleep:60000 Esc\n",
                                        with(standin.port_args(0), {"-S1"}), standin.environment());
    ASSERT_TRUE(test::wait_for_screen(td, "Tandrel", kBoundSeconds));
    EXPECT_EQ(1, standin.trigger(0));
    EXPECT_EQ(8, standin.trigger(1));  // the other port is not td's
    kill(td.pid, SIGTERM);
    test::wait_td(td, kBoundSeconds);
    EXPECT_EQ(8, standin.trigger(0));
    test::discard_state(td);
    test::remove_tree(dir);
}

// Over a USB adapter, whose every modem ioctl is a round trip on its bus (the stand-in's model: a
// millisecond), a file crosses whole, with the plain protocol as against a DOS machine.
TEST(SerialPort, FileOverAUsbAdapter) {
    StandinOptions options;
    options.model = SerialModel::Usb;
    options.latency_ms = 1;
    SerialStandin standin(options);
    Side sender;
    Side receiver;
    sender.put("usb.txt", pattern(300, 5));
    start(receiver, standin, 1, {"-S1", "--plain", kTimeout, "--receive"});
    start(sender, standin, 0, {"-S1", "--plain", kTimeout, "--send", "usb.txt"});
    EXPECT_EQ(0, sender.wait()) << told(sender);
    EXPECT_EQ(0, receiver.wait()) << told(receiver);
    EXPECT_TRUE(sender.read("usb.txt") == receiver.read("USB.TXT")) << told(receiver);
}

// A file that this process cannot write, as a device attribute of the system is for a user: read
// only where the tests do not run as root, immutable (root cannot open it for writing either)
// where they do. The file can be written and removed again once this is gone.
class Unwritable {
  public:
    explicit Unwritable(const std::string& path) : path_(path) {
        if (geteuid() != 0) {
            made_ = chmod(path.c_str(), 0444) == 0;
            return;
        }
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            made_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) close(fd);
    }
    ~Unwritable() {
        if (!made_) return;
        if (geteuid() != 0) {
            chmod(path_.c_str(), 0644);
            return;
        }
        const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) close(fd);
    }
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;
    bool made() const { return made_; }

  private:
    std::string path_;
    bool made_ = false;
};

// The receive trigger of a native UART while td holds it, through the port's rx_trig_bytes: where
// it can be written it is 1 while td holds the port and what it was once td has ended; where it
// cannot, td says once what would make the port faster and the command, though it opens the port
// twice (its adapter is unplugged and plugged in again). Either way td takes a transfer on it.
TEST(SerialPort, ReceiveTriggerSetOrAdviceOnce) {
    const struct Case {
        const char* name;
        bool writable;
        int held;  // the trigger while td holds the port
    } cases[] = {{"writable", true, 1}, {"not writable", false, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandinOptions options;
        options.model = SerialModel::Uart16550;
        SerialStandin standin(options);
        const std::string sys = test::make_temp_directory("serial-sys");
        const std::string trigger = sys + "/class/tty/ttyS0/rx_trig_bytes";
        std::filesystem::create_directories(sys + "/class/tty/ttyS0");
        test::write_file(trigger, "8\n");
        std::optional<Unwritable> unwritable;
        if (!c.writable) {
            unwritable.emplace(trigger);
            if (!unwritable->made()) {
                test::remove_tree(sys);
                GTEST_SKIP() << "a file this process cannot write cannot be made here";
            }
        }
        const auto trigger_now = [&] { return test::read_file(trigger); };
        const std::string dir = test::make_temp_directory("serial-advice");
        const std::string log = dir + ".stderr";
        const auto said = [&] { return test::read_file(log); };
        test::TdProcess idle = test::start_td_logged(
            dir, "wait:\"Transfer Completed\" sleep:500\n",
            with(standin.port_args(0), {"--sys-dir=" + sys, "-S1", "-A", kTimeout}),
            standin.environment(), log);
        // Never left running by a test that fails early.
        const struct Ender {
            test::TdProcess& td;
            ~Ender() { test::end_td(td); }
        } ender{idle};
        ASSERT_TRUE(standin.wait_for_opens(0, 1, kBoundSeconds));
        ASSERT_TRUE(test::wait_for_screen(idle, "Tandrel", kBoundSeconds));
        EXPECT_EQ(std::to_string(c.held) + "\n", trigger_now());
        standin.unplug(0);
        // Once td has found its device gone, it is plugged in again and opened once more.
        bool noticed = false;
        for (int waited_ms = 0; !(noticed = said().find("went away") != std::string::npos) &&
                                waited_ms < kBoundSeconds * 1000;
             ++waited_ms)
            usleep(1000);
        ASSERT_TRUE(noticed) << said();
        standin.replug(0);
        ASSERT_TRUE(standin.wait_for_opens(0, 2, kBoundSeconds)) << said();
        Side sender;
        sender.put("a.txt", "over a 16550\n");
        start(sender, standin, 1, {"-S1", kTimeout, "--send", "a.txt"});
        EXPECT_EQ(0, sender.wait()) << told(sender);
        EXPECT_EQ(0, test::wait_td(idle, kBoundSeconds)) << said();
        EXPECT_EQ("over a 16550\n", test::read_file(dir + "/a.txt"));
        EXPECT_EQ("8\n", trigger_now());
        const std::string advice =
            "td: " + standin.device(0) +
            " hands over what it receives 8 bytes at a time or after a pause (its receive FIFO "
            "trigger); a transfer runs about three times faster with a trigger of 1. As root: "
            "echo 1 > " + trigger + "\n";
        const std::string text = said();
        const size_t first = text.find(advice);
        if (c.writable) {
            EXPECT_EQ(std::string::npos, text.find("receive FIFO trigger")) << text;
        } else {
            EXPECT_NE(std::string::npos, first) << text;
            EXPECT_EQ(std::string::npos, text.find(advice, first + 1)) << text;
        }
        test::discard_state(idle);
        test::remove_tree(dir);
        std::remove(log.c_str());
        unwritable.reset();
        test::remove_tree(sys);
    }
}

}  // namespace
}  // namespace td
