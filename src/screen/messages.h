// The rows of four texts behind every language-dependent screen text.
#pragma once

#include "pc/cp437.h"
#include "state/language.h"

namespace td {

// One text per display language, CP437 bytes; nullptr is an empty column, which falls back to
// the next lower column.
struct MessageRow {
    const char* text[4];
};

// The row's text in the current display language (settings.display_language).
const char* message_text(const MessageRow& row);
// The row's text in a given language.
const char* message_text_in(const MessageRow& row, int language);

}  // namespace td
