// The command line's work that belongs to the update and launch parts of the tray, in the smallest form that
// serves until those parts replace it: the update through the user interface goes to the suite launcher, the
// cancel to the engine; the common tray and the HTML notification are only logged.
#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/config/suite_launcher.h"
#include "foundation/log/global_log.h"
#include "tray/main_controller.h"

namespace tray {

void main_controller::start_update(int) {
  config::suite suite(config::suite_cfg_path());
  run_suite_launcher(suite.product_id() + L" /update");
}

void main_controller::cancel_update() { m_engine->cancel_updating(); }

void main_controller::update_via_common_tray() { global_log::info("common tray: product update not started"); }

void main_controller::show_html_notification(const std::wstring& text) {
  global_log::info_w(L"HTML notification not shown: %s", text.c_str());
}

}  // namespace tray
