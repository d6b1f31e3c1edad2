// A td sender's headers played by a script (solo.h): the first offers the extension, and every
// header goes with a name record of the file's own name.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "transfer/extension.h"
#include "transfer/solo.h"

namespace td::xfer {

// Sends the header of `dos_name` (`size` bytes) with its real name `real`; returns the receiver's
// answer. `agreement` is the transfer's, Open before the first header.
inline int offer_by_real_name(ScriptedPeer& line, Agreement& agreement, const std::string& dos_name,
                              const std::string& real, uint32_t size) {
    FileHeader header = header_for(dos_name, size);
    const bool first = agreement.open();
    if (first) header.reserved = kHeaderOffer;
    line.put_code(ControlCode::Header);
    line.put_block(&header, kFileHeaderSize);
    if (first) {
        const int offer = line.take_code();
        EXPECT_TRUE(is_offer_answer(offer)) << offer;
        agreement.agree(offer);
    }
    const std::string names = name_record(agreement, &header, kFileHeaderSize, real, false);
    line.put_block(names.data(), names.size());
    return line.take_code();
}

}  // namespace td::xfer
