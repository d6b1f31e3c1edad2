// What the shell hands the subsystems below it: the follower of the display language, the painter
// of the areas without a loop of their own, and the actions of the keys that work in every menu.
#pragma once

namespace td {

// Installs them all; td_main does it first, and so do tests that run screens of the program.
void wire_program();

// Draws the areas asked for through request_areas (state/redraw.h) and clears their requests.
void paint_requested_areas();

}  // namespace td
