/*
 * Holds the shell's screen texts as constant data. The drawing code picks a language through
 * message_text and writes the result at fixed rows and columns, so the width of a text is part of
 * the screen layout and a longer translation can run over a frame or a mark. Literals with
 * box-drawing or accented characters carry the _cp suffix.
 */
#include "shell/shell_texts.h"

namespace td {

// The words are placed so that each language has its "on" word over mark column 68 and its "off"
// word over column 73; "Actif" starts further left than "On" for that reason.
const MessageRow kPanelOnOffLine = {{"───────────────────On───Off────"_cp, nullptr,
                                     "────────────────Actif───Inactif"_cp,
                                     "───────────────────An───Aus────"_cp}};
// French has no text of its own and falls back to the plain English "Options". The longest
// heading, 11 characters from column 48, ends at column 58, before the on/off words begin.
const MessageRow kPanelHeading = {{"Flight─Plan"_cp, "Options"_cp, nullptr, "Optionen"_cp}};
// Each text spans columns 46 to 80 and replaces the frame's side cells on that row. The blanks
// leave room for the send options mark at column 68 or 73.
const MessageRow kPanelSendOptions = {{"├─Send─Options─────             ──┤"_cp, nullptr,
                                       "├─Options─à─Envoyer             ──┤"_cp,
                                       "├─Sendeoptionen────             ──┤"_cp}};
// Room is tight in draw_port_line: "Ultra Vitesse sur LPT1 (QUADRAM)" is exactly 32 characters,
// all that the line holds.
const MessageRow kPanelWarpSpeed = {
    {"Warp Speed"_cp, nullptr, "Ultra Vitesse"_cp, "Ultra schnell"_cp}};
const MessageRow kPanelOn = {{"on"_cp, nullptr, "sur"_cp, "an"_cp}};
const MessageRow kPanelNotAvailable = {
    {"Not Available"_cp, nullptr, "Non Disponible"_cp, "nicht benutzbar"_cp}};

// Notice lines: at most 37 characters (columns 3-39 of the notice box).
const MessageRow kNoticeLines[kNoticeLineCount] = {
    {{"td - file transfer by cable", nullptr, "td - transfert de fichiers par câble"_cp,
      "td - Dateiuebertragung per Kabel"}},
    {{"Copies files between two PCs joined", nullptr, "Copie des fichiers entre deux PC",
      "Kopiert Dateien zwischen zwei PCs,"}},
    {{"by a null-modem serial cable or a", nullptr, "reliés par un câble série null-modem"_cp,
      "verbunden durch ein serielles"}},
    {{"parallel file-transfer cable.", nullptr, "ou par un câble parallèle de"_cp,
      "Nullmodemkabel oder ein paralleles"}},
    {{"Run td on both machines: one sends,", nullptr, "transfert de fichiers.",
      "Datentransferkabel."}},
    {{"the other receives.", nullptr,
      "Lancez td sur les deux machines:", "Starten Sie td auf beiden Rechnern:"}},
    {{"Press a key to begin.", nullptr, "l'une envoie, l'autre reçoit."_cp,
      "einer sendet, der andere empfaengt."}},
    {{nullptr, nullptr, "Appuyez sur une touche pour", "Beliebige Taste druecken, um"}},
    {{nullptr, nullptr, "commencer.", "zu beginnen."}},
};

// draw_notice_box puts these on rows 16 to 19, below notice lines that take rows 6 to 14. The two
// middle ones start at column 6, which leaves 34 characters before the frame at column 40.
const char* const kMakerLine1 = "The td project";
const char* const kMakerLine2 = "Files to and from old PCs and";
const char* const kMakerLine3 = "embedded boards, over a cable";
const char* const kMakerLine4 = "See README.md";

// An answer other than 1 to this question opens the link again and returns to the main menu.
const MessageRow kConfirmExit = {
    {"■ Confirm Exit"_cp, nullptr, "■ Confirmez la Sortie"_cp, "■ Ende bestaetigen"_cp}};

const MessageRow kMacroNamePrompt = {
    {"Enter─Macro─Name"_cp, nullptr, "Entrez─le─Nom─Macro"_cp, "Macro-Name-eingeben"_cp}};

// Written at the top left of a cleared screen, with no box around it to limit its length.
const MessageRow kFarewell = {{"Thank you for using the Tandrel!", nullptr,
                               "Merci pour votre usage de Tandrel!",
                               "Vielen Dank fuer die Benuetzung der Tandrel!"}};

// The line test: labels of at most 24 characters, lines of at most 72.
const MessageRow kLineTestTitle = {
    {"Line─Test"_cp, nullptr, "Test─des─Lignes"_cp, "Leitungstest"_cp}};
const MessageRow kLineTestDrives = {
    {"This Side Drives"_cp, nullptr, "Ce Côté Envoie"_cp, "Diese Seite sendet"_cp}};
const MessageRow kLineTestOtherSide = {
    {"The Other Side"_cp, nullptr, "L'Autre Côté"_cp, "Gegenseite"_cp}};
const MessageRow kLineTestFrom = {{"From Its"_cp, nullptr, "Depuis"_cp, "Kommt von"_cp}};
const MessageRow kLineTestChanged = {
    {"Seen Changing"_cp, nullptr, "Vu Changer"_cp, "Wechsel gesehen"_cp}};
// On and Off are padded to three characters in each language, so either one fully covers the other
// in the same place.
const MessageRow kLineTestOn = {{"On "_cp, nullptr, "Oui"_cp, "An "_cp}};
const MessageRow kLineTestOff = {{"Off"_cp, nullptr, "Non"_cp, "Aus"_cp}};
const MessageRow kLineTestYes = {{"Yes"_cp, nullptr, "Oui"_cp, "Ja "_cp}};
const MessageRow kLineTestBytesSent = {
    {"Bytes Sent"_cp, nullptr, "Bytes Envoyés"_cp, "Gesendete Bytes"_cp}};
const MessageRow kLineTestBytesReceived = {
    {"Bytes Received"_cp, nullptr, "Bytes Reçus"_cp, "Bytes angenommen"_cp}};
// The key letters are the same in each language and only the words around them are translated, so
// a key means the same whatever language is shown.
const MessageRow kLineTestKeysSerial = {
    {"R RTS on/off   D DTR on/off   B send a byte   W walk   Esc end"_cp, nullptr,
     "R RTS oui/non   D DTR oui/non   B envoyer un byte   W balayer   Esc fin"_cp,
     "R RTS an/aus   D DTR an/aus   B ein Byte senden   W Lauflicht   Esc Ende"_cp}};
// The digit is the number of the data line: 0 for D0, 7 for D7.
const MessageRow kLineTestKeysParallel = {
    {"0-7 data line D0-D7 on/off   W walk   Esc end"_cp, nullptr,
     "0-7 ligne de données D0-D7 oui/non   W balayer   Esc fin"_cp,
     "0-7 Datenleitung D0-D7 an/aus   W Lauflicht   Esc Ende"_cp}};
// The cable is crossed, so each side sees the other's outputs on its own inputs. That is why the
// walk runs on one machine and is watched on the other.
const MessageRow kLineTestHintSerial = {
    {"td needs TXD to RXD and RTS to CTS: walk on the other side, watch here."_cp, nullptr,
     "td a besoin de TXD vers RXD et RTS vers CTS: balayer là-bas, voir ici."_cp,
     "td braucht TXD zu RXD, RTS zu CTS: drueben Lauflicht, hier zusehen."_cp}};
// A PC parallel port has five status inputs, so five data lines are enough to reach them all,
// although the keys can switch eight.
const MessageRow kLineTestHintParallel = {
    {"td needs D0-D4 to the five status lines: walk on the other side."_cp, nullptr,
     "td a besoin de D0-D4 vers les cinq lignes d'état: balayer là-bas."_cp,
     "td braucht D0-D4 zu den fuenf Statusleitungen: drueben Lauflicht."_cp}};
// The texts state the pace of the walk, so they hold only while it steps once a second.
const MessageRow kLineTestWalking = {
    {"Walking: this side's lines take turns every second."_cp, nullptr,
     "Balayage: les lignes de ce côté changent chaque seconde."_cp,
     "Lauflicht: die Leitungen dieser Seite wechseln jede Sekunde."_cp}};
const MessageRow kLineTestAllSeen = {
    {"Every line td needs has changed here: the cable is right."_cp, nullptr,
     "Chaque ligne dont td a besoin a changé ici: le câble est bon."_cp,
     "Jede Leitung, die td braucht, hat hier gewechselt: das Kabel stimmt."_cp}};
// Ends in a colon because the names of the missing lines follow it.
const MessageRow kLineTestNotSeen = {{"Not seen changing yet:"_cp, nullptr,
                                      "Pas encore vu changer:"_cp,
                                      "Noch kein Wechsel gesehen:"_cp}};
// An item inside that list, hence the small letter in English and French; German writes nouns with
// a capital.
const MessageRow kLineTestData = {{"data"_cp, nullptr, "données"_cp, "Daten"_cp}};

}  // namespace td
