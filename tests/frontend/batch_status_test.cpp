// A batch receive's exit status, run in this process against a sender the test plays.
#include <gtest/gtest.h>

#include "frontend/batch.h"
#include "transfer/solo.h"

namespace td::xfer {
namespace {

// A sender that called and then stopped has lost the link (15); one that never called is no
// connection (16).
TEST(BatchStatus, SenderStoppingAfterTheCallIsALostLink) {
    const struct {
        const char* what;
        bool calls;
        int status;
    } cases[] = {{"called, then nothing", true, 15}, {"never called", false, 16}};
    for (const auto& c : cases) {
        TempDir in("in");
        bool refused = false;
        ASSERT_TRUE(batch_option("--receive", &refused));
        int status = -1;
        run_solo(
            Link::Ibm, on_drive(in.path(), Link::Ibm),
            [&c](ScriptedPeer& line) {
                if (c.calls) line.put_code(ControlCode::Wake);
            },
            [&status] {
                const char* args[] = {"--receive"};
                status = run_batch(1, args);
            });
        EXPECT_EQ(c.status, status) << c.what;
    }
}

}  // namespace
}  // namespace td::xfer
