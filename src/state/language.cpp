/*
 * Corrects and stores the display language, then requests a repaint before telling the follower.
 */
#include "state/language.h"

#include <cstdint>

#include "state/redraw.h"
#include "state/settings.h"

namespace td {

namespace {

LanguageFollower language_follower = nullptr;

}  // namespace

void set_display_language(int language) {
    language = known_language(language);
    settings.display_language = static_cast<int16_t>(language);
    request_full_redraw();
    // The follower gets the corrected number: 7 arrives as 1, plain English.
    if (language_follower != nullptr) language_follower(language);
}

void set_language_follower(LanguageFollower follower) {
    language_follower = follower;
}

}  // namespace td
