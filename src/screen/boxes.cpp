/*
 * Paints frames and blank areas on the screen with 1-based rows and columns, both ends included;
 * all of it comes down to fill_cells. The fixed-area functions differ in whether they ask for a
 * redraw: clear_top_rows and clear_list_area do, while after the others the caller must see to it
 * that anything wiped is drawn again.
 */
#include "screen/boxes.h"

#include "screen/video.h"
#include "state/redraw.h"
#include "state/settings.h"

namespace td {

namespace {

constexpr char kTopLeft = '\xDA';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';

void blank(int top, int left, int bottom, int right) {
    fill_rect(top, left, bottom, right, ' ', kAttrBlank);
}

}  // namespace

void draw_box(int top, int left, int bottom, int right, uint8_t attribute) {
    if (settings.color_display == 0) attribute = kAttrPlainFrame;
    // The inside goes first because this rectangle includes the right edge column, which the frame
    // then draws over. For columns 1 to 20 the width is 18, so the horizontal runs cover columns
    // 2-19.
    clear_inside(top + 1, left + 1, bottom - 1, right);
    const int width = right - left - 1;
    fill_cells(top, left, kTopLeft, attribute, 1);
    fill_cells(top, right, kTopRight, attribute, 1);
    fill_cells(top, left + 1, kHorizontal, attribute, width);
    for (int row = top + 1; row < bottom; ++row) {
        fill_cells(row, left, kVertical, attribute, 1);
        fill_cells(row, right, kVertical, attribute, 1);
    }
    fill_cells(bottom, left + 1, kHorizontal, attribute, width);
    fill_cells(bottom, left, kBottomLeft, attribute, 1);
    fill_cells(bottom, right, kBottomRight, attribute, 1);
}

void fill_rect(int top, int left, int bottom, int right, char character, uint8_t attribute) {
    for (int row = top; row <= bottom; ++row) {
        fill_cells(row, left, character, attribute, right - left + 1);
    }
}

void clear_inside(int top, int left, int bottom, int right) {
    fill_rect(top, left, bottom, right, ' ',
              settings.color_display != 0 ? kAttrBoxInside : kAttrBlank);
}

void clear_field(int row, int column, int count) {
    fill_cells(row, column, ' ', attribute_of(AttributeRole::Field), count);
}

void clear_message_row() {
    // The flag spares the write when row 25 holds no message; whoever writes one must set it, or
    // the message stays on the screen.
    if (!message_row_used) return;
    fill_cells(25, 1, ' ', kAttrBlank, 80);
    message_row_used = false;
}

void clear_top_rows() {
    blank(1, 1, 4, 80);
    request_full_redraw();
}

void clear_list_area() {
    blank(1, 1, 1, 80);
    blank(1, 1, 20, 44);
    request_full_redraw();
}

void clear_hint_row() {
    blank(4, 1, 4, 80);
}

void clear_title_row() {
    blank(1, 1, 1, 80);
}

void clear_progress_area() {
    blank(5, 1, 20, 45);
}

}  // namespace td
