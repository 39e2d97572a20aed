// Stand-ins for what the tray starts in other programs (the common tray's product update, the HTML
// notification library), until those programs exist: the request is logged, and the notification's text is
// shown as a balloon so that it is not lost.
#include <shellapi.h>

#include "core/config/folders.h"
#include "foundation/log/global_log.h"
#include "tray/main_controller.h"
#include "tray/shell_text.h"

namespace tray {

void main_controller::update_via_common_tray() { global_log::info("product update through the common tray asked"); }

void main_controller::show_html_notification(const std::wstring& message) {
  global_log::info_w(L"notification: %s", shell_text(message).c_str());
  show_balloon(config::product_name(), shell_text(message), NIIF_INFO);
}

}  // namespace tray
