// Definitions updates as the tray shows them (the engine's update state and progress in the icon's tip, the
// new definitions announced once), and the update service's notices.
#include <oleauto.h>
#include <windows.h>

#include "core/config/folders.h"
#include "foundation/format.h"
#include "foundation/log/global_log.h"
#include "tray/main_controller.h"
#include "tray/shell_text.h"

namespace tray {
namespace {

class notice_action : public main_controller::Action {
 public:
  explicit notice_action(CommonUpdate::notice_ptr n) : notice_(std::move(n)) {}
  void run(main_controller& c) override {
    global_log::instance().print_w(1, L"Update notice: %s %s %s", notice_->name().c_str(), notice_->Product.c_str(),
                                   notice_->Path.c_str());
    notice_->accept(c);
  }

 private:
  CommonUpdate::notice_ptr notice_;
};

const char* update_state_name(std::int32_t s) {
  switch (s) {
    case av::update_failed:
      return "failed";
    case av::update_idle:
      return "idle";
    case av::update_checking:
      return "checking for update";
    case av::update_not_available:
      return "no update available";
    case av::update_downloading:
      return "downloading";
    case av::update_applying:
      return "applying";
    case av::update_finished:
      return "finished";
    case av::update_cancelled:
      return "cancelled";
  }
  return "unknown";
}

// Seconds since 1970 as the user's locale writes a date and time (local time).
std::wstring local_date_text(std::int64_t seconds) {
  // 25569 days from the OLE epoch (30 December 1899) to 1970; the zone's rules of that instant make it local.
  SYSTEMTIME utc{};
  if (!VariantTimeToSystemTime(25569.0 + static_cast<double>(seconds) / 86400.0, &utc)) return {};
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  DATE date = 0;
  if (!SystemTimeToVariantTime(&local, &date)) return {};
  BSTR text = nullptr;
  if (FAILED(VarBstrFromDate(date, LOCALE_USER_DEFAULT, 0, &text)) || !text) return {};
  std::wstring out(text);
  SysFreeString(text);
  return out;
}

}  // namespace

void main_controller::on_update_state(av::update_state s) {
  defer_call([this, s] { process_update_state(s); });
}

void main_controller::on_update_progress(std::int64_t done, std::int64_t total) {
  // The engine counts bytes; a negative count is none.
  const auto d = static_cast<std::uint64_t>(done < 0 ? 0 : done);
  const auto t = static_cast<std::uint64_t>(total < 0 ? 0 : total);
  defer_call([this, d, t] { process_update_progress(d, t); });
}

void main_controller::process_update_state(av::update_state state) {
  const std::int32_t s = state;
  global_log::instance().print(1, "Update state changed: %s", update_state_name(s));
  m_update_state = s;
  switch (s) {
    case av::update_idle:
    case av::update_failed:
      m_update_popup->set_status_key(L"");
      break;
    case av::update_checking:
      m_update_popup->set_status_key(L"THREAT_CHECKING_STATUS");
      break;
    case av::update_applying:
      m_update_popup->set_status_key(L"UPDATE_UI_APPLYING");
      break;
    case av::update_not_available:
      m_update_popup->set_status_key(L"");
      check_installer_upgrade();
      break;
    case av::update_finished:
      m_update_popup->set_status_key(L"");
      check_installer_upgrade();
      m_defs_applied_pending = true;
      break;
  }
  // The update the user started from the tray says that it failed; an automatic one only leaves the tip.
  if (s == av::update_failed && m_user_update_running)
    show_balloon(config::product_name(), shell_text(m_translator.translate(L"UPDATE_FAILED")), NIIF_WARNING);
  if (s == av::update_failed || s == av::update_not_available || s == av::update_finished || s == av::update_cancelled)
    m_user_update_running = false;
  if (s == av::update_failed || s == av::update_not_available || s == av::update_finished) {
    if (m_update_product_after_defs) {
      m_update_product_after_defs = false;
      update_via_common_tray();
    }
  } else if (s == av::update_cancelled) {
    // A cancelled definitions update cancels the product update asked for with it, too.
    m_update_product_after_defs = false;
  }
  update_tray_state();
}

void main_controller::start_user_definitions_update() {
  m_engine->start_updating();
  m_user_update_running = true;
}

void main_controller::process_update_progress(std::uint64_t done, std::uint64_t total) {
  m_update_popup->set_status_key(L"DOWNLOADING");
  if (total == 0) return;
  // More done than in all (a source that grew while read) shows as complete, never above 100%.
  const std::uint64_t percent = done >= total ? 100 : done * 100 / total;
  m_update_popup->set_progress(static_cast<std::uint32_t>(percent));
  global_log::instance().print(1, "Updating definitions: %d%% (%I64d of %I64d)", static_cast<int>(percent),
                               static_cast<long long>(done), static_cast<long long>(total));
  update_tray_state();
}

void main_controller::announce_definitions_applied() {
  if (!m_defs_applied_pending) return;
  m_defs_applied_pending = false;
  const std::wstring date = m_engine ? local_date_text(m_engine->get_engine_settings().engine_def_date) : L"";
  m_translator.set_key_variable(L"THREAT_DEFINITIONS_APPLIED", L"date", date);
  try {
    show_html_notification(m_translator.translate(L"THREAT_DEFINITIONS_APPLIED"));
  } catch (...) {
    // The definitions are in use whether or not the notification could be shown.
    global_log::report_exception("new definitions notification", global_log::instance());
  }
}

void main_controller::post_notice(const CommonUpdate::notice_ptr& notice) { post(new notice_action(notice)); }

void main_controller::on_download_complete(const CommonUpdate::Notice& notice, const std::wstring&) {
  if (notice.Path != L"Installer") return;
  global_log::info("Checking if new package available");
  check_installer_upgrade();
  update_tray_state();
}

}  // namespace tray
