// The full-screen front end of a transfer begun from a menu: the progress screen, and "Confirm
// Launch" over the main menu bar before a send.
#pragma once

namespace td {

// Hands the front end to the transfer (set_screen_front_end); the shell does it at start-up.
void wire_screen_front_end();

}  // namespace td
