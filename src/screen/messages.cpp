/*
 * Clamps the language to 0-3, then steps down past null columns to a text, so language 2 on
 * kHelpF7 ends at column 0.
 */
#include "screen/messages.h"

#include "state/settings.h"

namespace td {

const char* message_text_in(const MessageRow& row, int language) {
    int column = language < 0 ? 0 : language > 3 ? 3 : language;
    while (row.text[column] == nullptr && column > 0)
        --column;
    return row.text[column] != nullptr ? row.text[column] : "";
}

const char* message_text(const MessageRow& row) {
    return message_text_in(row, settings.display_language);
}

}  // namespace td
