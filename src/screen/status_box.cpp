/*
 * Draws the frame and fixed labels of the status box and, separately, refills its path row, so a
 * new path needs no redraw of the box.
 */
#include "screen/status_box.h"

#include <cstdio>
#include <cstring>

#include "screen/boxes.h"
#include "screen/screen_texts.h"
#include "screen/video.h"

namespace td {

void draw_status_box() {
    draw_box(21, 5, 23, 74, attribute_of(AttributeRole::Frame));
    put_text(21, 7, message_text(kLocationLabel), AttributeRole::Title);
    put_text(23, 7, message_text(kHelpHint), AttributeRole::Title);
    put_text(23, 30, message_text(kStatusCaption), AttributeRole::Title);
}

void show_path(const char* text) {
    clear_field(22, 7, 66);
    const size_t n = std::strlen(text);
    if (n <= 65) {
        put_text(22, 8, text, AttributeRole::Field);
    } else {
        char shown[66];
        // Three dots and the last 62 characters fill the 65 cells: with n = 70 the copy starts at
        // text + 8.
        std::snprintf(shown, sizeof shown, "...%s", text + n - 62);
        put_text(22, 8, shown, AttributeRole::Field);
    }
}

}  // namespace td
