/*
 * Holds screen texts as constant rows of four columns, from which message_text picks when a text
 * is drawn. Columns 0 and 1 are English wordings, column 2 is French and column 3 German; a null
 * column hands over to the nearest filled one below it, so column 0 must be filled in each row.
 * The _cp literals give CP437 bytes, one per screen cell, which lets callers work out positions
 * with strlen. The help and error texts go to fixed rows and columns, so a longer translation can
 * run into its neighbour or the frame.
 */
#include "screen/screen_texts.h"

namespace td {

// Column 1 is null, so language 1 shows the text of column 0. Error texts carry no closing mark,
// since show_error adds the exclamation mark itself.
const MessageRow kErrorTransferCancelled = {{"Transfer Cancelled by Operator"_cp, nullptr,
                                             "Transfert Annulé par l'Opérateur"_cp,
                                             "Stornierung der Sendung durch Benutzer"_cp}};
const MessageRow kErrorTransferCompleted = {
    {"Transfer Completed"_cp, nullptr, "Transfert Accomplie"_cp, "Sendung vervollstaendigt"_cp}};
// Reached through TransferFailed. The wording sets a stop caused by errors apart from one made by
// the operator, which has kErrorTransferCancelled.
const MessageRow kErrorTransferFailed = {{"Transfer Cancelled Due to ERRORS"_cp, nullptr,
                                          "Transfert Annulé à Cause d'Erreurs"_cp,
                                          "Stornierung der Sendung auf Grund von Fehlern"_cp}};
const MessageRow kErrorDirectoryNotFound = {{"Specified Directory Not Found"_cp, nullptr,
                                             "Repértoire Désigné Non Déterminée"_cp,
                                             "Angegebenes Verzeichnis nicht gefunden"_cp}};
const MessageRow kErrorNoFilesSelected = {{"No Files Selected"_cp, nullptr,
                                           "Pas de Fichiers l'Enregistrement"_cp,
                                           "Keine Datei gewaehlt"_cp}};
const MessageRow kErrorOutOfMemory = {
    {"Insufficient Memory"_cp, nullptr, "Mémoire Incomplète"_cp, "Kapazitaet ueberlastet"_cp}};
const MessageRow kErrorProgramFileNotFound = {{"Tandrel Program Not Found"_cp, nullptr,
                                               "Le Programme Tandrel est Introuvable"_cp,
                                               "Tandrel (Programm) nicht gefunden"_cp}};
const MessageRow kErrorWrongProgramVersion = {{"Wrong Tandrel Version"_cp, nullptr,
                                               "Version Incorrecte Tandrel"_cp,
                                               "Falsche Version der Tandrel"_cp}};
const MessageRow kErrorOpenFailed = {{"Error Opening File"_cp, nullptr,
                                      "Erreur dans l'Ouverture du Fichier"_cp,
                                      "Fehler bei Dateieroeffnung"_cp}};
// The French text is the longest error message: 72 characters from column 5 to 76, with the
// exclamation mark at 77. A text may have 75 characters at most before that mark passes column 80.
const MessageRow kErrorUnmarkFirst = {
    {"Unmark Files Before Setting Send Options"_cp, nullptr,
     "Rayez l'Inscription des Fichiers Avant de Mettre sur 'Options à Envoyer'"_cp,
     "Loeschen Sie die Markierung bevor Sie die Optionen waehlen"_cp}};
const MessageRow kErrorRootFullOrPortDefective = {
    {"Root Directory Full or Parallel Port is Defective"_cp, nullptr,
     "Le Répertoire de Base est Plein ou la Prise en Parallèl est Défectueux"_cp,
     "Hauptverzeichnis voll oder Parallelschnittstelle defekt"_cp}};
const MessageRow kErrorPortNotAvailable = {{"Port Not Available"_cp, nullptr,
                                            "Prise Non Disponible"_cp,
                                            "Schnitstelle nicht benutzbar"_cp}};
const MessageRow kErrorInvalidFileName = {{"Invalid File Name"_cp, nullptr,
                                           "Nom de Fichier Non Utilisable"_cp,
                                           "Falscher Dateienname"_cp}};
const MessageRow kErrorInvalidDirectoryName = {{"Invalid Directory Name"_cp, nullptr,
                                                "Nom de Répertoire Non Utilisable"_cp,
                                                "Falscher Verzeichnisname"_cp}};
const MessageRow kErrorNoFilesOnDisk = {{"No Files on Disk"_cp, nullptr,
                                         "Pas de Fichiers sur le Disc"_cp,
                                         "Keine Dateien auf Diskette"_cp}};
const MessageRow kErrorInvalidDateRelation = {{"Invalid Date Relationship"_cp, nullptr,
                                               "Correspondance de Date Non Utilisable"_cp,
                                               "Falsche Datenangabe"_cp}};
const MessageRow kErrorDiskError = {
    {"Disk Error"_cp, nullptr, "Faute du Disque"_cp, "Diskettenfehler"_cp}};
const MessageRow kErrorMacroFileNotFound = {{"Macro File Not Found"_cp, nullptr,
                                             "Le Fichier Macro est Introuvable"_cp,
                                             "Macrodatei nicht gefunden"_cp}};
const MessageRow kErrorMonthOutOfRange = {{"Month Out of Range"_cp, nullptr,
                                           "Mois Hors du Domaine de Recherche"_cp,
                                           "Monat ausser Reichweite"_cp}};
const MessageRow kErrorDayOutOfRange = {{"Day Out of Range"_cp, nullptr,
                                         "Jour Hors du Domaine de Recherche"_cp,
                                         "Tag ausser Reichweite"_cp}};
const MessageRow kErrorYearOutOfRange = {{"Year Out of Range"_cp, nullptr,
                                          "Année Hors du Domaine de Recherche"_cp,
                                          "Jahr ausser Reichweite"_cp}};
const MessageRow kErrorPathTooLong = {{"Directory Path Too Long"_cp, nullptr,
                                       "Chemin du Répertoire Trop Long"_cp,
                                       "Verzeichnispfad zu lang"_cp}};
const MessageRow kErrorDiskFull = {{"Disk Full"_cp, nullptr, "Disc Pleine"_cp, "Diskette voll"_cp}};
// error_row returns this for a code missing from its table. Column 3 is null, so language 3 steps
// down to column 2 and gets its text.
const MessageRow kErrorGeneric = {{"Error"_cp, nullptr, "Erreur"_cp, nullptr}};

// put_padded adds a blank on each side: the 44 characters of column 0 sit in columns 2-45 of the
// screen and the filled strip covers 1-46.
const MessageRow kEditHint = {{" Ctrl+End clears from cursor to end of line "_cp, nullptr,
                               " Ctrl+End va nettoyer le texte à la fin de la ligne "_cp,
                               "Ctrl+End loescht von Cursor bis zum Ende der Zeile"_cp}};

// Column 1 has its own wording here, so languages 0 and 1 show different labels.
const MessageRow kLocationLabel = {{"Cargo─Bay─Location:"_cp, "Drive─and─Directory:"_cp,
                                    "Le─Lecteur─et─le─Répertoire:"_cp,
                                    "Laufwerk-und-Verzeichnis:"_cp}};
const MessageRow kHelpHint = {
    {"?─for─Help"_cp, nullptr, "?─pour─Assistance"_cp, "?-fuer-Hilfe"_cp}};
const MessageRow kStatusCaption = {{"td─-─file─transfer─by─cable"_cp, nullptr,
                                    "td─-─transfert─de─fichiers─par─câble"_cp,
                                    "td─-─Dateitransfer─per─Kabel"_cp}};

// Written over the top edge of the help box. The line character between the words of column 0 is
// the one draw_box uses for that edge, so the frame seems to run on through the title.
const MessageRow kHelpTitle = {
    {"Tandrel─Help"_cp, nullptr, "Tandrel-Assistance"_cp, "Tandrel-Hilfe"_cp}};
// draw_page counts this text's bytes to place the cursor, so the cursor follows the length of each
// translation.
const MessageRow kHelpFooter = {{"Press─a─key─to─continue..."_cp, nullptr,
                                 "Pressez─une─touche─pour─continuer..."_cp,
                                 "Beliebige-Taste-druecken..."_cp}};
// The four language lines fill column 0 alone, so they read the same in every language and a user
// can find the way back from one they cannot read.
const MessageRow kHelpAltS = {{"Alt+S = Tandrel Mode"_cp, nullptr, nullptr, nullptr}};
const MessageRow kHelpAltF = {{"Alt+F = le français"_cp, nullptr, nullptr, nullptr}};
const MessageRow kHelpAltE = {{"Alt+E = English"_cp, nullptr, nullptr, nullptr}};
const MessageRow kHelpAltD = {{"Alt+D = der Deutsch"_cp, nullptr, nullptr, nullptr}};
// Shares row 6 with kHelpCancel, which starts at column 35, so a text here must stay within 30
// characters; the French one has 25 and ends at column 29.
const MessageRow kHelpSelect = {{"F1 or Enter = SELECT"_cp, nullptr, "F1 ou Enter = SELECTIONNE"_cp,
                                 "F1 oder Enter = WAEHLEN"_cp}};
const MessageRow kHelpCancel = {
    {"F2 or Esc = CANCEL"_cp, nullptr, "F2 ou Esc = ANNULE"_cp, "F2 oder Esc = LÖESCHEN"_cp}};
// Key names are padded to four characters, so the equals sign stands at column 9 for F4, F10 and
// the single letters alike.
const MessageRow kHelpF4 = {{"F4  = Compose DOS Command"_cp, nullptr,
                             "F4  = Compose une Commande DOS"_cp,
                             "F4  = anordnen von DOS-Befehl"_cp}};
const MessageRow kHelpF5 = {
    {"F5  = Re-Read disk (use after changing disks)"_cp, nullptr,
     "F5  = Restaure Sélection Soute (utiliser après changement de disques)"_cp,
     "F5  = Nochmaliges Lesen der Diskette (nach Diskettenwechsel)"_cp}};
// The French text has 71 characters and ends at column 75. Starting from column 5, 75 characters
// reach column 79, and one more would overwrite the frame.
const MessageRow kHelpF6 = {
    {"F6  = Directory Tree (use to select entire directories)"_cp, nullptr,
     "F6  = L'Arbre du Repértoire (usez pour choisir les repértoires entiers)"_cp,
     "F6  = Fuer Gesamtverzeichniswahl"_cp}};
const MessageRow kHelpF7 = {{"F7  = Macros"_cp, nullptr, nullptr, "F7  = Macroen"_cp}};
const MessageRow kHelpF9 = {{"F9  = Toggle Send Options On/Off"_cp, nullptr,
                             "F9  = Bascule les Options à Envoyer (le Bouton)"_cp,
                             "F9  = Festsetzen der Sendeoptionen an/aus"_cp}};
const MessageRow kHelpF10Directories = {
    {"F10 = Mark/Unmark All Directories"_cp, nullptr,
     "F10 = Enregistre/Annule l'Enregistrement de Tous les Répertoires"_cp,
     "F10 = Markieren/LÖeschen aller Verzeichnisse"_cp}};
const MessageRow kHelpF10Files = {{"F10 = Mark/Unmark All Files"_cp, nullptr,
                                   "F10 = Enregistre/Annule Enregistrement de Tous les Fichiers"_cp,
                                   "F10 = Markieren/LÖeschen aller Dateien"_cp}};
// With column 2 null, language 2 takes column 1 and shows the letter O.
const MessageRow kHelpFlightPlan = {
    {"F   = Flight Plan"_cp, "O   = Options"_cp, nullptr, "O   = Optionen"_cp}};
const MessageRow kHelpCargoBay = {
    {"C   = Cargo Bay"_cp, "D   = Drive"_cp, "L   = Lecteur"_cp, "L   = Laufwerk"_cp}};
// The key letter is part of the text and changes with the language, E in columns 0 and 2 but A in
// column 3, so a change here has to agree with the keys the file list accepts.
const MessageRow kHelpErase = {{"E   = Erase Highlighted File"_cp, nullptr,
                                "E   = Efface un Fichier Surligné"_cp,
                                "A   = AuslÖeschen von hervorgehobener Datei"_cp}};
const MessageRow kHelpRename = {{"R   = Rename Highlighted File"_cp, nullptr,
                                 "N   = Change le Nom du Fichier Surligné"_cp,
                                 "N   = Neubenennung hervorgehobener Datei"_cp}};
const MessageRow kHelpSort = {{"S   = Sort Files"_cp, nullptr,
                               "T   = Effectue le Menu de Tri des Fichiers"_cp,
                               "S   = Dateien sortieren"_cp}};

}  // namespace td
