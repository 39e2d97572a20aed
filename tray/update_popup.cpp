#include "tray/update_popup.h"

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/config/suite_launcher.h"
#include "core/service/endpoint.h"
#include "foundation/log/global_log.h"

namespace tray {

void update_popup::start(std::uint32_t scan_requested) {
  scan_requested_ = scan_requested;
  config::suite suite(config::suite_cfg_path());
  run_suite_launcher(suite.product_id() + L" /update");
}

void update_popup::cancel() {
  scan_requested_ = 0;
  global_log::write(1, "Cancelling update");
  // The engine's definitions update and the service's product update are separate: a failure to cancel one
  // must not leave the other running.
  try {
    if (!engine_) throw replay::exception("no engine connection");
    engine_->cancel_updating();
  } catch (...) {
    global_log::report_exception("update_popup::cancel", global_log::instance());
  }
  try {
    config::suite suite(config::suite_cfg_path());
    service::update(suite.product_id()).stop();
  } catch (...) {
    global_log::report_exception("update_popup::cancel", global_log::instance());
  }
}

void update_popup::set_progress(std::uint32_t percent) {
  texts_.set_key_variable(L"DOWNLOADING", L"%1", std::to_wstring(percent));
  status_key_ = L"DOWNLOADING";
}

}  // namespace tray
