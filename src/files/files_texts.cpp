/*
 * Supplies the wording of the file panel, the tree and their prompts in four language columns, and
 * turns wording and values into finished lines. Rows with markers such as %d or %10ld are
 * templates: fill_in puts ready-made strings in their place, strictly by position. format_text is
 * a bounded printf for paths, search patterns and the figures that are then handed to fill_in.
 * Neither function keeps state; both write into the caller's buffer and cut what does not fit.
 */
#include "files/files_texts.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace td {

const MessageRow kPanelTitle = {
    {"Select Files:", nullptr, "Sélectionnez les Fichiers:"_cp, "Dateien wahlen:"}};
const MessageRow kPanelPrompt = {{"SPACE -Mark/Unmark; F1, Enter -Out Bound",
                                  "SPACE -Mark/Unmark; F1, Enter -Send",
                                  "ESPACE -Enregistre/Annule; F1, Enter -Expédition"_cp,
                                  "Leertaste -Markieren/LÖeschen; F1, Enter -Senden"_cp}};
// Each heading is 38 cells wide, with the extension starting at cell 9, the size ending at cell 20
// and the date starting at cell 23, counted from 0. A new wording has to keep these positions to
// stay above its columns.
const MessageRow kPanelHeader = {{"Name─────Ext─────Size──Date───────Time"_cp, nullptr,
                                  "Nom──────Ext───Taille──Date──────Temps"_cp,
                                  "Name─────Ext──Groesse──Datum──────Zeit"_cp}};
const MessageRow kPanelCounts = {{"%d─File(s)─────%ld─Bytes"_cp, nullptr,
                                  "%d─Fichier(s)──%ld─Bytes"_cp, "%d─Datei(en)───%ld─Bytes"_cp}};

const MessageRow kTreeTitle = {
    {"Select Directories:", nullptr, "Sélectionnez les Répertoires:"_cp, "Verzeichnisse waehlen:"}};
const MessageRow kTreeHeader = {
    {"Directory─Name───"_cp, nullptr, "Nom─du─Répertoire"_cp, "Verzeichnisname──"_cp}};
// Both markers look alike, so only their order tells directories from files; a translation must
// not swap them.
const MessageRow kTreeCounts = {{"%d─Directory(s)──%d─File(s)────"_cp, nullptr,
                                 "%d─Répertoire(s)──%d─Fichier(s)"_cp,
                                 "%d─Verzeichnis(e)──%d─Datei(en)"_cp}};

const MessageRow kPatternPrompt = {{"Enter─Wildcard─Pattern"_cp, nullptr,
                                    "Entrez─le─Format─Wildcard"_cp,
                                    "DOS-Wildcard-Muster-eingeben"}};
const MessageRow kDatePrompt = {{"Enter─Date─( MM-DD-YYYY, 01-01-1980 - 12-31-2099)"_cp, nullptr,
                                 "Tapez─la─Date─( MM-DD-YYYY, 01-01-1980 - 12-31-2099)"_cp,
                                 "Datum-eingeben ( MM-TT-JJJJ, 01-01-1980 - 12-31-2099)"}};
const MessageRow kRelationPrompt = {{"Enter─Date─Relationship─( >, <, =, >=, <=, <> )"_cp, nullptr,
                                     "Entrez─les─Expressions─( >, <, =, >=, <=, <> )"_cp,
                                     "Datumsbeziehung-eingeben-( >, <, =, >=, <=, <> )"}};

const MessageRow kSortingMessage = {
    {"Sorting in progress...", nullptr, "Le tri fait des progrès..."_cp, "Sortieren laeuft..."}};

const MessageRow kRenamePrompt = {
    {"Enter─New─Name"_cp, nullptr, "Entrez─le─Nom─Nouveau"_cp, "Neuen-Namen-eingeben"}};
const MessageRow kDrivePrompt = {{"Enter─Cargo─Bay─Location─(Drive and Directory)"_cp,
                                  "Enter─Drive─and─Directory"_cp, "Entrez─Lecteur─et─Répertoire"_cp,
                                  "Laufwerk-und-Verzeichnis-eingeben"}};
const MessageRow kEraseQuestion = {
    {"■ Confirm Erase"_cp, nullptr, "■ Confirmez l'Effacement"_cp, "■ AuslÖeschen bestaetigen"_cp}};
// The ten cells of the marker match the widest result of format_free_figure. Filled in, each
// wording is 32 cells long, the shorter ones being padded with line characters.
const MessageRow kFreeSpace = {{"Space─Remaining─%10ld─Bytes"_cp, nullptr,
                                "Espace-Libre─%10ld─Bytes───"_cp,
                                "Freier─Platz─%10ld─Bytes───"_cp}};

// Returns the length the whole text would have had, so a result of size or more means it was cut.
int format_text(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    return n;
}

// A "%10ld" with the figure "9765625K" gives two blanks and then the eight characters. A figure
// wider than its marker is written in full, and a marker without a figure leaves just its blanks.
void fill_in(char* out, int size, const char* text, const char* const* figures, int count) {
    int o = 0;
    int next = 0;
    auto put = [&](char c) {
        // The last byte is kept for the terminator, which is written in any case, so size must be
        // at least 1.
        if (o < size - 1) out[o++] = c;
    };
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '%') {
            const char* q = p + 1;
            int width = 0;
            while (std::isdigit(static_cast<unsigned char>(*q)))
                width = width * 10 + (*q++ - '0');
            if (*q == 'l') ++q;
            if (*q == 'd') {
                const char* figure = next < count ? figures[next] : "";
                ++next;
                for (int pad = width - static_cast<int>(std::strlen(figure)); pad > 0; --pad) {
                    put(' ');
                }
                for (const char* f = figure; *f != 0; ++f)
                    put(*f);
                p = q;
                continue;
            }
        }
        // A percent sign that does not start a %d or %ld marker is copied as it stands.
        put(*p);
    }
    out[o] = 0;
}

}  // namespace td
