#include "doscmd/dos_command.h"

#include <gtest/gtest.h>

#include <string>

namespace td {
namespace {

// The length byte counts from the leading blank to the end of the command, without the CR.
TEST(CommandTail, LengthByteTextAndCarriageReturn) {
    const std::string longest(kDosCommandLength, 'x');
    const struct {
        const char* switch_text;
        std::string command;
        std::string body;
    } cases[] = {
        {"/C", "DIR", " /C DIR"},
        {"-c", "touch 'a b'", " -c touch 'a b'"},
        {"/C", "", " /C "},
        {"/C", longest, " /C " + longest},
    };
    for (const auto& c : cases) {
        uint8_t tail[kCommandTailSize] = {};
        const int length = build_command_tail(c.switch_text, c.command.c_str(), tail);
        EXPECT_EQ(static_cast<int>(c.body.size()), length);
        EXPECT_EQ(c.body.size(), tail[0]);
        EXPECT_EQ(c.body + "\r", std::string(reinterpret_cast<char*>(tail + 1), length + 1));
    }
}

}  // namespace
}  // namespace td
