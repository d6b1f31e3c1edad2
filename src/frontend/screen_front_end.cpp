/*
 * Supplies a transfer's event sink and its on-screen question before a send, both through one
 * stateless object registered at wiring.
 */
#include "frontend/screen_front_end.h"

#include <memory>

#include "frontend/progress.h"
#include "frontend/transfer_texts.h"
#include "menus/menu.h"
#include "screen/boxes.h"
#include "screen/error_line.h"
#include "screen/messages.h"
#include "transfer/session.h"

namespace td {

namespace {

class ScreenFront : public ScreenFrontEnd {
  public:
    std::unique_ptr<TransferEvents> events() override {
        // A new display each time: begun() does not reset the samples, finished sizes or shown_
        // from an earlier transfer.
        return std::make_unique<ProgressDisplay>();
    }
    bool confirm_send() override {
        clear_list_area();
        draw_menu_bar(main_menu_def);
        return confirm(message_text(kConfirmLaunch)) != 0;
    }
};

}  // namespace

void wire_screen_front_end() {
    // Static, so the address handed over stays valid after this function returns.
    static ScreenFront front;
    set_screen_front_end(&front);
}

}  // namespace td
