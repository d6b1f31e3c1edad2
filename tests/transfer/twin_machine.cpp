// The twin machine (twin.h): this file is compiled into the second copy of td in the test program
// (CMakeLists.txt: td_core_twin), so every td name here is the twin's own.
#include "transfer/twin_machine.h"

#include <cstring>
#include <string>

#include "dos/dos.h"
#include "frontend/trace.h"
#include "link/wait.h"
#include "shell/wiring.h"
#include "state/current_path.h"
#include "state/settings.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/transfer_pair.h"
#include "transfer/twin_end.h"

namespace twin {

namespace {

namespace x = td::xfer;

// Any number other than 0 or 1 comes out as Quadram.
x::Link link_of(int link) {
    return link == 0 ? x::Link::Serial : link == 1 ? x::Link::Ibm : x::Link::Quadram;
}

// Settles directory, attributes, settings and trace before the transfer, since the transfer runs
// under them. The result is 0 for a receive, -1 when the host directory has no DOS alias, -2 when
// not every name could be marked, otherwise what send_marked_files returned.
int do_job(const Job& job) {
    if (!job.directory.empty()) {
        std::strcpy(td::current_path, job.directory.c_str());
        td::dos_change_directory(td::current_path);
    }
    // Comes after the directory change, so that bare names are looked up in the job's directory.
    for (const std::string& name : job.read_only)
        td::dos_set_attributes(name.c_str(), td::kAttrReadOnly);
    if (job.skip_duplicates >= 0) td::settings.skip_duplicates = static_cast<uint8_t>(job.skip_duplicates);
    if (!job.trace.empty()) {
        td::trace_option(("--trace=" + job.trace).c_str());
        td::trace_start();
    }
    int status = 0;
    switch (job.kind) {
        case Job::Receive:
        case Job::ReceiveAfterCall:
            td::receive_files(td::new_receive(), job.kind == Job::Receive);
            break;
        case Job::Send: {
            std::vector<std::string> names = job.names;
            if (!job.host_directory.empty()) {
                char alias[13] = {};
                // The break leaves only the switch, so a trace that was started is still stopped
                // below.
                if (td::dos_name_of_host("C:\\", job.host_directory.c_str(), alias) != 1) {
                    status = -1;
                    break;
                }
                std::strcpy(td::current_path, ("C:\\" + std::string(alias)).c_str());
                td::dos_change_directory(td::current_path);
                // The host names give way to their 8.3 aliases, looked up in the directory just
                // entered; 13 bytes hold 8 + 1 + 3 characters and the NUL.
                names.clear();
                for (const std::string& host : job.names) {
                    char shown[13] = {};
                    td::dos_name_of_host(td::current_path, host.c_str(), shown);
                    names.push_back(shown);
                }
            }
            if (job.send_directory_path) {
                td::settings.send_options_on = 1;
                td::settings.same_name_directory = 1;
            }
            const int32_t marked = x::list_and_mark(names);
            // All or nothing: with three names and two marked, nothing is sent and the status is
            // -2.
            status = marked == static_cast<int32_t>(names.size())
                         ? td::send_marked_files(td::new_send(), marked)
                         : -2;
            x::clear_listed();
            break;
        }
    }
    if (!job.trace.empty()) td::trace_stop();
    return status;
}

}  // namespace

// A twin switched off during the job never returns from the cable's call, so nothing after do_job
// runs: `result` keeps the values it came with and the cable sees the side parked, not done.
void run_twin(Cable& cable, const Setup& setup, const Job& job, Result* result) {
    const x::Link link = link_of(setup.link);
    x::Machine m = x::on_drive(setup.drive, link);
    m.free_memory = setup.free_memory;
    m.plain = setup.plain;
    m.codec = setup.codec;
    m.stream = setup.stream;
    m.baud_divisor = setup.baud_divisor;
    m.confirm_key = setup.confirm_key;
    const uint32_t esc_at = setup.esc_at_file_bytes;
    m.esc_when = [&cable, esc_at, fired = false]() mutable {
        if (esc_at > 0 && !fired) {
            const td::Transfer& t = td::last_transfer();
            const uint32_t moved = t.sending ? t.send.file_bytes : t.receive.file.bytes;
            // The count can jump past the mark between two looks, hence >=: with a mark of 1000, a
            // look at 900 falls through to the release test and one at 1024 fires. After that only
            // the release can ask for Esc.
            if (moved >= esc_at) {
                fired = true;
                return true;
            }
        }
        return cable.released();
    };
    // Wraps the whole condition, so the byte mark and the release come under the same limit.
    if (setup.one_esc) m.esc_when = x::once(m.esc_when);

    // As every test's machine is (tests/support/wired_program.cpp).
    static const bool wired = [] {
        td::wire_program();
        return true;
    }();
    (void)wired;
    // Keeps the port names of successive twins in one process apart, as in "-twin-1-com" and
    // "-twin-2-com".
    static int counter = 0;
    const std::string tag = std::to_string(getpid()) + "-twin-" + std::to_string(++counter);
    const std::string com = "td-xfer-" + tag + "-com";
    const std::string lpt = "td-xfer-" + tag + "-lpt";
    // A twin switched off before stopped inside its loops: its link may still be this copy's,
    // and what its held keys and stall limits would have put back on the way out is put back
    // here.
    td::set_link_port(nullptr);
    td::keys_held = false;
    td::abort_typed = false;
    // Named so that it lasts until the function returns; a temporary would be gone before the job
    // began.
    const td::StallLimit no_stall_limit(0);
    x::bring_up(link, m, com, lpt);
    x::TwinEnd end(cable, Cable::kTwin);
    td::set_link_port(&end);
    result->status = do_job(job);
    // `end` lives on this stack, so the link must let go of it before the function returns.
    td::set_link_port(nullptr);
    result->message = x::message();
    result->files_received = td::last_transfer().receive.files;
    result->bytes_received = td::last_transfer().receive.bytes;
    result->outcome = static_cast<int>(td::last_transfer().outcome);
    result->path = td::current_path;
    result->keys_left = td::kbd_buffered();
    td::free_file_list();
    // Told only after `result` is filled, so a test thread that waits in stopped() finds it
    // complete.
    cable.done(Cable::kTwin);
    td::ports_stop();
    td::set_host_input(nullptr);
    x::esc_condition = nullptr;
    for (const std::string* name : {&com, &lpt}) {
        char path[512];
        td::cable_path(name->c_str(), path, sizeof path);
        std::remove(path);
    }
}

}  // namespace twin
