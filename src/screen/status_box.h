// The status box at the foot of the main screen (rows 21-23, columns 5-74).
#pragma once

namespace td {

// The box, its labels and caption, the path field and free space line, then the settings panel.
void draw_status_box();

}  // namespace td
