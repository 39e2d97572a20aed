// Removable drives: a volume that arrives is offered for a scan in a balloon; a click scans every drive that
// arrived while the offer was open, with one scan. Both editions' trays hear the arrival; the machine-wide mutex
// lets one of them offer. It is taken once when an offer opens and released once when the offer ends (click,
// close, the balloon replaced by another, the last of its drives removed), so a tray never keeps it after its
// offer, and releases nothing it does not hold.
#include <dbt.h>
#include <shellapi.h>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/log/global_log.h"
#include "tray/main_controller.h"
#include "tray/shell_text.h"

namespace tray {

void main_controller::on_device_change(WPARAM event, LPARAM data) {
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (!header || header->dbch_devicetype != DBT_DEVTYP_VOLUME) return;
  const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(data);
  // A network share is no medium put into this machine.
  if (volume->dbcv_flags & DBTF_NET) return;
  // A device may bring several volumes at once: each letter counts (bits 26 and up name no drive).
  for (int bit = 0; bit < 26; ++bit) {
    if (!(volume->dbcv_unitmask & (1u << bit))) continue;
    const std::wstring letter(1, static_cast<wchar_t>(L'A' + bit));
    if (event == DBT_DEVICEARRIVAL) {
      global_log::info_w(L"Volume %s inserted", letter.c_str());
      on_device_inserted(letter);
    } else {
      global_log::info_w(L"Volume %s removed", letter.c_str());
      on_device_removed(letter);
    }
  }
}

void main_controller::on_device_inserted(const std::wstring& letter) {
  if (m_engine_state == av::scanning_memory || m_engine_state == av::scanning_files) {
    global_log::info("Device inserted: already scanning");
    return;
  }
  if (game_mode()) {
    global_log::info("Device inserted: game mode");
    return;
  }
  if (!m_offer_holds_mutex) {
    if (!m_inserted_devices_mutex)
      m_inserted_devices_mutex = std::make_unique<replay::real_mutex>(std::wstring(inserted_devices_mutex_name()));
    if (!m_inserted_devices_mutex->acquire_for(0)) {
      global_log::info("Device inserted: didn't get mutex, device insertion is handled by opposite tray");
      return;
    }
    m_offer_holds_mutex = true;
  }
  global_log::info_w(L"Device inserted: queueing drive %s:", letter.c_str());
  {
    replay::scope guard(&m_drives_lock);
    m_inserted_drives.insert(letter);
  }
  if (m_balloon_on_display) {
    global_log::info("Device inserted: the balloon already on display");
    return;
  }
  if (show_balloon(shell_text(m_translator.translate(L"NEW_MEDIA_INSERTED_TITLE")),
                   shell_text(m_translator.translate(L"NEW_MEDIA_INSERTED_TEXT")), NIIF_INFO,
                   balloon_purpose::drive_offer)) {
    m_balloon_on_display = true;
  } else {
    // Nothing to click: the offer ends at once rather than hold the other tray off.
    global_log::error("Device inserted: the balloon could not be shown");
    end_drive_offer();
  }
}

void main_controller::on_device_removed(const std::wstring& letter) {
  bool none_left = false;
  {
    replay::scope guard(&m_drives_lock);
    m_inserted_drives.erase(letter);
    none_left = m_inserted_drives.empty();
  }
  if (none_left && m_offer_holds_mutex) end_drive_offer();
}

void main_controller::end_drive_offer() {
  {
    replay::scope guard(&m_drives_lock);
    m_inserted_drives.clear();
  }
  m_balloon_on_display = false;
  if (!m_offer_holds_mutex) return;
  m_offer_holds_mutex = false;
  try {
    m_inserted_devices_mutex->release();
  } catch (...) {
    global_log::report_exception("inserted devices mutex", global_log::instance());
  }
}

void main_controller::on_balloon_click() { balloon_ended(true); }
void main_controller::on_balloon_timeout() { balloon_ended(false); }

void main_controller::balloon_ended(bool clicked) {
  balloon_purpose purpose = m_balloon_purpose;
  if (m_replaced_balloons > 0) {
    // The notice of a balloon that a later one replaced: if that was the drive offer, it is gone from the screen.
    --m_replaced_balloons;
    if (m_balloon_on_display && m_balloon_purpose != balloon_purpose::drive_offer) end_drive_offer();
    return;
  }
  m_balloon_up = false;
  if (purpose != balloon_purpose::drive_offer) {
    if (clicked && !check_installer_upgrade().empty()) {
      global_log::info("Tray clicked: launching setup");
      launch_pending_installer();
    }
    return;
  }
  std::vector<std::wstring> paths;
  {
    replay::scope guard(&m_drives_lock);
    for (const auto& letter : m_inserted_drives) paths.push_back(letter + L":\\");
  }
  // The offer ends before the scan starts, so that a failing start leaves no offer (nor the mutex) behind.
  end_drive_offer();
  if (!clicked || paths.empty()) return;
  std::wstring listed;
  for (const auto& p : paths) listed += (listed.empty() ? L"" : L" ") + p;
  global_log::info_w(L"Tray clicked: scanning %s", listed.c_str());
  m_scan_from_balloon = true;
  start_tray_scan(paths);
}

void main_controller::balloons_lost() {
  m_balloon_up = false;
  m_replaced_balloons = 0;
  if (m_balloon_on_display) end_drive_offer();
}

}  // namespace tray
