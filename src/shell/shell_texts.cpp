#include "shell/shell_texts.h"

namespace td {

const MessageRow kPanelOnOffLine = {{"───────────────────On───Off────"_cp, nullptr,
                                     "────────────────Actif───Inactif"_cp,
                                     "───────────────────An───Aus────"_cp}};
const MessageRow kPanelHeading = {{"Flight─Plan"_cp, "Options"_cp, nullptr, "Optionen"_cp}};
const MessageRow kPanelSendOptions = {{"├─Send─Options─────             ──┤"_cp, nullptr,
                                       "├─Options─à─Envoyer             ──┤"_cp,
                                       "├─Sendeoptionen────             ──┤"_cp}};
const MessageRow kPanelWarpSpeed = {
    {"Warp Speed"_cp, nullptr, "Ultra Vitesse"_cp, "Ultra schnell"_cp}};
const MessageRow kPanelOn = {{"on"_cp, nullptr, "sur"_cp, "an"_cp}};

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
      "Lancez td sur les deux machines :", "Starten Sie td auf beiden Rechnern:"}},
    {{"Press a key to begin.", nullptr, "l'une envoie, l'autre reçoit."_cp,
      "einer sendet, der andere empfaengt."}},
    {{nullptr, nullptr, "Appuyez sur une touche pour", "Beliebige Taste druecken, um"}},
    {{nullptr, nullptr, "commencer.", "zu beginnen."}},
};

const char* const kMakerLine1 = "The td project";
const char* const kMakerLine2 = "Files to and from old PCs and";
const char* const kMakerLine3 = "embedded boards, over a cable";
const char* const kMakerLine4 = "See README.md";

const MessageRow kConfirmExit = {
    {"■ Confirm Exit"_cp, nullptr, "■ Confirmez la Sortie"_cp, "■ Ende bestaetigen"_cp}};

const MessageRow kMacroNamePrompt = {
    {"Enter─Macro─Name"_cp, nullptr, "Entrez─le─Nom─Macro"_cp, "Macro-Name-eingeben"_cp}};

const MessageRow kFarewell = {{"Thank you for using the Tandrel!", nullptr,
                               "Merci pour votre usage de Tandrel!",
                               "Vielen Dank fuer die Benuetzung der Tandrel!"}};

}  // namespace td
