// Placeholder until the menu texts are built.
#include "menus/menu_texts.h"

#include "shell/settings.h"

namespace td {

void set_display_language(int language) {
    settings.display_language = static_cast<int16_t>(language);
}

int language_for_key(int scan_code) {
    switch (scan_code) {
        case 18: return 1;
        case 33: return 2;
        case 32: return 3;
        default: return 0;
    }
}

}  // namespace td
