// The rows below the counters of the progress screens: the current file's and the whole send's
// share, the rate over the last seconds and the time left, on a clock of the test's own; and the
// counters' rows as they stand beside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frontend/progress.h"
#include "pc/video_memory.h"
#include "screen/messages.h"
#include "screen/video.h"
#include "state/settings.h"
#include "support/screen_dump.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/solo.h"
#include "transfer/test_transfer.h"
#include "transfer/transfer_pair.h"

namespace td {
namespace {

// Time for the fixture's tests is this one number: begin_screen is handed fake_clock, so a rate or
// a time left depends only on how far a test moves clock_ms between two reports of bytes. Each
// test starts a screen, writes the transfer's counters itself through last_transfer(), calls
// last_display() so the rows are redrawn, and reads the text back from the screen. No bytes cross
// a link there. The last test instead runs a real send against a scripted receiver and takes its
// time from the link's port.
int64_t clock_ms = 0;
int64_t fake_clock() {
    return clock_ms;
}

class ProgressFlow : public ::testing::Test {
  protected:
    // Also called by hand inside a test to start a case afresh. The settings go back to their
    // defaults here, which the tests that never choose a language rely on: they read the values at
    // column 18, where the plain English labels leave them.
    void SetUp() override {
        reset_settings();
        reset_screen();
        video_hw_reset(false);
        video_init();
        // The start value does not matter to the figures, as they come from differences between
        // readings.
        clock_ms = 100000;
    }

    // Rows 5-20, columns 1-45: the progress area.
    static std::string progress_area() {
        std::string out;
        // Sixteen rows of 45 columns each. The bar added after each row keeps its trailing blanks
        // visible in a failure message and makes the width part of the comparison.
        for (int row = 5; row <= 20; ++row)
            out += test::screen_text(row, 1, 45) + "|\n";
        return out;
    }

    // A send of 300,000 bytes in three files: the first, of 200,000 bytes, acknowledged at
    // 10,000 bytes a second for five seconds.
    static void send_midway(int language) {
        // Set before begin_screen, since the labels and the column of the values both depend on
        // the language.
        settings.display_language = static_cast<int16_t>(language);
        begin_screen(true, fake_clock);
        last_transfer().send.files_left = 3;
        last_transfer().send.total = 300000;
        // The arguments are changes, not new values: with three zeros the screen still shows the 3
        // files left that were set above.
        count_sent(0, 0, 0);
        last_transfer().send.file_bytes = 0;
        last_transfer().send.file_size = 200000;
        last_display().file_named(last_transfer(), "BIG.BIN");
        // Reports zero bytes before the clock moves, so the five seconds that follow are measured
        // from a known start: 50,000 bytes over 5 seconds make the 10,000 a second.
        last_display().file_bytes(last_transfer());
        for (int second = 1; second <= 5; ++second) {
            clock_ms += 1000;
            // Only the bytes of the current file grow; nothing is added to the bytes of finished
            // files. The row for the bytes sent must still show 50000, so the display has to count
            // the file under way too.
            last_transfer().send.file_bytes += 10000;
            last_display().file_bytes(last_transfer());
        }
    }

    // A receive: the header announced 80,000 bytes, 30,000 have been written at 6,000 a second.
    static void receive_midway(int language) {
        settings.display_language = static_cast<int16_t>(language);
        begin_screen(false, fake_clock);
        count_received(0, 0);
        // On this side the size comes from the file's header and the progress from the bytes
        // written, not from the send's fields. No total for the whole transfer is set.
        last_transfer().receive.header.size = 80000;
        last_transfer().receive.file.bytes = 0;
        last_display().file_named(last_transfer(), "DATA.ZIP");
        last_display().file_bytes(last_transfer());
        for (int second = 1; second <= 5; ++second) {
            clock_ms += 1000;
            last_transfer().receive.file.bytes += 6000;
            last_display().file_bytes(last_transfer());
        }
    }
};

// Shares are cut down, not rounded: 50,000 of 200,000 is 25% and 5 of the 20 cells, while 50,000
// of 300,000 is 16.67%, shown as 16% with 3 cells. The 250,000 bytes left at 10,000 a second take
// 25 seconds. The column of the values follows the longest label, so "Time to Landing" moves them
// three columns to the right of where "Bytes/Second" leaves them in plain English.
TEST_F(ProgressFlow, SendScreenMidwayInEveryLanguage) {
    const struct {
        int language;
        const char* area;
    } cases[] = {
        {kThemedEnglish,
         "                                             |\n"
         " ┌────────────────────────────┐              |\n"
         " │ Loading File  BIG.BIN      │              |\n"
         " │ Bytes Loaded  50000        │              |\n"
         " └────────────────────────────┘              |\n"
         "   █████░░░░░░░░░░░░░░░  25%                 |\n"
         "                                             |\n"
         " ┌────────────────────────────┐              |\n"
         " │ File(s) Left  3            │              |\n"
         " │ File(s) Sent  0            │              |\n"
         " │ Bytes Sent    50000        │              |\n"
         " └────────────────────────────┘              |\n"
         "   ███░░░░░░░░░░░░░░░░░  16%                 |\n"
         "                                             |\n"
         "   Bytes/Second     10000                    |\n"
         "   Time to Landing  0:00:25                  |\n"},
        {kPlainEnglish,
         "                                             |\n"
         " ┌────────────────────────────┐              |\n"
         " │ Loading File  BIG.BIN      │              |\n"
         " │ Bytes Loaded  50000        │              |\n"
         " └────────────────────────────┘              |\n"
         "   █████░░░░░░░░░░░░░░░  25%                 |\n"
         "                                             |\n"
         " ┌────────────────────────────┐              |\n"
         " │ File(s) Left  3            │              |\n"
         " │ File(s) Sent  0            │              |\n"
         " │ Bytes Sent    50000        │              |\n"
         " └────────────────────────────┘              |\n"
         "   ███░░░░░░░░░░░░░░░░░  16%                 |\n"
         "                                             |\n"
         "   Bytes/Second  10000                       |\n"
         "   Time Left     0:00:25                     |\n"},
        {kFrench,
         "                                             |\n"
         " ┌────────────────────────────────────────┐  |\n"
         " │ Le Chargement du Fichier  BIG.BIN      │  |\n"
         " │ Bytes Chargés             50000        │  |\n"
         " └────────────────────────────────────────┘  |\n"
         "   █████░░░░░░░░░░░░░░░  25%                 |\n"
         "                                             |\n"
         " ┌────────────────────────────────────────┐  |\n"
         " │ Fichier(s) qui Reste      3            │  |\n"
         " │ Fichier(s) Envoyé(s)      0            │  |\n"
         " │ Bytes Envoyés             50000        │  |\n"
         " └────────────────────────────────────────┘  |\n"
         "   ███░░░░░░░░░░░░░░░░░  16%                 |\n"
         "                                             |\n"
         "   Bytes/Seconde             10000           |\n"
         "   Temps Restant             0:00:25         |\n"},
        {kGerman,
         "                                             |\n"
         " ┌──────────────────────────────────┐        |\n"
         " │ Datei wird geladen  BIG.BIN      │        |\n"
         " │ Bytes geladen       50000        │        |\n"
         " └──────────────────────────────────┘        |\n"
         "   █████░░░░░░░░░░░░░░░  25%                 |\n"
         "                                             |\n"
         " ┌──────────────────────────────────┐        |\n"
         " │ Uebrige Datei(en)   3            │        |\n"
         " │ Gesendete Dateien   0            │        |\n"
         " │ Gesendete Bytes     50000        │        |\n"
         " └──────────────────────────────────┘        |\n"
         "   ███░░░░░░░░░░░░░░░░░  16%                 |\n"
         "                                             |\n"
         "   Bytes/Sekunde       10000                 |\n"
         "   Restzeit            0:00:25               |\n"},
    };
    // Each case starts from a cleared screen, as the boxes differ in width and a wider one from
    // the case before could show beside a narrower one.
    for (const auto& c : cases) {
        video_hw_reset(false);
        video_init();
        send_midway(c.language);
        EXPECT_EQ(c.area, progress_area()) << c.language;
    }
}

// 30,000 of 80,000 is 37.5%, shown as 37% with 7 of the 20 cells filled. The receiver knows the
// size of the current file but not of the whole transfer, so the second bar in row 17 and the time
// left in row 20 stay blank, while the rate in row 19 is still shown.
TEST_F(ProgressFlow, ReceiveScreenMidwayInEveryLanguage) {
    const struct {
        int language;
        const char* area;
    } cases[] = {
        {kThemedEnglish,
         "                                             |\n"
         " ┌────────────────────────────────┐          |\n"
         " │ Receiving File    DATA.ZIP     │          |\n"
         " │ Bytes Received    30000        │          |\n"
         " └────────────────────────────────┘          |\n"
         "   ███████░░░░░░░░░░░░░  37%                 |\n"
         "                                             |\n"
         " ┌────────────────────────────────┐          |\n"
         " │ File(s) Received  0            │          |\n"
         " │ Bytes Received    30000        │          |\n"
         " └────────────────────────────────┘          |\n"
         "                                             |\n"
         "                                             |\n"
         "                                             |\n"
         "   Bytes/Second      6000                    |\n"
         "                                             |\n"},
        {kFrench,
         "                                             |\n"
         " ┌───────────────────────────────────────┐   |\n"
         " │ La Réception du Fichier  DATA.ZIP     │   |\n"
         " │ Bytes Reçus              30000        │   |\n"
         " └───────────────────────────────────────┘   |\n"
         "   ███████░░░░░░░░░░░░░  37%                 |\n"
         "                                             |\n"
         " ┌───────────────────────────────────────┐   |\n"
         " │ Fichier(s) Reçu(s)       0            │   |\n"
         " │ Bytes Reçus              30000        │   |\n"
         " └───────────────────────────────────────┘   |\n"
         "                                             |\n"
         "                                             |\n"
         "                                             |\n"
         "   Bytes/Seconde            6000             |\n"
         "                                             |\n"},
    };
    for (const auto& c : cases) {
        video_hw_reset(false);
        video_init();
        receive_midway(c.language);
        EXPECT_EQ(c.area, progress_area()) << c.language;
    }
}

// The rate is that of the last seconds: a line that slows down shows its new speed, not the
// average since the start.
TEST_F(ProgressFlow, RateFollowsASlowingLine) {
    // The bytes of the file are not set to zero here; the time left expected at the end holds only
    // because begin_screen starts a transfer with none.
    begin_screen(true, fake_clock);
    last_transfer().send.total = 1000000;
    last_transfer().send.file_size = 1000000;
    last_display().file_named(last_transfer(), "BIG.BIN");
    for (int second = 1; second <= 10; ++second) {
        clock_ms += 1000;
        last_transfer().send.file_bytes += 10000;
        last_display().file_bytes(last_transfer());
    }
    EXPECT_EQ("10000       ", test::screen_text(19, 18, 12));
    // Six seconds at the new speed must be enough to push every fast sample out of the measure. An
    // average since the start would give 106,000 bytes over 16 seconds, or 6625 a second, instead
    // of 1000.
    for (int second = 1; second <= 6; ++second) {
        clock_ms += 1000;
        last_transfer().send.file_bytes += 1000;
        last_display().file_bytes(last_transfer());
    }
    EXPECT_EQ("1000        ", test::screen_text(19, 18, 12));
    // 894,000 bytes left at 1,000 a second.
    EXPECT_EQ("0:14:54     ", test::screen_text(20, 18, 12));
}

// Blocks that come every millisecond: the rate, the time left and the line's rate show once the
// samples span a second, and stay; a transfer that ends shows its last figures, one shorter than a second its
// rate over the whole of it.
TEST_F(ProgressFlow, FastBlocksShowTheirRate) {
    // The second case ends after 500 blocks, so the checks at 999, 1000 and 2000 milliseconds
    // below apply to the first case only.
    const struct {
        const char* name;
        int64_t ms;  // of blocks of 1,000 bytes, one a millisecond
        const char* rate_before_end;
        const char* rate;
        const char* left;
    } cases[] = {
        {"three seconds", 3000, "1000000     ", "1000000     ", "0:00:00     "},
        {"half a second", 500, "-           ", "1000000     ", "0:00:00     "},
    };
    for (const auto& c : cases) {
        // The whole fixture is set up again, not just the screen, so each case begins with default
        // settings and the clock back at its start.
        SetUp();
        begin_screen(true, fake_clock);
        // One block of 1,000 bytes a millisecond: 3,000,000 bytes in the first case and 500,000 in
        // the second, so the last block brings the file exactly to its size.
        const auto size = static_cast<uint32_t>(c.ms * 1000);
        last_transfer().send.files_left = 1;
        last_transfer().send.total = size;
        last_transfer().send.file_size = size;
        last_transfer().send.file_bytes = 0;
        last_display().file_named(last_transfer(), "FAST.BIN");
        // Compressed to half on the line: row 5 shows the line's rate.
        last_transfer().agreement.state = Extension::On;
        // Half the file's bytes go over the line, 500 for each 1,000, which gives the 500000 a
        // second and the 50% expected in row 5.
        last_transfer().agreement.caps = kCapCrc | kCapCompress;
        last_display().link_mode(last_transfer());
        for (int64_t ms = 1; ms <= c.ms; ++ms) {
            clock_ms += 1;
            last_transfer().send.file_bytes += 1000;
            last_transfer().line_bytes += 500;
            last_display().file_bytes(last_transfer());
            // One millisecond short of a full second there is still a dash. The rate appears at
            // exactly 1000, although the first report of bytes comes at 1, so the span must be
            // counted from the start of the file and not from its first block.
            if (ms == 999) {
                EXPECT_EQ("-           ", test::screen_text(19, 18, 12)) << c.name;
            }
            if (ms == 1000) {
                EXPECT_EQ("1000000     ", test::screen_text(19, 18, 12)) << c.name;
            }
            if (ms == 2000) {
                // A million bytes left at a million a second.
                EXPECT_EQ("1000000     ", test::screen_text(19, 18, 12)) << c.name;
                EXPECT_EQ("0:00:01     ", test::screen_text(20, 18, 12)) << c.name;
                EXPECT_EQ("500000  50% ", test::screen_text(5, 23, 12)) << c.name;
            }
        }
        // Moves the finished file into the totals: one file fewer to go, one more sent, and its
        // size in bytes. The check that follows shows that this alone gives a transfer of half a
        // second no rate.
        count_sent(-1, 1, size);
        EXPECT_EQ(c.rate_before_end, test::screen_text(19, 18, 12)) << c.name;
        // The end of the transfer: a rate already shown stays, and one that never had a second of
        // samples is worked out over the whole time, here 500,000 bytes in half a second, or
        // 1000000. The same goes for the line's 250,000 bytes, which make 500000.
        last_display().elapsed(last_transfer());
        EXPECT_EQ(c.rate, test::screen_text(19, 18, 12)) << c.name;
        EXPECT_EQ(c.left, test::screen_text(20, 18, 12)) << c.name;
        EXPECT_EQ("500000  50% ", test::screen_text(5, 23, 12)) << c.name;
    }
}

// Eight-digit rates, hundreds of hours left and files of 4 GiB stay inside their rows and the
// progress area; nothing else on the screen is touched.
TEST_F(ProgressFlow, LargeFiguresKeepTheLayout) {
    // The time left is rounded up to a full second. At 1,000 a second, 4,294,962,295 bytes remain
    // after five seconds, so 4294962.295 seconds become 4294963, or 1193:02:43. At one byte a
    // second over a million hours remain, too many for the row, and a fixed text stands in for the
    // time.
    const struct {
        int64_t per_second;
        const char* rate;
        const char* left;
    } cases[] = {
        {12345678, "12345678    ", "0:05:43     "},
        {1000, "1000        ", "1193:02:43  "},
        {1, "1           ", ">99999 h    "},
    };
    for (const auto& c : cases) {
        video_hw_reset(false);
        video_init();
        begin_screen(true, fake_clock);
        // Columns 46 to 80 are filled with a marker once the screen has been started. A figure
        // that ran past the progress area would overwrite some of it.
        for (int row = 1; row <= 25; ++row)
            fill_cells(row, 46, 'X', 0x07, 35);
        // Taken after the marker is in place and before any counter is shown, so it is the picture
        // that the untouched rows must still match at the end.
        std::vector<std::string> before;
        for (int row = 1; row <= 25; ++row)
            before.push_back(test::screen_line(row));
        last_transfer().send.files_left = 1;
        // The largest value 32 bits can hold, for a file and for the whole send. At 12,345,678 a
        // second the count reaches 61,728,390, so it does not wrap around within the five seconds.
        last_transfer().send.total = 4294967295LL;
        count_sent(0, 0, 0);
        last_transfer().send.file_size = 4294967295u;
        last_display().file_named(last_transfer(), "HUGE.DAT");
        for (int second = 1; second <= 5; ++second) {
            clock_ms += 1000;
            last_transfer().send.file_bytes += static_cast<uint32_t>(c.per_second);
            last_display().file_bytes(last_transfer());
        }
        EXPECT_EQ(c.rate, test::screen_text(19, 18, 12)) << c.per_second;
        EXPECT_EQ(c.left, test::screen_text(20, 18, 12)) << c.per_second;
        for (int row = 1; row <= 25; ++row) {
            EXPECT_EQ(test::screen_text(row, 46, 35), std::string(35, 'X')) << row;
            // The rows that may change: the file's name and bytes, its bar, the three counters,
            // the bar of the whole send, the rate and the time left. Rows 5 and 11 are not among
            // them, because link_mode is not called here. A new row on the send screen has to be
            // added to this list.
            const bool written = row == 7 || row == 8 || row == 10 || (row >= 13 && row <= 15) ||
                                 row == 17 || row == 19 || row == 20;
            if (!written) {
                EXPECT_EQ(before[static_cast<size_t>(row - 1)], test::screen_line(row)) << row;
            }
        }
    }
}

// Between two tds, in every language and on both screens: row 11 says the extension holds (and
// that the file is resumed), row 5 gives the line's rate beside its label, the rows' values stand where
// the longest label of their rows leaves them, and nothing goes past the progress area.
TEST_F(ProgressFlow, TdToTdRowsInEveryLanguage) {
    // Rows 5 and 19 need not share a column. Row 5 starts its value where the other values stand
    // unless its own label is longer: in German both are at column 29 when receiving, but when
    // sending the values stand at 24 and row 5 needs 28. The last two cases turn off the resuming,
    // which is on by default.
    const struct {
        int language;
        bool sending;
        const char* row5;
        const char* row11;
        const char* row19;
        bool resumed = true;
    } cases[] = {
        {kThemedEnglish, true, "   Line Bytes/Second  6000  50%", "   td to td: Resumed, CRC-32",
         "   Bytes/Second     12000"},
        {kThemedEnglish, false, "   Line Bytes/Second  6000  50%", "   td to td: Resumed, CRC-32",
         "   Bytes/Second      12000"},
        {kFrench, true, "   Bytes/Seconde sur la Ligne  6000  50%", "   td à td: Reprise, CRC-32",
         "   Bytes/Seconde             12000"},
        {kFrench, false, "   Bytes/Seconde sur la Ligne  6000  50%", "   td à td: Reprise, CRC-32",
         "   Bytes/Seconde            12000"},
        {kGerman, true, "   Leitungs-Bytes/Sekunde  6000  50%", "   td zu td: Fortgesetzt, CRC-32",
         "   Bytes/Sekunde       12000"},
        {kGerman, false, "   Leitungs-Bytes/Sekunde   6000  50%",
         "   td zu td: Fortgesetzt, CRC-32", "   Bytes/Sekunde            12000"},
        {kFrench, true, "   Bytes/Seconde sur la Ligne  6000  50%",
         "   td à td: Noms Réels, CRC-32", "   Bytes/Seconde             12000", false},
        {kGerman, false, "   Leitungs-Bytes/Sekunde   6000  50%",
         "   td zu td: Echte Namen, CRC-32", "   Bytes/Sekunde            12000", false},
    };
    for (const auto& c : cases) {
        video_hw_reset(false);
        video_init();
        settings.display_language = static_cast<int16_t>(c.language);
        begin_screen(c.sending, fake_clock);
        for (int row = 1; row <= 25; ++row)
            fill_cells(row, 46, 'X', 0x07, 35);
        Transfer& t = last_transfer();
        // Both directions are filled in whichever one the case shows; the flag given to
        // begin_screen decides which of them the display reads.
        t.send.files_left = 1;
        t.send.total = 100000;
        t.send.file_size = 100000;
        t.receive.header.size = 100000;
        last_display().file_named(t, "PART.BIN");
        // The receiver kept 40,000 bytes of the file from a transfer that was cut.
        if (c.resumed) {
            (c.sending ? t.send.file_bytes : t.receive.file.bytes) = 40000;
            // The kept bytes must not count as speed: the file goes from 40,000 to 64,000 in two
            // seconds, and the rate has to be 12000, not the 32000 that 64,000 bytes in that time
            // would give.
            last_display().kept_part(t, 40000);
        }
        t.agreement.state = Extension::On;
        // The same abilities are agreed in every case, so row 11 cannot tell a resumed file by
        // kCapResume alone. It is the call of kept_part that changes the text from the one about
        // names to the one about resuming.
        t.agreement.caps = kCapNames | kCapCrc | kCapResume | kCapCompress;
        last_display().link_mode(t);
        for (int second = 1; second <= 2; ++second) {
            clock_ms += 1000;
            (c.sending ? t.send.file_bytes : t.receive.file.bytes) += 12000;
            t.line_bytes += 6000;
            last_display().file_bytes(t);
        }
        // Drops the padding at the right, so the expected texts can end at their last character. A
        // blank row gives an empty string, as npos plus one is zero.
        const auto trimmed = [](int row) {
            std::string text = test::screen_text(row, 1, 45);
            return text.substr(0, text.find_last_not_of(' ') + 1);
        };
        const std::string name = std::to_string(c.language) + (c.sending ? " send" : " receive");
        EXPECT_EQ(c.row5, trimmed(5)) << name;
        EXPECT_EQ(c.row11, trimmed(11)) << name;
        EXPECT_EQ(c.row19, trimmed(19)) << name;
        for (int row = 1; row <= 25; ++row)
            EXPECT_EQ(test::screen_text(row, 46, 35), std::string(35, 'X')) << name << " " << row;
    }
}

// Over a slow serial line a block of 1,024 bytes takes about a second: rows 8 and 15 show its
// bytes as they go, and once it is acknowledged the count of acknowledged bytes again. The
// receiver is played by a script in this process, on a clock the bytes at 9,600 baud move.
TEST(ProgressOnTheLine, RowsMoveWithinABlock) {
    using namespace xfer;
    TempDir out("out");
    write_file(out / "SLOW.BIN", random_bytes(2500, 5));
    Machine mine = on_drive(out.path(), Link::Serial);
    // The serial port's 115,200 baud divided by 12 is 9600, the same speed the scripted receiver
    // sets for itself below.
    mine.baud_divisor = 12;
    // Static because a member function of a local struct cannot use the function's ordinary local
    // variables. It therefore outlives the test, and has to be emptied for the case that the test
    // is run again in the same process.
    static std::vector<std::pair<uint64_t, std::string>> seen;
    seen.clear();
    struct Watch : ProgressListener {
        void changed(const ProgressView& view) override {
            // The rows are read from the screen at the moment of the report, so each entry pairs
            // the count the display was given with what it showed for that count.
            seen.emplace_back(view.file_done, screen_row(8) + "|" + screen_row(15));
        }
    } watch;
    bool sent = false;
    std::string message_here;
    run_solo(
        Link::Serial, mine,
        [](ScriptedPeer& peer) {
            // The script follows the sender's order exactly. A failed ASSERT leaves only this
            // lambda, not the test.
            peer.set_line_speed(9600);
            ASSERT_EQ(code(ControlCode::Wake), peer.take_code());
            ASSERT_EQ(code(ControlCode::Negotiate), peer.take_code());
            uint8_t word[2] = {};
            ASSERT_TRUE(peer.take_block(word, 2));
            // Sending the two bytes back unchanged accepts the block size the sender proposed. It
            // is read low byte first and sets the steps of the loop below.
            peer.put_block(word, 2);
            const uint16_t block = static_cast<uint16_t>(word[0] | (word[1] << 8));
            ASSERT_EQ(code(ControlCode::Header), peer.take_code());
            FileHeader header{};
            ASSERT_TRUE(peer.take_block(&header, kFileHeaderSize));
            peer.put_code(ControlCode::Ack);  // a receiver that knows nothing of an offer
            // With blocks of 1,024 bytes the file of 2,500 comes as 1024, 1024 and 452. Only the
            // last is announced by a ShortBlock; its length is not taken from the line but worked
            // out from the size in the header.
            for (uint32_t at = 0; at < header.size; at += block) {
                const uint32_t length = std::min<uint32_t>(block, header.size - at);
                if (length < block) {
                    ASSERT_EQ(code(ControlCode::ShortBlock), peer.take_code());
                }
                ASSERT_EQ(code(ControlCode::Block), peer.take_code());
                // One byte more than the data follows each block and has to be taken with it, or
                // it would be read as the next code. The script acknowledges without checking it.
                std::vector<uint8_t> data(length + 1u);
                ASSERT_TRUE(peer.take_block(data.data(), data.size()));
                peer.put_code(ControlCode::Ack);
            }
            ASSERT_EQ(code(ControlCode::EndOfFile), peer.take_code());
            EXPECT_EQ(code(ControlCode::EndOfTransfer), peer.take_code());
        },
        [&] {
            // The transfer's clock is the port's, so the time the display sees advances with the
            // bytes on the line and the test does not depend on the speed of the machine.
            Transfer& send = new_transfer(true, [] { return link_port().now_ms(); });
            last_display().set_listener(&watch);
            sent = send_marked_files(send, list_and_mark({"SLOW.BIN"}));
            // The listener is a local object of the test, so it is taken off before the test ends
            // and the display is left with no pointer to it.
            last_display().set_listener(nullptr);
            message_here = message();
            clear_listed();
        });
    EXPECT_TRUE(sent);
    EXPECT_EQ("Transfer Completed", message_here);
    bool within_block = false;
    for (const auto& [done, rows] : seen) {
        // Whole multiples of the block size, zero included, are counts that also stand between two
        // blocks, so they say nothing about movement within one. For the others both rows must
        // show the very count that was reported; as this is the only file, its bytes and those of
        // the whole send are equal.
        if (done % 1024 == 0) continue;
        within_block = true;
        const std::string count = std::to_string(done);
        EXPECT_NE(std::string::npos, rows.find("Bytes Loaded  " + count)) << rows;
        EXPECT_NE(std::string::npos, rows.find("Bytes Sent    " + count)) << rows;
    }
    EXPECT_TRUE(within_block);
    // After the end, row 8 holds the full size of the file, inside a box that is still intact.
    EXPECT_EQ(" │ Bytes Loaded  2500         │", test::screen_text(8, 1, 31));
}

}  // namespace
}  // namespace td
