// Saving the settings into the program file.
#pragma once

namespace td {

void save_settings();

}  // namespace td
