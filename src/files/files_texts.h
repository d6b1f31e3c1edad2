// The screen texts of file selection, one MessageRow per text in the four display languages.
#pragma once

#include <cstddef>

#include "screen/messages.h"

namespace td {

// File panel.
extern const MessageRow kPanelTitle;
extern const MessageRow kPanelPrompt;
extern const MessageRow kPanelHeader;
extern const MessageRow kPanelCounts;  // %d files, %ld bytes

// Directory tree.
extern const MessageRow kTreeTitle;
extern const MessageRow kTreeHeader;
extern const MessageRow kTreeCounts;  // %d directories, %d files

// Selection filters.
extern const MessageRow kPatternPrompt;
extern const MessageRow kDatePrompt;
extern const MessageRow kRelationPrompt;

// Sorting.
extern const MessageRow kSortingMessage;

// File and directory operations.
extern const MessageRow kRenamePrompt;
extern const MessageRow kDrivePrompt;
extern const MessageRow kEraseQuestion;
extern const MessageRow kFreeSpace;  // %10ld bytes

// Fills a row's text in, in order, with the given figures: each conversion of the text (%d, %ld,
// %10ld) takes the next figure, right-aligned to the conversion's width. The figures come as texts
// so that the caller decides how a figure is written.
void fill_in(char* out, int size, const char* text, const char* const* figures, int count);

// snprintf that cuts the text at the buffer's end; gives the length the whole text would have.
int format_text(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace td
