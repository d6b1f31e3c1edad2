// Placeholder until the error line is built.
#include "screen/error_line.h"

namespace td {

namespace {
const MessageRow kGenericError = {{"Error", nullptr, "Erreur", nullptr}};
}

void show_error(int) {}
const MessageRow& error_row(int) { return kGenericError; }
int confirm(const char*) { return 0; }

}  // namespace td
