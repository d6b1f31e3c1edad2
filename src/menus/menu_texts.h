// The menu texts of the four display languages.
#pragma once

namespace td {

// Makes a display language current: every menu text, the panels' command letters, and the redraw
// requests of all screen areas.
void set_display_language(int language);

// The language of a language key's scan code: 18 (Alt+E) plain English, 33 (Alt+F) French,
// 32 (Alt+D) German, anything else themed English.
int language_for_key(int scan_code);

}  // namespace td
