// A headless td waiting in its main menu with Auto on, called by a sender on the same virtual
// cable: the sender is a child of the test that speaks through the link control layer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/file_list.h"
#include "link/ports.h"
#include "link/serial.h"
#include "pc/bios_ports.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "state/settings.h"
#include "support/td_process.h"
#include "transfer/link_control.h"
#include "transfer/test_transfer.h"

namespace td {
namespace {

// Exit statuses of the sender child.
constexpr int kCallTaken = 10;
constexpr int kCallNotTaken = 11;
constexpr int kFileSent = 12;
// A failed step of the send: kSendFailed + the step (1 sizes ... 8 end of transfer).
constexpr int kSendFailed = 20;

// Takes the other end of the cable as LPT1 (IBM type) and brings the link up.
void bring_up_sender(const std::string& cable) {
    reset_bios_ports();
    reset_ports();
    reset_settings();
    new_transfer(true).agreement.refuse();  // a scripted side offers nothing unless told
    kbd_reset();
    io_reset();
    ports_option(("--lpt1=cable:" + cable).c_str());
    set_link_stall_timeout_ms(2000);
    ports_start();
    settings.port_index = 0;
    link_kind = kParallelLink;
    open_link();
}

// Sends one file the way the send loop does: call, block size, header, blocks, end.
int send_one_file(const std::string& name, const std::string& data) {
    if (work_out_block_sizes(last_transfer()) != 1) return kSendFailed + 1;
    if (send_code(ControlCode::Wake) != 1) return kCallNotTaken;
    if (!negotiate_block_size(last_transfer())) return kSendFailed + 2;
    FileEntry entry{};
    entry.attribute = 0x20;
    entry.time = (12 << 11) | (34 << 5);
    entry.date = ((2020 - 1980) << 9) | (6 << 5) | 15;
    entry.size = static_cast<uint32_t>(data.size());
    std::strncpy(entry.name, name.c_str(), sizeof entry.name - 1);
    entry.mark = 1;
    if (send_file_header(last_transfer(), entry) != HeaderAnswer::Accepted) return kSendFailed + 3;
    for (size_t sent = 0; sent < data.size();) {
        const size_t length = std::min<size_t>(last_transfer().block_size, data.size() - sent);
        if (length < last_transfer().block_size && send_code(ControlCode::ShortBlock) != 1)
            return kSendFailed + 4;
        if (send_code(ControlCode::Block) != 1) return kSendFailed + 4;
        if (send_block(data.data() + sent, static_cast<int>(length)) != 1) return kSendFailed + 5;
        if (send_code(last_block_sum) != 1) return kSendFailed + 5;
        const int answer = receive_code();
        if (answer == code_value(ControlCode::Nak)) continue;
        if (answer != code_value(ControlCode::Ack)) return kSendFailed + 6;
        sent += length;
    }
    if (send_code(ControlCode::EndOfFile) != 1) return kSendFailed + 7;
    if (send_code(ControlCode::EndOfTransfer) != 1) return kSendFailed + 8;
    return kFileSent;
}

// Runs `body` in a child on the cable; its status, or -1 when it did not end in time (killed).
template <typename Body>
int run_sender(const std::string& cable, int timeout_ms, Body body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        bring_up_sender(cable);
        const int status = body();
        ports_stop();
        _exit(status);
    }
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

struct Receiver {
    std::string drive = test::make_temp_directory("menus-recv");
    std::string shots = test::make_temp_directory("menus-recv-shots");
    test::TdProcess process;
    ~Receiver() {
        test::discard_state(process);
        test::remove_tree(drive);
        test::remove_tree(shots);
    }
};

TEST(MenusAutoReceive, AWaitingMenuTakesTheCallOnlyWithAutoOn) {
    const struct {
        const char* what;
        const char* keys;
        int expected;
    } cases[] = {
        {"Auto on", "", kCallTaken},
        // Options, Receive, Auto (now off), back to the main menu, which then waits.
        {"Auto off", "\"o\" \"r\" \"a\" Esc Esc ", kCallNotTaken},
    };
    for (const auto& c : cases) {
        const std::string cable = test::unique_name("auto");
        Receiver receiver;
        // The receiver's keys are done (its menu waits) once its first picture is there; then
        // it waits three seconds for the call.
        const std::string ready = receiver.shots + "/ready";
        receiver.process = test::start_td(receiver.drive,
                                          std::string(c.keys) + "shot:" + ready + " sleep:3000",
                                          {"--lpt1=cable:" + cable, "--com1=none", "-1"});
        const int result = run_sender(cable, 20000, [&ready] {
            while (access(ready.c_str(), F_OK) != 0) usleep(1000);
            if (send_code(ControlCode::Wake) != 1) return kCallNotTaken;
            send_code(ControlCode::Cancel);  // ends the receive the call started
            return kCallTaken;
        });
        EXPECT_EQ(c.expected, result < 0 ? kCallNotTaken : result) << c.what;
        EXPECT_EQ(0, test::wait_td(receiver.process, 20)) << c.what;
    }
}

TEST(MenusAutoReceive, ReceivesByItselfAndPaintsItsMenuAgain) {
    const std::string cable = test::unique_name("auto-file");
    Receiver receiver;
    receiver.process = test::start_td(
        receiver.drive, "shot:" + receiver.shots + "/ready wait:\"Transfer Completed\" shot:" +
            receiver.shots + "/after",
        {"--lpt1=cable:" + cable, "--com1=none", "-A", "-0"});
    std::string data;
    for (int i = 0; i < 3000; ++i)
        data += static_cast<char>('A' + i % 26);
    const int result = run_sender(cable, 30000, [&] {
        while (access((receiver.shots + "/ready").c_str(), F_OK) != 0) usleep(1000);
        return send_one_file("HELLO.TXT", data);
    });
    EXPECT_EQ(kFileSent, result);
    ASSERT_EQ(0, test::wait_td(receiver.process, 60));
    EXPECT_EQ(data, test::read_file(receiver.drive + "/HELLO.TXT"));
    const std::string after = test::read_file(receiver.shots + "/after");
    EXPECT_NE(std::string::npos, after.find("│  Out Bound  Flight Plan  Cargo Bay  In Bound  │"));
    EXPECT_NE(std::string::npos, after.find(" Select Files to Send"));
    EXPECT_NE(std::string::npos, after.find("Transfer Completed!"));
}

}  // namespace
}  // namespace td
