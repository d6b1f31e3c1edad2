// The redraw requests and the message row flag.
#pragma once

namespace td {

// The menu bar, the file list and the tree: whoever spoils or blanks one of them sets its flag;
// the area's own loop repaints the area when it finds the flag set, and clears it.
extern bool redraw_menu_bar;
extern bool redraw_file_list;
extern bool redraw_tree;
// Row 25 holds a message that is wiped before the next key is acted on.
extern bool message_row_used;

// Sets all three redraw requests.
void request_full_redraw();

// The areas that have no loop of their own: the status box (with the disk figures read afresh and
// the whole settings panel under it), the settings panel, and the panel's groups of rows. Whoever
// changes what one of them shows asks for it; the painter that the shell installs draws it at
// once, so the screen is the same as if the asker had drawn it. Without a painter (a subsystem
// tested on its own) the requests stay set.
enum ScreenArea : unsigned {
    kAreaStatusBox = 1u << 0,
    kAreaSettingsPanel = 1u << 1,
    kAreaSendOptionRows = 1u << 2,     // rows 11-17
    kAreaReceiveOptionRows = 1u << 3,  // rows 6-7
    kAreaVideoMacroRows = 1u << 4,     // rows 8-10
    kAreaPortLine = 1u << 5,           // row 19
};
void request_areas(unsigned areas);
// The areas asked for and not yet drawn; the painter takes them (and so clears them).
unsigned areas_requested();
unsigned take_area_requests();

using AreaPainter = void (*)();
void set_area_painter(AreaPainter painter);

// Every request back to its start: the three flags set, no message, no area asked for (tests).
void reset_redraw_requests();

}  // namespace td
