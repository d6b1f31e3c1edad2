// One td machine in this process, its link a scripted peer (scripted_peer.h): the protocol's cases
// without a second process and without the wall clock. And a sender played by the script, code by
// code, for exchanges that a sending td never makes (a file that ends early, a header chosen by
// hand).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "transfer/fake_sender.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/scripted_peer.h"
#include "transfer/transfer_pair.h"

namespace td::xfer {

// What the machine reports when its side is done.
struct SoloReport {
    std::string message;  // row 25
    int32_t files_received = 0;
};

// Brings `m` up on `link` (its own private cable, which nothing uses: the peer takes its place),
// runs `script` as the other side while `body` runs here, and reports.
inline SoloReport run_solo(Link link, const Machine& m,
                           const std::function<void(ScriptedPeer&)>& script,
                           const std::function<void()>& body) {
    static int counter = 0;
    const std::string tag = std::to_string(getpid()) + "-solo-" + std::to_string(++counter);
    const std::string com = "td-xfer-" + tag + "-com";
    const std::string lpt = "td-xfer-" + tag + "-lpt";
    bring_up(link, m, com, lpt);
    SoloReport report;
    {
        ScriptedPeer peer(script);
        peer.start();
        body();
        peer.finish();
    }
    report.message = message();
    report.files_received = last_transfer().receive.files;
    ports_stop();
    set_host_input(nullptr);
    esc_condition = nullptr;
    for (const std::string* name : {&com, &lpt}) {
        char path[512];
        cable_path(name->c_str(), path, sizeof path);
        std::remove(path);
    }
    return report;
}

// A receive of this machine from the scripted sender.
inline SoloReport receive_from(const std::string& drive, Link link,
                               const std::function<void(ScriptedPeer&)>& script,
                               const Machine* machine = nullptr) {
    const Machine m = machine != nullptr ? *machine : on_drive(drive, link);
    return run_solo(link, m, script, [] { receive_files(new_receive(), true); });
}

// A send of this machine's files `names` to the receiver the script plays; what row 25 says
// at its end.
inline std::string send_to_script(Link link, const Machine& m,
                                  const std::vector<std::string>& names,
                                  const std::function<void(ScriptedPeer&)>& script) {
    return run_solo(link, m, script,
                    [&names] {
                        send_marked_files(new_send(), list_and_mark(names));
                        clear_listed();
                    })
        .message;
}

// A td receiver's part after a file's last block and of the transfer's end: EndOfFile, the
// file's CRC-32 (into `crc`), answered Ack, then EndOfTransfer.
inline void take_td_file_and_transfer_end(ScriptedPeer& peer, uint8_t* crc) {
    EXPECT_EQ(code(ControlCode::EndOfFile), peer.take_code());
    EXPECT_TRUE(peer.take_block(crc, kCrcSize));
    peer.put_code(ControlCode::Ack);
    EXPECT_EQ(code(ControlCode::EndOfTransfer), peer.take_code());
}
inline void take_td_file_and_transfer_end(ScriptedPeer& peer) {
    uint8_t crc[kCrcSize];
    take_td_file_and_transfer_end(peer, crc);
}

// A plain sender played by the script.
class ScriptedSender {
  public:
    explicit ScriptedSender(ScriptedPeer& peer) : peer_(peer) {}

    // The call and the block size: the one a sender's memory of `proposal` bytes proposes,
    // answered by the receiver.
    void call_and_negotiate(uint16_t proposal) {
        peer_.put_code(ControlCode::Wake);
        peer_.put_code(ControlCode::Negotiate);
        const uint8_t word[2] = {static_cast<uint8_t>(proposal),
                                 static_cast<uint8_t>(proposal >> 8)};
        peer_.put_block(word, 2);
        uint8_t answer[2] = {};
        ASSERT_TRUE(peer_.take_block(answer, 2));
        block_size_ = static_cast<uint16_t>(answer[0] | (answer[1] << 8));
    }
    uint16_t block_size() const { return block_size_; }

    // Sends a header; returns the receiver's answer.
    int offer(const FileHeader& h) {
        peer_.put_code(ControlCode::Header);
        peer_.put_block(&h, kFileHeaderSize);
        return peer_.take_code();
    }
    // Sends one block (code 15 first when it is short) and returns the receiver's answer.
    int send_data_block(const uint8_t* data, size_t length) {
        uint8_t sum = 0;
        for (size_t i = 0; i < length; ++i)
            sum = static_cast<uint8_t>(sum + data[i]);
        if (length < block_size_) peer_.put_code(ControlCode::ShortBlock);
        peer_.put_code(ControlCode::Block);
        peer_.put_block(data, length);
        peer_.put_code(sum);
        return peer_.take_code();
    }
    // Sends a whole file as a sending td does: header, blocks, EndOfFile. Returns the answer to
    // the header, or the first answer to a block that was not Ack.
    int send_whole_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        const int answer = offer(header_for(name, static_cast<uint32_t>(bytes.size())));
        if (answer != code(ControlCode::Ack)) return answer;
        for (size_t at = 0; at < bytes.size(); at += block_size_) {
            const size_t length = std::min<size_t>(block_size_, bytes.size() - at);
            const int block_answer = send_data_block(bytes.data() + at, length);
            if (block_answer != code(ControlCode::Ack)) return block_answer;
        }
        peer_.put_code(ControlCode::EndOfFile);
        return answer;
    }
    void send_code(ControlCode c) { peer_.put_code(c); }

  private:
    ScriptedPeer& peer_;
    uint16_t block_size_ = 0;
};

}  // namespace td::xfer
