#include "pc/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace td {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds the bytes 1 ms apart, then lets the Esc timeout pass.
Bytes decode(const std::string& input) {
    KeyDecoder d;
    Bytes out;
    int64_t t = 1000;
    for (const char c : input)
        key_decoder_feed(d, static_cast<uint8_t>(c), t++, out);
    key_decoder_expire(d, t + kKeyEscTimeoutMs, out);
    return out;
}

Bytes ext(uint8_t scan) {
    return {0, scan};
}

struct Case {
    const char* terminal;
    std::string input;
    Bytes expected;
};

TEST(KeyDecoder, SequencesOfEachTerminal) {
    const Case cases[] = {
        // xterm (normal and application cursor mode)
        {"xterm", "\x1bOP", ext(59)},
        {"xterm", "\x1bOQ", ext(60)},
        {"xterm", "\x1bOS", ext(62)},
        {"xterm", "\x1b[15~", ext(63)},
        {"xterm", "\x1b[17~", ext(64)},
        {"xterm", "\x1b[21~", ext(68)},
        {"xterm", "\x1b[H", ext(71)},
        {"xterm", "\x1bOH", ext(71)},
        {"xterm", "\x1b[F", ext(79)},
        {"xterm", "\x1bOF", ext(79)},
        {"xterm", "\x1b[A", ext(72)},
        {"xterm", "\x1bOB", ext(80)},
        {"xterm", "\x1b[D", ext(75)},
        {"xterm", "\x1b[C", ext(77)},
        {"xterm", "\x1b[2~", ext(82)},
        {"xterm", "\x1b[3~", ext(83)},
        {"xterm", "\x1b[5~", ext(73)},
        {"xterm", "\x1b[6~", ext(81)},
        {"xterm", "\x1b[1;5F", ext(117)},
        {"xterm", "\x1b[1;5H", ext(119)},
        {"xterm", "\x1b[1;2P", ext(84)},
        {"xterm", "\x1b[3;5~", ext(147)},
        {"xterm", "\x1b[1;2A", ext(72)},
        {"xterm", "\x1b[1;3D", ext(155)},
        {"xterm", "\x1bOM", {13}},
        {"xterm", "\x1bOq", {'1'}},
        // tmux and screen (TERM=screen*)
        {"screen", "\x1b[1~", ext(71)},
        {"screen", "\x1b[4~", ext(79)},
        {"screen", "\x1b[4;5~", ext(117)},
        {"screen", "\x1bOR", ext(61)},
        {"tmux", "\x1b[1;5F", ext(117)},
        {"tmux", "\x1b[20~", ext(67)},
        // rxvt
        {"rxvt", "\x1b[7~", ext(71)},
        {"rxvt", "\x1b[8~", ext(79)},
        {"rxvt", "\x1b[8^", ext(117)},
        {"rxvt", "\x1b[11~", ext(59)},
        {"rxvt", "\x1b[14~", ext(62)},
        // Linux console
        {"linux", "\x1b[[A", ext(59)},
        {"linux", "\x1b[[E", ext(63)},
        {"linux", "\x1b[1~", ext(71)},
        {"linux", "\x1b[4~", ext(79)},
        {"linux", "\x1b[19~", ext(66)},
        // Alt+letter: ESC prefix or the eighth bit
        {"esc",
         "\x1b"
         "e",
         ext(18)},
        {"esc", "\x1bS", ext(31)},
        {"esc",
         "\x1b"
         "d",
         ext(32)},
        {"esc",
         "\x1b"
         "f",
         ext(33)},
        {"meta", "\xe5", ext(18)},
        {"meta", "\xf3", ext(31)},
        {"meta", "\xe4", ext(32)},
        {"meta", "\xe6", ext(33)},
        // ordinary bytes
        {"any", "\r", {13}},
        {"any", "\n", {13}},
        {"any", "\x7f", {8}},
        {"any", "\x08", {8}},
        {"any", "\t", {9}},
        {"any", "\x03", {3}},
        {"any", "aZ/?", {'a', 'Z', '/', '?'}},
        {"any", "\x1b", {27}},
        // 00h (Ctrl+Space, Ctrl+@) is the PC's Ctrl+2: 0 and scan code 3, never a lone 0
        {"any", std::string("\0H", 2), {0, 3, 'H'}},
        {"esc", std::string("\x1b\0H", 3), {27, 0, 3, 'H'}},
        // UTF-8 input becomes CP437; characters without a glyph are dropped
        {"utf8", "\xc3\xa9", {0x82}},
        {"utf8", "\xe2\x94\x80", {0xC4}},
        {"utf8",
         "\xe2\x82\xac"
         "a",
         {'a'}},  // the euro sign has no glyph
        {"utf8",
         "\xf0\x9f\x98\x80"
         "b",
         {'b'}},
        // unknown sequences vanish whole, with nothing of them left as keys
        {"unknown", "\x1b[99~x", {'x'}},
        {"unknown", "\x1b[200~y", {'y'}},
        {"unknown",
         "\x1b[?1;2c"
         "z",
         {'z'}},
        {"unknown",
         "\x1b[<0;1;2M"
         "w",
         {'w'}},
        {"esc", "\x1bO", ext(24)},  // Alt+Shift+O: ESC O and nothing after it
        {"unknown", "\x1b[I", {}},
        {"unknown", "\x1bOz", {}},
        {"unknown", "\x1b[1;2;3;4;5;6A", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, decode(c.input))
            << c.terminal << " " << testing::PrintToString(c.input);
    }
}

TEST(KeyDecoder, LoneEscIsTimedByTheCaller) {
    KeyDecoder d;
    Bytes out;
    key_decoder_feed(d, 0x1b, 100, out);
    EXPECT_EQ(100 + kKeyEscTimeoutMs, key_decoder_deadline(d));
    key_decoder_expire(d, 100 + kKeyEscTimeoutMs - 1, out);
    EXPECT_TRUE(out.empty());
    key_decoder_expire(d, 100 + kKeyEscTimeoutMs, out);
    EXPECT_EQ(Bytes{27}, out);
    EXPECT_EQ(-1, key_decoder_deadline(d));

    // Esc, then a letter after the timeout: two keys, not Alt+letter.
    out.clear();
    key_decoder_feed(d, 0x1b, 200, out);
    key_decoder_feed(d, 'e', 200 + kKeyEscTimeoutMs, out);
    EXPECT_EQ((Bytes{27, 'e'}), out);

    // Esc Esc: two Escs after the timeout; Esc then Enter at once: both keys.
    EXPECT_EQ((Bytes{27, 27}), decode("\x1b\x1b"));
    EXPECT_EQ((Bytes{27, 13}), decode("\x1b\r"));
    EXPECT_EQ((Bytes{27, 27, 27}), decode("\x1b\x1b\x1b"));
    // Alt with an arrow as ESC ESC [ A.
    EXPECT_EQ(ext(152), decode("\x1b\x1b[A"));
}

// ESCDELAY sets the timeout in milliseconds, as for ncurses programs; what is not a whole number
// of 0 or more leaves the default.
TEST(KeyDecoder, EscDelaySetsTheTimeout) {
    struct DelayCase {
        const char* escdelay;
        int64_t timeout_ms;
    };
    const DelayCase cases[] = {
        {nullptr, kKeyEscTimeoutMs},
        {"", kKeyEscTimeoutMs},
        {"300", 300},
        {"1000", 1000},
        {"0", 1},
        {"0x20", 32},
        {"-5", kKeyEscTimeoutMs},
        {"25ms", kKeyEscTimeoutMs},
        {"99999999999", kKeyEscTimeoutMs},
    };
    for (const DelayCase& c : cases)
        EXPECT_EQ(c.timeout_ms, key_esc_timeout_ms(c.escdelay))
            << (c.escdelay ? c.escdelay : "null");

    // A longer timeout keeps an arrow key whose bytes a slow link split apart, also after a reset.
    KeyDecoder d;
    d.esc_timeout_ms = key_esc_timeout_ms("300");
    key_decoder_reset(d);
    Bytes out;
    key_decoder_feed(d, 0x1b, 1000, out);
    EXPECT_EQ(1300, key_decoder_deadline(d));
    key_decoder_expire(d, 1299, out);
    key_decoder_feed(d, '[', 1299, out);
    key_decoder_feed(d, 'A', 1400, out);
    EXPECT_EQ(ext(72), out);
    out.clear();
    key_decoder_feed(d, 0x1b, 2000, out);
    key_decoder_expire(d, 2300, out);
    EXPECT_EQ(Bytes{27}, out);
}

TEST(KeyDecoder, SequencesSplitAcrossReadsAndTheirTimeout) {
    KeyDecoder d;
    Bytes out;
    // A sequence arriving in pieces within the timeout is still one key.
    key_decoder_feed(d, 0x1b, 0, out);
    key_decoder_feed(d, '[', 20, out);
    key_decoder_feed(d, '1', 40, out);
    key_decoder_feed(d, ';', 60, out);
    key_decoder_feed(d, '5', 80, out);
    EXPECT_TRUE(out.empty());
    key_decoder_feed(d, 'F', 100, out);
    EXPECT_EQ(ext(117), out);

    // An unfinished sequence that stalls is dropped; what follows is read afresh.
    out.clear();
    key_decoder_feed(d, 0x1b, 1000, out);
    key_decoder_feed(d, '[', 1001, out);
    key_decoder_feed(d, '1', 1002, out);
    key_decoder_expire(d, 1002 + kKeyEscTimeoutMs, out);
    EXPECT_TRUE(out.empty());
    key_decoder_feed(d, 'A', 2000, out);
    EXPECT_EQ(Bytes{'A'}, out);

    // A UTF-8 character split in two reads; a lead byte left alone is a meta character.
    out.clear();
    key_decoder_feed(d, 0xc3, 3000, out);
    key_decoder_feed(d, 0xa9, 3010, out);
    EXPECT_EQ(Bytes{0x82}, out);
    out.clear();
    key_decoder_feed(d, 0xe5, 4000, out);  // Alt+e with the meta bit, or a UTF-8 lead
    EXPECT_TRUE(out.empty());
    key_decoder_expire(d, 4000 + kKeyEscTimeoutMs, out);
    EXPECT_EQ(ext(18), out);
    // A meta character followed at once by another key.
    EXPECT_EQ((Bytes{0, 18, 'x'}), decode("\xe5x"));
}

TEST(KeyDecoder, ArbitraryInputGivesOnlyWholeKeys) {
    // Bytes drawn mostly from the pieces of sequences, at random pauses.
    const uint8_t pieces[] = {0x1b, '[',  'O',  '1', '5',  ';',  '~', 'A', 'F', 'P', 0xc3,
                              0xa9, 0xe5, 0x9b, 'x', '\r', 0x7f, '[', '2', '^', '?', 'M'};
    uint32_t seed = 12345;
    KeyDecoder d;
    Bytes out;
    int64_t t = 0;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 8;
        t += (r & 31) == 0 ? 40 : 1;
        key_decoder_feed(d, pieces[r % sizeof pieces], t, out);
    }
    key_decoder_expire(d, t + kKeyEscTimeoutMs, out);
    // Alt+letters, F1-F10 plain and with Shift, Ctrl, Alt, the cursor block and its Ctrl and Alt
    // forms.
    std::vector<bool> known(256, false);
    for (uint8_t c = 'a'; c <= 'z'; ++c)
        known[letter_scan_code(c)] = true;
    for (const auto& [low, high] : {std::pair{59, 68},
                                    {71, 83},
                                    {84, 113},
                                    {115, 119},
                                    {132, 132},
                                    {141, 141},
                                    {145, 147},
                                    {151, 163}}) {
        for (int c = low; c <= high; ++c)
            known[static_cast<std::size_t>(c)] = true;
    }
    int extended = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != 0) continue;
        ++extended;
        ASSERT_LT(i + 1, out.size()) << "an extended key without its scan code at the end";
        EXPECT_TRUE(known[out[i + 1]]) << "scan code " << int(out[i + 1]) << " at " << i;
        ++i;
    }
    EXPECT_GT(extended, 100);  // the input did make keys of the sequences
}

TEST(KeyDecoder, LetterScanCodes) {
    EXPECT_EQ(18, letter_scan_code('E'));
    EXPECT_EQ(31, letter_scan_code('s'));
    EXPECT_EQ(16, letter_scan_code('q'));
    EXPECT_EQ(50, letter_scan_code('M'));
    EXPECT_EQ(0, letter_scan_code('1'));
}

}  // namespace
}  // namespace td
