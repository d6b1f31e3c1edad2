/*
 * Supplies the macro name prompt's title for each language, one slot null.
 */
#include "keys/keys_texts.h"

namespace td {

const MessageRow kMacroNamePrompt = {
    {"Enter─Macro─Name"_cp, nullptr, "Entrez─le─Nom─Macro"_cp, "Macro-Name-eingeben"_cp}};

}  // namespace td
