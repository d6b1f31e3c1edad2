/*
 * Checks how key reading chooses between live keys and a macro, and what it records. The shared
 * macro state drives this: position is the next byte to store or play, limit ends playback, and
 * the recording and playing flags select the mode. Live keys come from two places: kbd_type puts
 * bytes in the keyboard buffer before the read, while a FakeHost supplies its queued keys when a
 * read waits. The last tests run macros through the line prompt.
 */
#include "keys/keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "keys/macro.h"
#include "pc/keyboard.h"
#include "screen/line_editor.h"
#include "state/settings.h"
#include "support/fake_host.h"
#include "support/screen_fixture.h"

namespace td {
namespace {

void load_macro(const std::vector<uint8_t>& bytes) {
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes. Longer input must fit the macro buffer, as no length is checked here.
    if (!bytes.empty()) std::memcpy(macro.buffer, bytes.data(), bytes.size());
    macro.position = 0;
    macro.limit = static_cast<int>(bytes.size());
    macro.playing = true;
}

// Counts reads, not keys: an extended key takes two, a zero and then its scan code.
std::vector<int> read_keys(int count) {
    std::vector<int> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(read_key());
    return keys;
}

using KeyInput = test::ScreenFixture;

TEST_F(KeyInput, RecordingStoresEveryByteReadBothBytesOfExtendedKeys) {
    test::FakeHost host;
    host.text("ab").extended(kScanAltF).key(kKeyEnter);
    macro.recording = true;
    EXPECT_EQ((std::vector<int>{'a', 'b', 0, kScanAltF, kKeyEnter}), read_keys(5));
    ASSERT_EQ(5, macro.position);
    // Compared as memory because the zero of the extended key would end a string comparison early.
    EXPECT_EQ(0, std::memcmp(macro.buffer, "ab\0\x21\r", 5));
    EXPECT_TRUE(macro.recording);
}

TEST_F(KeyInput, RecordingEndsSilentlyWhenTheBufferIsFull) {
    test::FakeHost host;
    host.text("xyz");
    macro.recording = true;
    // Two bytes are free: x and y fill them, and z is still delivered but not stored.
    macro.position = kMacroBufferSize - 2;
    EXPECT_EQ((std::vector<int>{'x', 'y', 'z'}), read_keys(3));
    EXPECT_FALSE(macro.recording);
    EXPECT_EQ(kMacroBufferSize, macro.position);
    EXPECT_EQ('y', macro.buffer[kMacroBufferSize - 1]);
    EXPECT_EQ(0, host.beeps());
}

TEST_F(KeyInput, FlushedReadTakesOnlyAKeyPressedAfterTheCallAlsoWhileRecording) {
    test::FakeHost host;
    host.key('n');
    kbd_type('y');  // typed ahead
    macro.recording = true;
    // The y typed ahead is dropped and must not reach the recording either, so position is 1, not
    // 2.
    EXPECT_EQ('n', read_key_flushed());
    EXPECT_EQ(1, macro.position);
    EXPECT_EQ('n', macro.buffer[0]);
}

TEST_F(KeyInput, PlaybackDeliversTheBufferThenGoesLive) {
    test::FakeHost host;
    host.key('L');
    load_macro({'A', 0, kScanAltF, kKeyEnter});
    EXPECT_EQ((std::vector<int>{'A', 0, kScanAltF, kKeyEnter}), read_keys(4));
    // Playback is already off after the last byte, before any live key is asked for.
    EXPECT_FALSE(macro.playing);
    EXPECT_EQ('L', read_key());

    load_macro({});  // a macro of zero bytes plays nothing
    host.key('M');
    EXPECT_EQ('M', read_key());
    EXPECT_FALSE(macro.playing);

    load_macro({'F'});  // during playback the flushed read takes the macro's byte
    kbd_type('q');
    EXPECT_EQ('F', read_key_flushed());
    EXPECT_EQ(0, host.exhausted_waits());
}

TEST_F(KeyInput, EscOrF2AbortsPlaybackAnyOtherKeyIsSwallowed) {
    // A key typed during playback is taken out of the buffer in all cases. Esc and F2 both make
    // the read return Esc in place of the macro's A; other keys are lost and A is played.
    struct Case {
        std::vector<uint8_t> typed;
        int first_read;
        bool still_playing;
    } cases[] = {
        {{kKeyEsc}, kKeyEsc, false},
        {{0, kScanF2}, kKeyEsc, false},
        {{'x'}, 'A', true},
        {{0, kScanF1}, 'A', true},  // both bytes of an extended key are swallowed
        {{}, 'A', true},
    };
    for (const Case& c : cases) {
        reset_keys();
        test::FakeHost host;
        load_macro({'A', 'B'});
        for (uint8_t b : c.typed)
            kbd_type(b);
        EXPECT_EQ(c.first_read, read_key());
        EXPECT_EQ(c.still_playing, macro.playing);
        EXPECT_FALSE(key_waiting());
        if (!c.still_playing) {
            EXPECT_EQ(0, macro.position) << "the next byte stays unplayed";
        }
    }
}

TEST_F(KeyInput, TracedPlaybackPlaysTheSameBytes) {
    settings.macro_trace = 1;
    // No live key is supplied, so both bytes must come from the macro.
    load_macro({'A', 'B'});
    EXPECT_EQ((std::vector<int>{'A', 'B'}), read_keys(2));
}

TEST_F(KeyInput, PlayedAltFSwitchesTheLanguageInAPrompt) {
    // A hex escape takes in all hex digits that follow, so the letter after \xC4 must not be one
    // of A to F. The French title is in slot 2, matching the language value expected below.
    const MessageRow title = {{"Enter\xC4Macro\xC4Name", nullptr, "Entrez\xC4le\xC4Nom", nullptr}};
    settings.display_language = 0;
    load_macro({'d', 0, kScanAltF, 'x', kKeyEnter});
    char buffer[65] = "";
    EXPECT_EQ(1, prompt_line(buffer, title, 64, 1));
    // Alt+F is acted on by the prompt and leaves no character in the text; the letters are stored
    // in upper case.
    EXPECT_STREQ("DX", buffer);
    EXPECT_EQ(2, settings.display_language);
}

TEST_F(KeyInput, EscDuringPlaybackActsAsEscOnTheScreen) {
    test::FakeHost host;
    load_macro({'a', 'b', kKeyEnter});
    kbd_type(kKeyEsc);
    char buffer[65] = "";
    const MessageRow title = {{"Name", nullptr, nullptr, nullptr}};
    // Esc is waiting before the first read, so it cancels the prompt before the macro's a or b can
    // be entered.
    EXPECT_EQ(-1, prompt_line(buffer, title, 8, 1));
    EXPECT_STREQ("", buffer);
    EXPECT_FALSE(macro.playing);
}

TEST_F(KeyInput, ResetLeavesTheMacroIdle) {
    macro.recording = true;
    macro.position = 12;
    macro_reset();
    EXPECT_FALSE(macro.recording || macro.playing);
    EXPECT_EQ(0, macro.position);
    // The limit goes back to the whole buffer, not the length of a macro loaded earlier.
    EXPECT_EQ(kMacroBufferSize, macro.limit);
}

}  // namespace
}  // namespace td
