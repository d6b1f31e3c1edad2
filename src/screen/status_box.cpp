#include "screen/status_box.h"

#include "files/file_ops.h"
#include "screen/boxes.h"
#include "screen/screen_texts.h"
#include "screen/video.h"
#include "shell/settings_panel.h"

namespace td {

void draw_status_box() {
    draw_box(21, 5, 23, 74, attribute_of(AttributeRole::Frame));
    put_text(21, 7, message_text(kLocationLabel), AttributeRole::Title);
    put_text(23, 7, message_text(kHelpHint), AttributeRole::Title);
    put_text(23, 30, message_text(kStatusCaption), AttributeRole::Title);
    refresh_disk_figures();
    draw_settings_panel();
}

}  // namespace td
