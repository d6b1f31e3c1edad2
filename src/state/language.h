// The display language: which of the four texts of every screen text is shown. The current one
// is the settings' display_language.
#pragma once

namespace td {

enum DisplayLanguage : int {
    kThemedEnglish = 0,
    kPlainEnglish = 1,
    kFrench = 2,
    kGerman = 3,
};

}  // namespace td
