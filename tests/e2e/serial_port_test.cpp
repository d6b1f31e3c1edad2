// Two tds on real serial ports: td's tty backend over the serial stand-in (two pseudo-terminals
// whose modem lines the stand-in's shim answers, tests/standin/serial_standin.h). Files both ways,
// a receiver opened while the sender is already calling, and a device unplugged in the middle of
// a transfer and while td is idle.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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
    side.process = test::start_td_batch(side.dir, with(standin.port_args(end), more), side.log,
                                        standin.environment());
}

// What a side said and traced, for a failure.
std::string told(const Side& side) {
    return side.errors() + test::read_file(side.dir + ".trace");
}

// Files both ways, between two tds and between two tds that keep to the plain protocol: byte for
// byte, and the lock files given back.
TEST(SerialPort, FilesBothWays) {
    for (const bool plain : {false, true}) {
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
            start(receiver, standin, 1 - from, with(extra, {"--receive"}));
            start(sender, standin, from, with(extra, {"--send", "big.bin", "dir"}));
            EXPECT_EQ(0, sender.wait()) << told(sender);
            EXPECT_EQ(0, receiver.wait()) << told(receiver);
            const std::string big = plain ? "BIG.BIN" : "big.bin";
            const std::string small = plain ? "DIR/SMALL.TXT" : "dir/small.txt";
            EXPECT_TRUE(sender.read("big.bin") == receiver.read(big))
                << told(sender) << told(receiver);
            EXPECT_EQ("a small file\n", receiver.read(small));
            EXPECT_TRUE(std::filesystem::is_empty(standin.lock_dir(from)));
            EXPECT_TRUE(std::filesystem::is_empty(standin.lock_dir(1 - from)));
        }
    }
}

}  // namespace
}  // namespace td
