#include "doscmd/doscmd_texts.h"

namespace td {

const MessageRow kDosCommandPrompt = {
    {"Enter─DOS─Command"_cp, nullptr, "Entrez─Commande─DOS"_cp, "DOS-Befehl-eingeben"_cp}};

// Plain ASCII with console line breaks, which have no glyph of their own in a literal.
const MessageRow kPressKeyToContinue = {{
    "\r\nTandrel: Press a key to continue",
    nullptr,
    "\r\nTandrel: Pressez une touche pour continuer",
    "\r\nTandrel: Beliebige Taste druecken",
}};

}  // namespace td
