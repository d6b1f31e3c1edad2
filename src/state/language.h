// The display language: which of the four texts of every screen text is shown. The current one
// is the settings' display_language.
#pragma once

namespace td {

enum DisplayLanguage : int {
    kThemedEnglish = 0,
    kPlainEnglish = 1,
    kFrench = 2,
    kGerman = 3,
};

// The language a number stands for: itself when it is one of the four, else plain English.
constexpr int known_language(int language) {
    return language >= kThemedEnglish && language <= kGerman ? language : kPlainEnglish;
}

// Makes a display language current (plain English for a number that is none): stores it in the
// settings, sets every redraw request, and lets the follower lay out again what is laid out per
// language (the menu texts, the panels' command letters).
void set_display_language(int language);

// The follower of set_display_language; the shell installs it at start-up. None: only the
// settings and the redraw requests change.
using LanguageFollower = void (*)(int language);
void set_language_follower(LanguageFollower follower);

}  // namespace td
