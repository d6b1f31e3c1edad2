// The areas without a loop of their own are asked for, never drawn by the asker: with no painter a
// request stays set and nothing is drawn; with the shell's painter the area is drawn at once.
#include <gtest/gtest.h>

#include <string>

#include "files/files_fixture.h"
#include "files/filters.h"
#include "keys/keys.h"
#include "keys/macro.h"
#include "screen/help.h"
#include "screen/line_editor.h"
#include "screen/messages.h"
#include "screen/video.h"
#include "shell/wiring.h"
#include "state/language.h"
#include "state/redraw.h"
#include "state/settings.h"
#include "support/fake_host.h"
#include "support/screen_dump.h"

namespace td {
namespace {

using test::FakeHost;
using test::screen_text;

const MessageRow kTitle = {{"Title", nullptr, nullptr, nullptr}};

class AreaRequests : public test::FilesFixture {
  protected:
    void SetUp() override {
        FilesFixture::SetUp();
        take_area_requests();
    }
    void TearDown() override {
        // The painter is shared by the whole test program and one test here sets it to null, so
        // the shell's painter goes back in for the tests that follow.
        set_area_painter(paint_requested_areas);
        take_area_requests();
        macro_reset();
        FilesFixture::TearDown();
        set_display_language(settings.display_language);  // the menu texts too
    }
};

// `type` only queues keys in the host; `act` then runs the code that reads them. Both are plain
// function pointers, which works because the lambdas capture nothing.
struct Case {
    const char* what;
    void (*type)(FakeHost& host);
    void (*act)();
    unsigned area;
    // Where the area shows: a cell that holds a blank until the area is drawn.
    int row, column;
    char drawn;
};

const Case kCases[] = {
    {"a new pattern asks for the send option rows",
     [](FakeHost& h) { h.extended(kScanHome).extended(kScanCtrlEnd).text("A*.T").key(kKeyEnter); },
     enter_wildcard, kAreaSendOptionRows, 16, 64, 'A'},
    {"a new relation asks for them",
     [](FakeHost& h) { h.extended(kScanHome).extended(kScanCtrlEnd).text("<").key(kKeyEnter); },
     enter_relation, kAreaSendOptionRows, 17, 64, '<'},
    {"a new date asks for them",
     [](FakeHost& h) {
         // The cell expected below is the leading 0 of this date, just as 'A' and '<' are the
         // first characters typed in the two cases above.
         h.extended(kScanHome).extended(kScanCtrlEnd).text("07-04-1999").key(kKeyEnter);
         h.key(kKeyEsc);
     },
     enter_filter_date, kAreaSendOptionRows, 17, 67, '0'},
    {"the macro state back to idle asks for the Fast, Record and Trace rows", [](FakeHost&) {},
     macro_reset, kAreaVideoMacroRows, 8, 68, '\xDF'},
    {"the help page closing asks for the status area", [](FakeHost& h) { h.key(kKeyEsc); },
     show_help, kAreaStatusBox, 21, 5, '\xDA'},
    {"a language key in a prompt asks for it",
     [](FakeHost& h) { h.extended(kScanAltD).key(kKeyEsc); },
     [] {
         // Twelve characters and the ending NUL, to match the 12 passed to prompt_line.
         char text[13] = "";
         prompt_line(text, kTitle, 12, 1);
     },
     kAreaStatusBox, 21, 5, '\xDA'},
};

TEST_F(AreaRequests, WithoutAPainterTheRequestStaysAndNothingIsDrawn) {
    for (const Case& c : kCases) {
        set_area_painter(nullptr);
        clear_screen(kAttrBlank);
        // A host for each case: its constructor empties the script and the counters, so keys left
        // over from one case cannot reach the next.
        FakeHost host;
        c.type(host);
        c.act();
        EXPECT_EQ(c.area, areas_requested()) << c.what;
        EXPECT_EQ(' ', test::char_at(c.row, c.column)) << c.what;
        // The first three cases ask for the same area: a request left set would let the next one
        // pass even if it asked for nothing.
        take_area_requests();
    }
}

TEST_F(AreaRequests, TheShellsPainterDrawsTheAreaAtOnce) {
    for (const Case& c : kCases) {
        set_area_painter(paint_requested_areas);
        clear_screen(kAttrBlank);
        FakeHost host;
        c.type(host);
        c.act();
        // No request left would also be true if nothing had been asked for; the cell check below
        // proves that the area was drawn.
        EXPECT_EQ(0u, areas_requested()) << c.what;
        // Where char is signed, '\xDF' is -33 while the cell holds 223; the cast makes the two
        // comparable.
        EXPECT_EQ(static_cast<uint8_t>(c.drawn), test::char_at(c.row, c.column)) << c.what;
    }
}

}  // namespace
}  // namespace td
