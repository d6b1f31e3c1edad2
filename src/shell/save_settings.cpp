// Placeholder until the settings writer is built.
#include "shell/save_settings.h"

namespace td {

void save_settings() {}

}  // namespace td
