/*
 * Keeps repaint requests as flags that stay set until cleared elsewhere, and as a bit mask the
 * installed painter is called to collect.
 */
#include "state/redraw.h"

namespace td {

bool redraw_menu_bar = true;
bool redraw_file_list = true;
bool redraw_tree = true;
bool message_row_used = false;

namespace {

unsigned requested_areas = 0;
AreaPainter area_painter = nullptr;

}  // namespace

void request_full_redraw() {
    redraw_menu_bar = true;
    redraw_file_list = true;
    redraw_tree = true;
}

void request_areas(unsigned areas) {
    // Without a painter the bits add up: 2, then 32, leaves 34.
    requested_areas |= areas;
    if (area_painter != nullptr) area_painter();
}

unsigned areas_requested() {
    return requested_areas;
}

unsigned take_area_requests() {
    const unsigned areas = requested_areas;
    // Emptied before the caller draws, so a request made meanwhile brings only its own bits.
    requested_areas = 0;
    return areas;
}

void set_area_painter(AreaPainter painter) {
    area_painter = painter;
}

void reset_redraw_requests() {
    request_full_redraw();
    message_row_used = false;
    requested_areas = 0;
}

}  // namespace td
