/*
 * Edits one line of text in the caller's buffer and draws the prompt box around it. prompt_line
 * clears the top, remembers the title and length, draws the box and hands over to edit_line, which
 * loops on keys until one accepts or cancels. The remembered title and length let redraw_prompt
 * rebuild the box in the new language when a language key is pressed during the edit.
 */
#include "screen/line_editor.h"

#include <cstring>
#include <string>

#include "dos/dos.h"
#include "keys/keys.h"
#include "screen/boxes.h"
#include "screen/screen_texts.h"
#include "state/language.h"
#include "state/redraw.h"

namespace td {

namespace {

// The prompt on the screen, for redraw_prompt after a language change.
const MessageRow* prompt_title = nullptr;
int prompt_max_length = 0;

int text_length(const char* text) {
    return static_cast<int>(std::strlen(text));
}

void insert_at(char* text, int index, char c) {
    const int length = text_length(text);
    // The + 1 takes the terminator along: for abc at index 1, three bytes move. The buffer needs
    // one spare byte, which edit_line checks before calling.
    std::memmove(text + index + 1, text + index, static_cast<size_t>(length - index + 1));
    text[index] = c;
}

void replace_at(char* text, int index, char c) {
    // Typing past the last character overwrites the terminator, so a new one has to follow it.
    const bool at_end = text[index] == 0;
    text[index] = c;
    if (at_end) text[index + 1] = 0;
}

void delete_at(char* text, int index) {
    const int length = text_length(text);
    std::memmove(text + index, text + index + 1, static_cast<size_t>(length - index));
}

}  // namespace

void reset_line_editor() {
    prompt_title = nullptr;
    prompt_max_length = 0;
}

// index is the cursor's place in the text, from 0 to length. Key handlers may push it out of that
// range; the clamp at the top of the loop brings it back before the next key, so Tab near the end
// stops at the end.
int edit_line(int row, int column, char* buffer, int max_length, int upper) {
    cursor_underline();
    bool insert = false;
    int index = 0;
    bool redraw = true;
    for (;;) {
        if (redraw) {
            // One blank cell is kept on each side: column 4 with max_length 12 clears columns
            // 3-16. Clearing first removes characters left over from a longer text.
            clear_field(row, column - 1, max_length + 2);
            put_text(row, column, buffer, AttributeRole::Field);
            redraw = false;
        }
        const int length = text_length(buffer);
        if (index < 0) index = 0;
        if (index > length) index = length;
        set_cursor(row, column + index);

        int key = read_key();
        if (upper == 1 && key >= 'a' && key <= 'z') key -= 32;
        if (key != kKeyExtended) {
            if (key == kKeyBackspace) {
                --index;
                if (index >= 0) {
                    delete_at(buffer, index);
                    redraw = true;
                }
            } else if (key == kKeyTab) {
                index += 8;
            } else if (key == kKeyEnter) {
                return 1;
            } else if (key == kKeyEsc) {
                return -1;
            } else if (key >= 32) {
                // Overwriting within the text does not lengthen it, so only insert mode also
                // checks length. With 8 of 8 characters and index 3, overwrite goes through and
                // insert beeps.
                if (index >= max_length || (insert && length >= max_length)) {
                    dos_console_output(7);
                } else {
                    const char c = static_cast<char>(key);
                    if (insert) {
                        insert_at(buffer, index, c);
                        redraw = true;
                    } else {
                        replace_at(buffer, index, c);
                        fill_cells(row, column + index, c, attribute_of(AttributeRole::Field), 1);
                    }
                    ++index;
                }
            }
            continue;
        }

        const int scan = read_key();
        if (is_language_key(scan)) {
            // The typed text is set aside and put back around the redraw, terminator included.
            const std::string kept(buffer);
            set_display_language(language_for_key(scan));
            request_areas(kAreaStatusBox);
            redraw_prompt();
            std::memcpy(buffer, kept.c_str(), kept.size() + 1);
            redraw = true;
        } else if (scan == kScanF1) {
            return 1;
        } else if (scan == kScanF2) {
            return -1;
        } else if (scan == kScanHome) {
            index = 0;
        } else if (scan == kScanEnd) {
            index = length;
        } else if (scan == kScanLeft) {
            --index;
        } else if (scan == kScanRight) {
            ++index;
        } else if (scan == kScanIns) {
            insert = !insert;
            if (insert) {
                cursor_half();
            } else {
                cursor_underline();
            }
        } else if (scan == kScanDel) {
            if (index < length) {
                delete_at(buffer, index);
                redraw = true;
            }
        } else if (scan == kScanCtrlEnd) {
            buffer[index] = 0;
            redraw = true;
        }
    }
}

int prompt_line(char* buffer, const MessageRow& title_row, int max_length, int upper) {
    clear_top_rows();
    clear_list_area();
    // Only the address is kept, so title_row must outlive every later redraw_prompt that uses it.
    prompt_title = &title_row;
    prompt_max_length = max_length;
    redraw_prompt();
    const int result = edit_line(2, 4, buffer, max_length, upper);
    trim_trailing_blanks(buffer);
    clear_top_rows();
    return result;
}

void redraw_prompt() {
    if (prompt_title == nullptr) return;
    clear_top_rows();
    const char* title = message_text(*prompt_title);
    const int title_length = text_length(title);
    // The 6 covers frame and margins: for a length of 12 the width is 18, with the field ending at
    // column 16 and the frame at 18.
    int width = (prompt_max_length > title_length ? prompt_max_length : title_length) + 6;
    if (width > 80) width = 80;
    draw_box(1, 1, 3, width, attribute_of(AttributeRole::Frame));
    put_text(1, 3, title, AttributeRole::Title);
    put_padded(4, 2, message_text(kEditHint), AttributeRole::Field);
}

void put_padded(int row, int column, const char* text, AttributeRole role) {
    // The fill starts one cell to the left, so column must be at least 2.
    fill_cells(row, column - 1, ' ', attribute_of(role), text_length(text) + 2);
    put_text(row, column, text, role);
}

void trim_trailing_blanks(char* text) {
    // Only spaces are cut, not tabs, and a text of spaces alone ends up empty.
    int length = text_length(text);
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = 0;
}

}  // namespace td
