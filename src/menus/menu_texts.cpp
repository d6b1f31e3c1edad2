// The texts of the ten bar menus in the four display languages, and their setting into the menu
// records.
#include "menus/menu_texts.h"

#include "menus/menu.h"
#include "pc/cp437.h"
#include "state/language.h"

namespace td {

namespace {

// One menu text in each display language: themed English, plain English, French, German.
struct MenuText {
    // Indexed directly by the display language number: 0 themed English, 1 plain English, 2
    // French, 3 German. A row written with fewer than four strings leaves null pointers at its
    // end. A null among the entry texts would end the menu at that row in that language alone,
    // hiding the entries after it, so a new row needs all four strings even where they are the
    // same.
    const char* text[4];
};

// Ties the fixed texts of one menu to the record the driver works on. The texts stay constant;
// only the record behind the pointer changes when a language is applied. Rows of texts and
// descriptions go together by index, and that same index is what run_menu returns for the chosen
// entry.
struct MenuTexts {
    // Points at one of the global menu records and does not own it. The table's const covers the
    // pointer, not the record, so apply_menu_texts can write through it.
    MenuDef* menu;
    // Drawn on the top frame line from column 3. The box is at least the heading's length plus 4
    // wide, so a long heading can widen a short menu: in the German port type menu the entries
    // need 18 columns, but the 17 characters of the heading ask for 21, and 21 is used.
    MenuText heading;
    // The first character also serves as the entry's hot key. The search goes from left to right
    // and folds a-z, so "schnell" answers to both s and S. Within one language the first letters
    // must differ, or the later entry can no longer be reached by its letter. Rows left out at the
    // end are filled with nulls by the initializer, which ends a menu of fewer than six entries.
    MenuText texts[6];  // a null row ends the entries
    // Row i describes entry i and is shown on row 4 from column 2, which leaves 79 columns on an
    // 80-column line. The driver writes nothing for a null description, so one may be missing
    // without ending the menu, unlike a null entry text.
    MenuText descriptions[6];
};

// The order of the entries in a menu is part of its contract, because callers get the index and
// not the text. In the sort menu, size is index 2 whether it was picked with S, T or G, so each
// language must keep the same meaning in the same row. The order of the menus themselves is free,
// as each names its own record. Width matters too: the German send options put their last entry at
// column 63 and need 63 + 10 + 2 = 75 columns, while the box is cut at 80 and the entries are not.
const MenuTexts kMenuTexts[] = {
    {&main_menu_def,
     {{"Tandrel─V4.10"_cp, "Tandrel─V4.10"_cp, "Tandrel─V4.10"_cp, "Tandrel─V4.10"_cp}},
     {
         {{"Out Bound"_cp, "Send Files"_cp, "Expédition"_cp, "Senden"_cp}},
         {{"Flight Plan"_cp, "Options"_cp, "Options"_cp, "Optionen"_cp}},
         {{"Cargo Bay"_cp, "Drive"_cp, "Lecteur"_cp, "Laufwerk"_cp}},
         {{"In Bound"_cp, "Receive Files"_cp, "Réception"_cp, "Empfangen"_cp}},
     },
     {
         {{"Select Files to Send"_cp, "Select Files to Send"_cp,
           "Sélection des Fichiers à Envoyer"_cp, "Zu sendende Dateien waehlen"_cp}},
         {{"Transfer Options and Program Configuration"_cp,
           "Transfer Options and Program Configuration"_cp,
           "Options de Transfert et Configuration du Programme"_cp,
           "Sendeoptionen und Programmkonfiguration"_cp}},
         {{"Select Drive and Directory for Sending or Receiving Files"_cp,
           "Select Drive and Directory for Sending or Receiving Files"_cp,
           "Choix du Lecteur et Répertoire pour Expédition ou Réception des Fichiers"_cp,
           "Laufwerk und Verzeichnis fuer Sendung und Annahme der Dateien waehlen"_cp}},
         {{"Wait to Receive Files"_cp, "Wait to Receive Files"_cp,
           "Attente des Fichiers en Réception"_cp, "Auf Datenankunft warten"_cp}},
     }},
    {&send_options_menu_def,
     {{"Out─Bound─Options"_cp, "Send─Options"_cp, "Options─à─Envoyer"_cp, "Sendeoptionen"_cp}},
     {
         {{"Mod"_cp, "Mod"_cp, "Modifiés"_cp, "Aendern"_cp}},
         {{"Update"_cp, "Update"_cp, "Jour"_cp, "Erneuern"_cp}},
         {{"Hidden"_cp, "Hidden"_cp, "Caché"_cp, "Unsichtbar"_cp}},
         {{"Directory"_cp, "Directory"_cp, "Répertoire"_cp, "Verzeichnis"_cp}},
         {{"Wildcard"_cp, "Wildcard"_cp, "Wildcard"_cp, "DOS-Wildcards"_cp}},
         {{"Range"_cp, "Range"_cp, "Période"_cp, "Reichweite"_cp}},
     },
     {
         {{"Transfer Modified Files (Files with Archive Bit Set) Only -Toggle"_cp,
           "Transfer Modified Files (Files with Archive Bit Set) Only -Toggle"_cp,
           "Transfert des Fichiers Modifiés (avec Bit d'Archivage) -le Bouton"_cp,
           "Nur Uebermittlung von abgeaenderten Dateien (mit Bit Set-Archiv) -Schalter"_cp}},
         {{"Update Modified File After Transfer (Reset Archive Bit) -Toggle"_cp,
           "Update Modified File After Transfer (Reset Archive Bit) -Toggle"_cp,
           "Mise à Jour des Fichiers Modifiés après le Transfert -le Bouton"_cp,
           "Abgeaenderte Dateien erneuern (Neufassung des Bit-Archivs) -Schalter"_cp}},
         {{"Transfer Hidden Files -Toggle"_cp, "Transfer Hidden Files -Toggle"_cp,
           "Transfert des Fichiers Cachés -le Bouton"_cp,
           "Uebertragen versteckter Dateien -Schalter"_cp}},
         {{"Send to Same Name Directory -Toggle"_cp, "Send to Same Name Directory -Toggle"_cp,
           "Envoyer au Répertoire avec le Même Nom -le Bouton"_cp,
           "Senden zum gleichen Hauptverzeichnis -Schalter"_cp}},
         {{"Select a Wildcard File Pattern"_cp, "Select a Wildcard File Pattern"_cp,
           "Sélection par Formule Générale (WILDCARD ou STAR CONVENTION)"_cp,
           "Sammelzeichen fuer Dateinamen waehlen"_cp}},
         {{"Select a File Date Range"_cp, "Select a File Date Range"_cp,
           "Sélection des Fichiers par Date"_cp, "Spielraum der Dateiendaten waehlen"_cp}},
     }},
    {&receive_options_menu_def,
     {{"In─Bound─Options"_cp, "Receive─Options"_cp, "Options─en─Réception"_cp,
       "Optionen─Datenempfang"_cp}},
     {
         {{"Auto"_cp, "Auto"_cp, "Auto"_cp, "Auto"_cp}},
         {{"Dups"_cp, "Dups"_cp, "Double"_cp, "Duplikate"_cp}},
     },
     {
         {{"Automatically Receive Files -Toggle"_cp, "Automatically Receive Files -Toggle"_cp,
           "Réception Automatique des Fichiers -le Bouton"_cp,
           "Automatischer Datenempfang (Automatische Annahme von Dateien) -Schalter"_cp}},
         {{"Do Not Recieve Duplicate Files -Toggle"_cp, "Do Not Recieve Duplicate Files -Toggle"_cp,
           "Ne Recevez pas les Fichiers Doubles -le Bouton"_cp,
           "Keine Annahme von Duplikatsdateien -Schalter"_cp}},
     }},
    {&options_menu_def,
     {{"Flight─Plan"_cp, "Options"_cp, "Options"_cp, "Optionen"_cp}},
     {
         {{"Out Bound"_cp, "Send"_cp, "Envoyer"_cp, "Datensenden"_cp}},
         {{"In Bound"_cp, "Receive"_cp, "Réception"_cp, "Empfangen"_cp}},
         {{"Port"_cp, "Port"_cp, "Prises"_cp, "Sendeschnittstelle"_cp}},
         {{"Video"_cp, "Video"_cp, "Vidéo"_cp, "Video"_cp}},
         {{"Update"_cp, "Update"_cp, "Sauvegarder"_cp, "Halten"_cp}},
     },
     {
         {{"Select Send Options"_cp, "Select Send Options"_cp, "Sélection des Options à Envoyer"_cp,
           "Optionen fuer Datensenden waehlen"_cp}},
         {{"Select Receive Options"_cp, "Select Receive Options"_cp,
           "Sélection des Options en Réception"_cp, "Optionen fuer Datenempfang waehlen"_cp}},
         {{"Select Transfer Port and Speed (Baud Rate)"_cp,
           "Select Transfer Port and Speed (Baud Rate)"_cp,
           "Sélection des Prises et la Vitesse de Transfert"_cp,
           "Sendeschnittstelle und Geschwindigkeit waehlen (Baud Rate)"_cp}},
         {{"Select Color and Display Speed Options"_cp, "Select Color and Display Speed Options"_cp,
           "Options de Rapide Ecran pour Vidéo et Couleur"_cp,
           "Farb- und Bildgeschwindigkeitsoptionen waehlen"_cp}},
         {{"Save Updated Flight Plan"_cp, "Save Updated Options"_cp,
           "Sauvegarde les Options Courantes"_cp, "Bestehende Einstellungen sichern"_cp}},
     }},
    {&video_menu_def,
     {{"Video"_cp, "Video"_cp, "Vidéo"_cp, "Video"_cp}},
     {
         {{"Color"_cp, "Color"_cp, "Couleur"_cp, "Farbe"_cp}},
         {{"Fast"_cp, "Fast"_cp, "Rapide"_cp, "schnell"_cp}},
     },
     {
         {{"Select Color or Black & White Display -Toggle"_cp,
           "Select Color or Black & White Display -Toggle"_cp,
           "Choix de l'Affichage en Couleur ou Monochrome -le Bouton"_cp,
           "Farb- oder Schwarz-weissbild waehlen -Schalter"_cp}},
         {{"Fast Screen Update for EGA and No-Flicker Video Boards -Toggle"_cp,
           "Fast Screen Update for EGA and No-Flicker Video Boards -Toggle"_cp,
           "Rapide Ecran pour Cartes Vidéo Haute Qualité et EGA -le Bouton"_cp,
           "Neuesten Stand fuer EGA und No-Flicker Video Boards zeigen -Schalter"_cp}},
     }},
    {&speed_menu_def,
     {{"Transfer─Speed"_cp, "Transfer─Speed"_cp, "Baud─Vitesse"_cp, "Sendegeschwindigkeit"_cp}},
     {
         {{"A) 115,200"_cp, "A) 115,200"_cp, "A) 115,200"_cp, "A) 115,200"_cp}},
         {{"B) 56,000"_cp, "B) 56,000"_cp, "B) 56,000"_cp, "B) 56,000"_cp}},
         {{"C) 38,400"_cp, "C) 38,400"_cp, "C) 38,400"_cp, "C) 38,400"_cp}},
         {{"D) 19,200"_cp, "D) 19,200"_cp, "D) 19,200"_cp, "D) 19,200"_cp}},
         {{"E) 9,600"_cp, "E) 9,600"_cp, "E) 9,600"_cp, "E) 9,600"_cp}},
     },
     {
         {{"Transfer Files at 115,200 baud"_cp, "Transfer Files at 115,200 baud"_cp,
           "Transfert des Fichiers à 115,200 Bauds"_cp, "Sendegeschwindigkeit 115,200 baud"_cp}},
         {{"Transfer Files at 56,000 baud"_cp, "Transfer Files at 56,000 baud"_cp,
           "Transfert des Fichiers à 56,000 Bauds"_cp, "Sendegeschwindigkeit 56,000 baud"_cp}},
         {{"Transfer Files at 38,400 baud"_cp, "Transfer Files at 38,400 baud"_cp,
           "Transfert des Fichiers à 38,400 Bauds"_cp, "Sendegeschwindigkeit 38,400 baud"_cp}},
         {{"Transfer Files at 19,200 baud"_cp, "Transfer Files at 19,200 baud"_cp,
           "Transfert des Fichiers à 19,200 Bauds"_cp, "Sendegeschwindigkeit 19,200 baud"_cp}},
         {{"Transfer Files at 9,600 baud"_cp, "Transfer Files at 9,600 baud"_cp,
           "Transfert des Fichiers à 9,600 Bauds"_cp, "Sendegeschwindigkeit 9,600 baud"_cp}},
     }},
    {&port_type_menu_def,
     {{"Port─Type"_cp, "Port─Type"_cp, "Type─de─Prise"_cp, "Schnittstelle─Art"_cp}},
     {
         {{"IBM"_cp, "IBM"_cp, "IBM"_cp, "IBM"_cp}},
         {{"Quadram"_cp, "Quadram"_cp, "Quadram"_cp, "Quadram"_cp}},
     },
     {
         {{"Parallel Port is IBM Type"_cp, "Parallel Port is IBM Type"_cp,
           "La Prise en Paralléle pour IBM"_cp, "Parallelschnittstelle für IBM"_cp}},
         {{"Parallel Port is Quadram Type"_cp, "Parallel Port is Quadram Type"_cp,
           "La Prise en Paralléle pour Quadram"_cp, "Parallelschnittstelle für Quadram"_cp}},
     }},
    {&port_menu_def,
     {{"Transfer─Port"_cp, "Transfer─Port"_cp, "Prises"_cp, "Sendeschnittstelle"_cp}},
     {
         {{"A) LPT1"_cp, "A) LPT1"_cp, "A) LPT1"_cp, "A) LPT1"_cp}},
         {{"B) LPT2"_cp, "B) LPT2"_cp, "B) LPT2"_cp, "B) LPT2"_cp}},
         {{"C) LPT3"_cp, "C) LPT3"_cp, "C) LPT3"_cp, "C) LPT3"_cp}},
         {{"D) COM1"_cp, "D) COM1"_cp, "D) COM1"_cp, "D) COM1"_cp}},
         {{"E) COM2"_cp, "E) COM2"_cp, "E) COM2"_cp, "E) COM2"_cp}},
         {{"F) COM3"_cp, "F) COM3"_cp, "F) COM3"_cp, "F) COM3"_cp}},
     },
     {
         {{"Use Parallel Port 1"_cp, "Use Parallel Port 1"_cp,
           "Utilisez la Prise en Paralléle 1"_cp, "Sendung durch Parallelschnittstelle 1"_cp}},
         {{"Use Parallel Port 2"_cp, "Use Parallel Port 2"_cp,
           "Utilisez la Prise en Paralléle 2"_cp, "Sendung durch Parallelschnittstelle 2"_cp}},
         {{"Use Parallel Port 3"_cp, "Use Parallel Port 3"_cp,
           "Utilisez la Prise en Paralléle 3"_cp, "Sendung durch Parallelschnittstelle 3"_cp}},
         {{"Use Serial Port 1"_cp, "Use Serial Port 1"_cp, "Utilisez la Prise en Série 1"_cp,
           "Sendung durch Serialschnittstelle 1"_cp}},
         {{"Use Serial Port 2"_cp, "Use Serial Port 2"_cp, "Utilisez la Prise en Série 2"_cp,
           "Sendung durch Serialschnittstelle 2"_cp}},
         {{"Use Serial Port 3"_cp, "Use Serial Port 3"_cp, "Utilisez la Prise en Série 3"_cp,
           "Sendung durch Serialschnittstelle 3"_cp}},
     }},
    {&sort_menu_def,
     {{"Sort"_cp, "Sort"_cp, "Tri"_cp, "Sortieren"_cp}},
     {
         {{"Name"_cp, "Name"_cp, "Nom"_cp, "Name"_cp}},
         {{"Extension"_cp, "Extension"_cp, "Extension"_cp, "Erweiterung"_cp}},
         {{"Size"_cp, "Size"_cp, "Taille"_cp, "Groesse"_cp}},
         {{"Date"_cp, "Date"_cp, "Date"_cp, "Datum"_cp}},
     },
     {
         {{"Sort Files by NAME"_cp, "Sort Files by NAME"_cp, "Classement des Fichiers par NOM"_cp,
           "Dateien sortieren nach Namen"_cp}},
         {{"Sort Files by EXTENSION"_cp, "Sort Files by EXTENSION"_cp,
           "Classement des Fichiers par EXTENSION (de Nom de Fichier)"_cp,
           "Dateien sortieren nach Erweiterung"_cp}},
         {{"Sort Files by SIZE"_cp, "Sort Files by SIZE"_cp,
           "Classement des Fichiers par TAILLE"_cp, "Dateien sortieren nach Groesse"_cp}},
         {{"Sort Files by DATE"_cp, "Sort Files by DATE"_cp, "Classement des Fichiers par DATE"_cp,
           "Dateien sortieren nach Datum"_cp}},
     }},
    {&macro_menu_def,
     {{"Macro"_cp, "Macro"_cp, "Macro"_cp, "Macro"_cp}},
     {
         {{"Execute"_cp, "Execute"_cp, "Exécuter"_cp, "Durchfuehrung"_cp}},
         {{"Record"_cp, "Record"_cp, "Composez"_cp, "Aufnahme"_cp}},
         {{"Trace"_cp, "Trace"_cp, "Traceur"_cp, "Pfad"_cp}},
     },
     {
         {{"Use a Prerecorded Sequence of Keystrokes"_cp,
           "Use a Prerecorded Sequence of Keystrokes"_cp, "Exécute le Fichier Macro"_cp,
           "Macro-Datei ausfuehren"_cp}},
         {{"Record a Sequence of Keystrokes"_cp, "Record a Sequence of Keystrokes"_cp,
           "Enregistre le Fichier Macro"_cp, "Macro-Datei eingeben"_cp}},
         {{"Macro Trace On/Off -Toggle"_cp, "Macro Trace On/Off -Toggle"_cp,
           "Traceur le Macro Actif/Inactif -le Bouton"_cp, "Macro-Pfad-Schalter (AN/AUS)"_cp}},
     }},
};

}  // namespace

// Works by choosing one language column and storing its pointers in the records; no characters are
// copied, so the records go on pointing at the table's strings. Each text field is overwritten,
// which makes repeated calls harmless. The selection is left alone and stays in range, since a
// menu has the same number of entries in each language. Nothing is painted here and
// redraw_menu_bar is not raised, so a visible bar keeps its old texts until someone has it drawn
// again.
void apply_menu_texts(int language) {
    // Has to come before the loop: from here on the number is an array index with no further
    // check, and one outside 0 to 3 would read past the four strings.
    language = known_language(language);
    // Goes through the whole table and not just the menu on screen, because run_menu takes the
    // texts as they stand in its record and never fetches them itself. When the language is
    // changed inside a nested menu, the one beneath it already has the new texts when control
    // returns to it.
    for (const MenuTexts& t : kMenuTexts) {
        // This is the same object an open run_menu holds by reference, so its next paint works
        // with the new texts and columns.
        MenuDef& menu = *t.menu;
        // A heading may be null: draw_menu_bar then leaves the frame line plain and counts only 4
        // columns for it.
        menu.heading = t.heading.text[language];
        // Runs over all six slots, not just the used ones, so that the unused ones are set to
        // null. The receive options fill slots 0 and 1; slots 2 to 5 become null and the count
        // comes out as 2. The arrays in MenuTexts are sized 6 by hand, so raising kMenuMaxEntries
        // without enlarging them would read past their end.
        for (int i = 0; i < kMenuMaxEntries; ++i) {
            // The first null stored here is where layout_menu stops counting.
            menu.texts[i] = t.texts[i].text[language];
            // Uses the same index as the entry text, since the driver looks up both with the
            // highlighted entry's number.
            menu.descriptions[i] = t.descriptions[i].text[language];
        }
        // Must follow the loop, as it derives the count and the columns from the texts just
        // stored. From plain English to French the fourth main menu entry moves from column 32 to
        // 34, because "Lecteur" is two letters longer than "Drive": 25 + 7 + 2 = 34. With the old
        // columns "Réception" would start right against the end of "Lecteur".
        layout_menu(menu);
    }
}

}  // namespace td
