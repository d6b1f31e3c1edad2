// A batch receive's exit status, run in this process against a sender the test plays.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "frontend/batch.h"
#include "frontend/trace.h"
#include "transfer/scripted_td_sender.h"
#include "transfer/solo.h"

namespace td::xfer {
namespace {

// A batch receive into `in` from the sender `script` plays: its exit status, and what it said on
// standard error into `said`.
int batch_receive_from(const std::string& in, const std::function<void(ScriptedPeer&)>& script,
                       std::string* said = nullptr) {
    // The options last from one call to the next, so they are cleared before --receive is set.
    reset_batch_options();
    bool refused = false;
    EXPECT_TRUE(batch_option("--receive", &refused));
    // No case expects -1, so a run that never sets the status fails the caller's comparison.
    int status = -1;
    testing::internal::CaptureStderr();
    // The script plays the sender while the last lambda runs td's side. It writes status by
    // reference, which is read only after run_solo returns.
    run_solo(Link::Ibm, on_drive(in, Link::Ibm), script, [&status] {
        const char* args[] = {"--receive"};
        status = run_batch(1, args);
    });
    // The capture is ended whether or not the caller wants the text, as GoogleTest allows one
    // capture of standard error at a time.
    const std::string text = testing::internal::GetCapturedStderr();
    if (said != nullptr) *said = text;
    return status;
}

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
        // The peer's single Wake is all that separates the two cases; after it the script returns
        // and sends nothing more.
        const int status = batch_receive_from(in.path(), [&c](ScriptedPeer& line) {
            if (c.calls) line.put_code(ControlCode::Wake);
        });
        EXPECT_EQ(c.status, status) << c.what;
    }
}

// A name refused or a file not kept is named on standard error with why, not only by the status
// at the end; a name the other side sent is shown with its unprintable bytes as \xNN.
TEST(BatchStatus, RefusedAndFailedFilesAreNamedWithTheirCause) {
    // Each script starts after the call and the block size are settled. The rows whose script is
    // answered with Cancel expect 14; the rows where the session goes on to EndOfTransfer without
    // the file being kept expect 17.
    const struct {
        const char* what;
        std::function<void(ScriptedPeer&, ScriptedSender&)> send;
        int status;
        std::string said;
    } cases[] = {
        {"not an 8.3 name",
         [](ScriptedPeer&, ScriptedSender& sender) {
             EXPECT_EQ(code(ControlCode::Cancel), sender.offer(header_for("A*B.TXT", 5)));
         },
         14, "td: A*B.TXT: name refused: not a DOS name (8.3)\n"},
        {"a directory under the name",
         [](ScriptedPeer&, ScriptedSender& sender) {
             EXPECT_EQ(code(ControlCode::Cancel), sender.offer(header_for("SUB", 5)));
         },
         14, "td: SUB: name refused: something that is not a file stands under this name\n"},
        {"a directory that cannot be made",
         [](ScriptedPeer& line, ScriptedSender&) {
             // The record is zeroed, so the bytes after the path in the fixed-size block are NULs.
             // C:\SUB exists, and the refusal comes from the A*B below it.
             DirectoryRecord record{};
             std::strcpy(record.path, "C:\\SUB\\A*B");
             line.put_code(ControlCode::Directory);
             line.put_block(record.path, kDirectoryRecordSize);
             EXPECT_EQ(code(ControlCode::Cancel), line.take_code());
         },
         14, "td: C:\\SUB\\A*B: name refused: the directory cannot be made or entered here\n"},
        {"ended short",
         [](ScriptedPeer&, ScriptedSender& sender) {
             // The header announces 900 bytes more than the one block sent: with blocks of 4096,
             // 4096 of 4996 arrive. ShortBlock is followed at once by EndOfFile, with no data
             // between them, so the file ends short.
             const std::vector<uint8_t> data = random_bytes(sender.block_size(), 1);
             ASSERT_EQ(code(ControlCode::Ack),
                       sender.offer(header_for("SHORT.BIN", sender.block_size() + 900u)));
             ASSERT_EQ(code(ControlCode::Ack), sender.send_data_block(data.data(), data.size()));
             sender.send_code(ControlCode::ShortBlock);
             sender.send_code(ControlCode::EndOfFile);
             sender.send_code(ControlCode::EndOfTransfer);
         },
         17, "td: SHORT.BIN: file error: ended before its announced size, not kept\n"},
        {"a real name td does not create",
         [](ScriptedPeer& line, ScriptedSender& sender) {
             Agreement agreement;
             // The DOS name X.TXT is acceptable; the real name is what is turned down. The answer
             // is Skipped, not Cancel, so the sender goes on to end the file and the transfer in
             // order.
             EXPECT_EQ(code(ControlCode::Skipped),
                       offer_by_real_name(line, agreement, "X.TXT", "x\x1b[2J.txt", 5));
             sender.send_code(ControlCode::EndOfFile);
             sender.send_code(ControlCode::EndOfTransfer);
         },
         17,
         "td: x\\x1B[2J.txt: name refused: a name td does not create (unsafe, or one td keeps "
         "for itself)\n"},
    };
    for (const auto& c : cases) {
        TempDir in("in");
        // Two rows need this directory: one offers a file named SUB, the other asks for a
        // directory below it.
        fs::create_directory(in / "SUB");
        std::string said;
        const int status = batch_receive_from(
            in.path(),
            [&c](ScriptedPeer& line) {
                ScriptedSender sender(line);
                sender.call_and_negotiate(4096);
                c.send(line, sender);
            },
            &said);
        EXPECT_EQ(c.status, status) << c.what << said;
        EXPECT_NE(std::string::npos, said.find(c.said)) << c.what << said;
    }
}

// The trace says it too, where it happened.
TEST(BatchStatus, TraceNamesTheRefusedFile) {
    TempDir in("in");
    TempDir logs("logs");
    const std::string trace = logs / "trace.txt";
    // The trace file is named first and then opened; both must work before the receive, or there
    // is nothing to read back.
    ASSERT_TRUE(trace_option(("--trace=" + trace).c_str()));
    ASSERT_EQ(0, trace_start());
    const int status = batch_receive_from(in.path(), [](ScriptedPeer& line) {
        ScriptedSender sender(line);
        sender.call_and_negotiate(4096);
        EXPECT_EQ(code(ControlCode::Cancel), sender.offer(header_for("A*B.TXT", 5)));
    });
    // Stopped before the file is read, so that what the trace wrote is complete.
    trace_stop();
    EXPECT_EQ(14, status);
    const std::vector<uint8_t> bytes = read_file(trace);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(std::string::npos, text.find("A*B.TXT: name refused: not a DOS name (8.3)")) << text;
}

// A sender whose directory the other side refuses names it.
TEST(BatchStatus, RefusedDirectoryIsNamed) {
    TempDir drive("drive");
    TempDir out("out");
    fs::create_directory(out / "tree");
    // The file gives the tree something to send, but the script refuses the directory and takes
    // nothing after that.
    write_file(out / "tree/a.txt", random_bytes(10, 2));
    const std::string tree = out / "tree";
    reset_batch_options();
    bool refused = false;
    ASSERT_TRUE(batch_option("--send", &refused));
    Machine m = on_drive(drive.path(), Link::Ibm);
    m.plain = true;
    int status = -1;
    testing::internal::CaptureStderr();
    run_solo(
        Link::Ibm, m,
        [](ScriptedPeer& line) {
            EXPECT_EQ(code(ControlCode::Wake), line.take_code());
            EXPECT_EQ(code(ControlCode::Negotiate), line.take_code());
            // The two bytes are the proposed block size; sending them back unchanged accepts it.
            uint8_t word[2];
            ASSERT_TRUE(line.take_block(word, 2));
            line.put_block(word, 2);
            EXPECT_EQ(code(ControlCode::Directory), line.take_code());
            char record[kDirectoryRecordSize];
            ASSERT_TRUE(line.take_block(record, kDirectoryRecordSize));
            line.put_code(ControlCode::Cancel);
        },
        [&] {
            const char* args[] = {"--send", tree.c_str()};
            status = run_batch(2, args);
        });
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(14, status) << said;
    // The directory is named by its path on the host, as given in the arguments, not by the path
    // in the record sent.
    EXPECT_NE(std::string::npos,
              said.find("td: " + tree +
                        ": name refused: the other side cannot make or enter this directory\n"))
        << said;
}

}  // namespace
}  // namespace td::xfer
