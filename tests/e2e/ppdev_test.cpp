// Two tds on real parallel ports through Linux ppdev, each port a stand-in (tests/standin/) that
// the tds open as they open /dev/parport0: transfers both ways with each port type.
#include <gtest/gtest.h>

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
    standin::Port& port(int end) { return cable_->port[end]; }

    // Starts `side` with `args` on the stand-in.
    void start(Side& side, const std::vector<std::string>& args) {
        const Environment env(dir_);
        side.start(args);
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
// cable; every byte goes through the ppdev calls of both sides.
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
    EXPECT_TRUE(one.read("out/big.bin") == two.read("in/out/big.bin"));
    EXPECT_EQ(one.read("out/small.txt"), two.read("in/out/small.txt"));
    EXPECT_TRUE(two.read("back.bin") == one.read("in/back.bin"));
}

INSTANTIATE_TEST_SUITE_P(Ppdev, PpdevTypes,
                         ::testing::Values(PortType{"Ibm", "-P1"}, PortType{"Quadram", "-P1Q"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace td
