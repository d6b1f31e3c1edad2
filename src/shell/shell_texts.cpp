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

}  // namespace td
