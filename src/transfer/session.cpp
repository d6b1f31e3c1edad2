/*
 * Shares one front-end pointer program-wide through a setter and getter.
 */
#include "transfer/session.h"

namespace td {

namespace {

ScreenFrontEnd* front_end = nullptr;

}  // namespace

void set_screen_front_end(ScreenFrontEnd* f) {
    // The object replaced is not deleted here.
    front_end = f;
}

ScreenFrontEnd* screen_front_end() {
    return front_end;
}

}  // namespace td
