#include "files/panel.h"

#include <gtest/gtest.h>

#include <string>

#include "files/files_fixture.h"
#include "keys/keys.h"
#include "screen/video.h"
#include "shell/settings.h"

namespace td {
namespace {

using test::attribute_at;
using test::FakeHost;
using test::screen_text;

class Panel : public test::FilesFixture {
  protected:
    // A subdirectory listing: ".", "..", then n files F00 ... as DOS reports them.
    void subdirectory(int n) {
        add(".", 0x10);
        add("..", 0x10);
        char name[13];
        for (int i = 0; i < n; ++i) {
            std::snprintf(name, sizeof name, "F%02d.TXT", i);
            add(name, 0x20, static_cast<uint32_t>(i));
        }
        file_list.cursor = file_list.head->next;
        file_list.cursor_row = 4;
    }
    static std::string name_on(int row) { return test::screen_text(row, 4, 8); }
};

TEST_F(Panel, DrawsFrameTitlesCountsAndTheCursorBar) {
    subdirectory(2);
    FakeHost host;
    record_screens(host);
    file_panel();
    ASSERT_FALSE(shots.empty());
    const auto& s = shots[0];
    EXPECT_EQ(" Select Files: SPACE -Mark/Unmark; F1, Enter -Send ", text_in(s, 1, 1, 51));
    EXPECT_EQ("┌─Name─────Ext─────Size──Date───────Time", text_in(s, 2, 2, 40));
    EXPECT_EQ("└─2─File(s)─────0─Bytes───", text_in(s, 19, 2, 26));
    EXPECT_EQ("│ .               <DIR>  00-00-80   0:00a │", text_in(s, 3, 2, 43));
    EXPECT_EQ(" ..              <DIR>", text_in(s, 4, 3, 22));
    EXPECT_EQ(attribute_of(AttributeRole::Field), attribute_in(s, 4, 3));
    EXPECT_EQ(attribute_of(AttributeRole::Normal), attribute_in(s, 5, 3));
    // The closing Esc blanks the panel area.
    EXPECT_EQ(std::string(44, ' '), screen_text(3, 1, 44));
}

TEST_F(Panel, CursorLineAndMarksUseTheirRoles) {
    subdirectory(3);
    FakeHost host;
    host.extended(kScanDown).key(' ').extended(kScanDown).key(' ').extended(kScanUp);
    std::vector<std::string> attrs;
    host.on_wait([&] {
        attrs.push_back(std::to_string(attribute_at(5, 3)) + "," +
                        std::to_string(attribute_at(6, 3)) + "," +
                        std::to_string(attribute_at(7, 3)));
    });
    file_panel();
    const std::string n = std::to_string(attribute_of(AttributeRole::Normal));
    const std::string f = std::to_string(attribute_of(AttributeRole::Field));
    const std::string b = std::to_string(attribute_of(AttributeRole::Blink));
    const std::vector<std::string> expected = {
        n + "," + n + "," + n,  // the bar on ".."
        f + "," + n + "," + n,  // the bar on F00
        b + "," + n + "," + n,  // F00 marked under the bar
        f + "," + f + "," + n,  // F00 marked, the bar on F01
        f + "," + b + "," + n,  // F01 marked under the bar
        b + "," + f + "," + n,  // the bar back on F00, before the closing Esc
    };
    EXPECT_EQ(expected, attrs);
}

}  // namespace
}  // namespace td
