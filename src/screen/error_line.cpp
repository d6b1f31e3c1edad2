/*
 * Shows one-line messages on row 25 and asks yes/no questions in a box. An error code is turned
 * into a row of texts by error_row, then into the text of the display language, and show_error
 * writes it; show_note takes finished text instead. Both go through message_row_used, the flag
 * shared with the code that blanks the row. confirm holds the caller until a key decides, then
 * leaves redraw requests for what its box covered.
 */
#include "screen/error_line.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "keys/keys.h"
#include "screen/boxes.h"
#include "screen/screen_texts.h"
#include "screen/video.h"
#include "state/redraw.h"

namespace td {

namespace {

struct ErrorEntry {
    int code;
    const MessageRow* row;
};

// Searched by code, so the order is free and gaps in the numbers cost nothing; code 3, for one,
// has no entry and gets the generic row.
const ErrorEntry kErrorTable[] = {
    {TransferCancelled, &kErrorTransferCancelled},
    {TransferCompleted, &kErrorTransferCompleted},
    {TransferFailed, &kErrorTransferFailed},
    {DirectoryNotFound, &kErrorDirectoryNotFound},
    {NoFilesSelected, &kErrorNoFilesSelected},
    {OutOfMemory, &kErrorOutOfMemory},
    {ProgramFileNotFound, &kErrorProgramFileNotFound},
    {WrongProgramVersion, &kErrorWrongProgramVersion},
    {OpenFailed, &kErrorOpenFailed},
    {UnmarkFirst, &kErrorUnmarkFirst},
    {RootFullOrPortDefective, &kErrorRootFullOrPortDefective},
    {PortNotAvailable, &kErrorPortNotAvailable},
    {InvalidFileName, &kErrorInvalidFileName},
    {InvalidDirectoryName, &kErrorInvalidDirectoryName},
    {NoFilesOnDisk, &kErrorNoFilesOnDisk},
    {InvalidDateRelation, &kErrorInvalidDateRelation},
    {DiskError, &kErrorDiskError},
    {MacroFileNotFound, &kErrorMacroFileNotFound},
    {MonthOutOfRange, &kErrorMonthOutOfRange},
    {DayOutOfRange, &kErrorDayOutOfRange},
    {YearOutOfRange, &kErrorYearOutOfRange},
    {PathTooLong, &kErrorPathTooLong},
    {DiskFull, &kErrorDiskFull},
};

constexpr int kMessageRow = 25;
constexpr int kMessageColumn = 5;

}  // namespace

const MessageRow& error_row(int code) {
    for (const ErrorEntry& e : kErrorTable) {
        if (e.code == code) return *e.row;
    }
    return kErrorGeneric;
}

void show_error(int code) {
    dos_console_output(7);
    // Set before clearing, because clear_message_row blanks the row only if a message is on it;
    // set again afterwards so that the new text counts as one.
    message_row_used = true;
    clear_message_row();
    const char* text = message_text(error_row(code));
    message_row_used = true;
    put_text(kMessageRow, kMessageColumn, text, AttributeRole::Normal);
    put_text(kMessageRow, kMessageColumn + static_cast<int>(std::strlen(text)), "!",
             AttributeRole::Normal);
}

void show_note(const char* text) {
    // Columns 5 to 80, which is 76 cells.
    constexpr size_t kRoom = 80 - kMessageColumn + 1;
    message_row_used = true;
    clear_message_row();
    message_row_used = true;
    const size_t length = std::strlen(text);
    if (length <= kRoom) {
        put_text(kMessageRow, kMessageColumn, text, AttributeRole::Normal);
        return;
    }
    char shown[kRoom + 1];
    // Three dots and the last 73 characters fill the 76 cells: a text of 100 is shown from offset
    // 27.
    std::snprintf(shown, sizeof shown, "...%s", text + length - (kRoom - 3));
    put_text(kMessageRow, kMessageColumn, shown, AttributeRole::Normal);
}

int confirm(const char* text) {
    // The box grows with the prompt but never passes column 80.
    int right = static_cast<int>(std::strlen(text)) + 14;
    if (right > 80) right = 80;
    draw_box(12, 10, 14, right, attribute_of(AttributeRole::Frame));
    put_text(13, 12, text, AttributeRole::Title);
    cursor_block();
    set_cursor(13, 12);
    // -1 means undecided; keys other than the four answers leave it so and the loop reads on.
    int answer = -1;
    while (answer < 0) {
        const int key = read_key_flushed();
        if (key == kKeyEnter) {
            answer = 1;
        } else if (key == kKeyEsc) {
            answer = 0;
        } else if (key == kKeyExtended) {
            // The scan code is a second read, taken even when it is neither F1 nor F2, so that it
            // is not met as a key of its own on the next turn.
            const int scan = read_key();
            if (scan == kScanF1) answer = 1;
            if (scan == kScanF2) answer = 0;
        }
    }
    fill_rect(12, 10, 14, right, ' ', kAttrBlank);
    redraw_file_list = true;
    redraw_tree = true;
    return answer;
}

}  // namespace td
