// A file cut at half way by killing the sending td resumes when it is sent again: the receiving
// td kept the part that had arrived, only the rest crosses, and the file ends byte for byte equal.
#include "transfer/resume.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/batch_support.h"
#include "pc/digest.h"
#include "support/td_process.h"

namespace td {
namespace {

using namespace test::batch;
namespace fs = std::filesystem;

// The data blocks a trace shows sent (repeats left out), and the block size agreed.
struct Sent {
    int blocks = 0;
    uint32_t block_size = 0;
};

Sent sent_in_trace(const std::string& path) {
    Sent sent;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.find("> ") != std::string::npos && line.find("1 Block: ") != std::string::npos &&
            line.find("(repeat") == std::string::npos)
            ++sent.blocks;
        const size_t at = line.find("block size answered: ");
        if (at != std::string::npos)
            sent.block_size = static_cast<uint32_t>(std::stoul(line.substr(at + 21)));
    }
    return sent;
}

TEST(Resume, SenderKilledAtHalfWayResumes) {
    if (!digest_available()) GTEST_SKIP() << "built without libcrypto: no resume";
    constexpr size_t kSize = 4u << 20;
    Side sender;
    Side receiver;
    const std::string content = pattern(kSize, 9);
    sender.put("big.bin", content);
    const std::string part = (fs::path(receiver.dir) / kept_part_name("big.bin")).string();
    const std::string ends_cable = "--lpt1=cable:" + test::unique_name("resume");
    const std::vector<std::string> ends = {ends_cable, "--com1=none", "-P1", kTimeout};

    receiver.start_first(with(ends, {"--receive"}));
    sender.start(with(ends, {"--send", "big.bin"}));
    // The sender is killed once the receiver's kept part has reached half of the file, however
    // long that takes.
    bool half = false;
    while (!half && receiver.running() && sender.running()) {
        std::error_code ignored;
        half = fs::file_size(part, ignored) >= kSize / 2 && !ignored;
        if (!half) usleep(10000);
    }
    ASSERT_TRUE(half) << "receiver " << receiver.state() << ", sender " << sender.state();
    kill(sender.process.pid, SIGKILL);
    sender.wait();
    EXPECT_EQ(15, receiver.wait()) << receiver.errors();
    EXPECT_FALSE(receiver.has("big.bin"));
    const auto kept_bytes = static_cast<uint32_t>(fs::file_size(part));
    EXPECT_LT(kept_bytes, kSize);

    const std::string trace = receiver.dir + ".trace";
    receiver.start_first(with(ends, {"--receive"}));
    sender.start(with(ends, {"--send", "--trace=" + trace, "big.bin"}));
    // Half of 4 MiB handshaken byte by byte, each block traced: on a machine whose every core is
    // busy, minutes.
    constexpr int kLongBound = 200;  // within the suite's 300 s for a test
    EXPECT_EQ(0, sender.wait(kLongBound)) << sender.errors();
    EXPECT_EQ(0, receiver.wait(kLongBound)) << receiver.errors();
    EXPECT_TRUE(content == receiver.read("big.bin"));  // not printed: 4 MiB
    const Sent sent = sent_in_trace(trace);
    std::remove(trace.c_str());
    ASSERT_GT(sent.block_size, 0u);
    const uint32_t kept = kept_bytes / sent.block_size * sent.block_size;
    EXPECT_GE(kept, kSize / 2 - sent.block_size);
    // The sender's line of the file says where it was resumed.
    EXPECT_NE(std::string::npos,
              sender.errors().find("bytes  (resumed at " + std::to_string(kept) + ")"))
        << sender.errors();
    EXPECT_EQ(static_cast<int>((kSize - kept + sent.block_size - 1) / sent.block_size),
              sent.blocks);
    // Nothing of the part is left.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(receiver.dir), fs::directory_iterator()));
}

}  // namespace
}  // namespace td
