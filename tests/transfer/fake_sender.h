// A sender played by the test, code by code, against a real receiver in the peer of a Pair: for
// exchanges that a sending td never makes (a file that ends early, a header chosen by hand).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "transfer/link_control.h"
#include "transfer/receive.h"
#include "transfer/transfer_pair.h"

namespace td::xfer {

inline int receive_now() {
    receive_files(new_receive(), true);
    return 0;
}

inline int code(ControlCode c) {
    return static_cast<int>(c);
}

// The call and the block size.
inline void call_and_negotiate() {
    work_out_block_sizes(last_transfer());
    ASSERT_EQ(1, send_code(ControlCode::Wake));
    ASSERT_TRUE(negotiate_block_size(last_transfer()));
}

inline FileHeader header_for(const std::string& name, uint32_t size) {
    FileHeader h{};
    h.attribute = kAttrArchive;
    h.time = pack_dos_time(12, 0, 0);
    h.date = pack_dos_date(2020, 1, 1);
    h.size = size;
    std::memcpy(h.name, name.data(), std::min(name.size(), sizeof h.name));
    h.mark = 1;
    return h;
}

// Sends a header; returns the receiver's answer.
inline int offer(const FileHeader& h) {
    if (send_code(ControlCode::Header) != 1) return -100;
    if (send_block(&h, kFileHeaderSize) != 1) return -101;
    return receive_code();
}

// Sends one block (code 15 first when it is short) and returns the receiver's answer (below -99
// when the link failed on the way).
inline int send_data_block(const uint8_t* data, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    if (length < last_transfer().block_size && send_code(ControlCode::ShortBlock) != 1) return -100;
    if (send_code(ControlCode::Block) != 1) return -100;
    if (send_block(data, static_cast<int>(length)) != 1) return -101;
    if (send_code(sum) != 1) return -100;
    return receive_code();
}

// Sends a whole file as a sending td does: header, blocks, EndOfFile. Returns the answer to the
// header, or the first answer to a block that was not Ack.
inline int send_whole_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const int answer = offer(header_for(name, static_cast<uint32_t>(bytes.size())));
    if (answer != code(ControlCode::Ack)) return answer;
    for (size_t at = 0; at < bytes.size(); at += last_transfer().block_size) {
        const size_t length = std::min<size_t>(last_transfer().block_size, bytes.size() - at);
        const int block_answer = send_data_block(bytes.data() + at, length);
        if (block_answer != code(ControlCode::Ack)) return block_answer;
    }
    send_code(ControlCode::EndOfFile);
    return answer;
}

}  // namespace td::xfer
