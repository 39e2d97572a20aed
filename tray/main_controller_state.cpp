// Engine events and what the tray shows of them: connection, scans, protection, infections, the quarantine list,
// the schedule copy and the product.cfg counters.
#include <shellapi.h>

#include <ctime>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/format.h"
#include "foundation/log/global_log.h"
#include "foundation/util.h"
#include "tray/main_controller.h"
#include "tray/shell_text.h"

namespace tray {
namespace {

// Two entries match only when all six fields are equal, so two quarantine entries for the same
// file that differ in size, time or id are never taken for one another.
bool same_item(const av::quarantine_item& a, const av::quarantine_item& b) {
  return a.folder == b.folder && a.file_name == b.file_name && a.infection_name == b.infection_name &&
         a.size == b.size && a.time == b.time && a.id == b.id;
}

// Upper-cases each character with towupper so that drive prefixes compare without regard to case;
// the copy is returned and the argument is left alone.
std::wstring upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

// Opens product.cfg, holds its lock while the change edits the record, and commits only after the
// change has returned; every counter update in this file goes through here.
template <class F>
void change_product_cfg(F change) {
  config::product p(config::product_cfg_path());
  config::product::lock scope(p);
  change(p.record());
  scope.commit();
}

}  // namespace

// Hours are not wrapped at a day: 3725 seconds gives 01:02:05, and 90000 seconds gives 25:00:00.
std::wstring main_controller::elapsed_text(std::uint64_t seconds) {
  return replay::format_w(L"%02llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                          static_cast<unsigned long long>(seconds / 60 % 60),
                          static_cast<unsigned long long>(seconds % 60));
}

// ---- the first hop: events become deferred calls, slots 7 and 8 act at once -----------------------------------

void main_controller::on_engine_state_changed(av::engine_state s) {
  defer_call([this, s] { process_engine_state(s); });
}
void main_controller::on_engine_settings_changed(const av::engine_settings& s) {
  defer_call([this, s] { process_engine_settings(s); });
}
void main_controller::on_ap_state(bool on) {
  defer_call([this, on] { process_ap_state(on); });
}
void main_controller::on_ap_infection_found(const av::infection& i) {
  defer_call([this, i] { process_ap_infection(i); });
}
// Writes straight into the current scan record, which process_scan_finished later reads for the
// object count and the infection list.
void main_controller::on_object_scanned(const std::wstring&, std::int32_t count) { m_current_scan->objects = count; }
void main_controller::on_infection_found(const av::infection& i) { m_current_scan->infections.push_back(i); }
void main_controller::on_running_scan(const av::scan_settings& s, std::int32_t, std::int32_t, const std::wstring&) {
  defer_call([this, s] { process_running_scan(s); });
}
void main_controller::on_quarantine_changed(av::quarantine_operation op,
                                            const std::vector<av::quarantine_item>& items) {
  defer_call([this, op, items] { process_quarantine_change(op, items); });
}
void main_controller::on_schedule_settings(const av::schedule_settings& s) {
  defer_call([this, s] { process_schedule_settings(s); });
}
void main_controller::on_write_to_log(const std::wstring& text) {
  defer_call([text] { global_log::write_w(0, text); });
}

// ---- the handlers -----------------------------------------------------------------------------------------------

void main_controller::on_service_state_changed() {
  // Any exception is logged here rather than passed on, so the deferred call that reached this
  // point still finishes.
  try {
    // Dropping the scan record on both connect and disconnect keeps counts from an earlier
    // connection out of the next scan's results.
    reset_current_scan();
    if (m_engine_state != 0) {
      global_log::write(1, "Scanning service connection established, entering working mode");
      run_scheduled_actions();
    }
    update_tray_state();
  } catch (...) {
    global_log::report_exception("on_service_state_changed: ", global_log::instance());
  }
}

// The new state is stored before the connection handler runs, because that handler checks it to
// decide whether the service is now working.
void main_controller::process_engine_state(av::engine_state s) {
  global_log::instance().print(1, "Scanning service state changed: %s", av::engine_state_text(s));
  const std::int32_t previous = m_engine_state;
  m_engine_state = s;
  // A change to or from state 0 counts as the connection opening or closing; any change between
  // two non-zero states skips this step.
  if (previous == 0 || s == 0) on_service_state_changed();
  switch (static_cast<std::int32_t>(s)) {
    case av::scan_finsihed:
      m_scan_from_balloon = false;
      global_log::info("av::scan_finsihed");
      process_scan_finished();
      break;
    case av::scan_canceled:
      m_scan_from_balloon = false;
      global_log::info("av::scan_canceled");
      reset_current_scan();
      break;
    case -1:
      // A failed start must not leave the scan flag and the tip behind: log it and go on.
      try {
        m_engine->start_updating();
      } catch (...) {
        global_log::report_exception("start_updating", global_log::instance());
      }
      break;
    // While memory or files are being scanned, the running flag is kept and only the icon and tip
    // are refreshed; all other states fall through and clear the flag.
    case av::scanning_memory:
    case av::scanning_files:
      update_tray_state();
      return;
  }
  m_scan_running = false;
  update_tray_state();
}

void main_controller::process_running_scan(const av::scan_settings& s) {
  // The icon shows a scan only when the scan checks for this edition's kind of threat: spyware in
  // the spyware edition, viruses otherwise.
  m_scan_running = m_spyware_edition ? s.detect_spyware : s.detect_viruses;
  update_tray_state();
}

void main_controller::process_scan_finished() {
  change_product_cfg([](auto& r) { r.m_total_scanned += 1; });
  const av::scan_settings last = m_engine->get_scan_settings();
  // The system drive is compared with each scanned path's text before its first backslash,
  // upper-cased: "d:\data" gives "D:". A path with no backslash is compared whole.
  const std::wstring system = upper(system_drive());
  bool covered = false;
  for (const auto& path : last.paths) {
    if (!system.empty() && upper(path.substr(0, path.find(L'\\'))) == system) {
      global_log::instance().print_w(1, L"Drives to scan: %s.System drive %s has been scanned", L"", system.c_str());
      covered = true;
      break;
    }
  }
  // With no path on the system drive, a scan of the whole local machine still counts as covering
  // it; the time is then stored in seconds since 1970.
  if (!covered) covered = last.scan_local_machine;
  if (covered) {
    global_log::instance().print(1, "scan_local_machine %d", last.scan_local_machine ? 1 : 0);
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    change_product_cfg([now](auto& r) { r.m_is_system_drive_scanned = now; });
  }
  // The count is taken before the scan record is reset at the end, and it is also added to the
  // quarantine total whether or not the tray started the scan.
  const std::size_t infections = m_current_scan->infections.size();
  if (m_current_scan->launched_by_tray) {
    m_translator.set_key_variable(L"SCANCOMPLETEMESSAGE", L"%1", std::to_wstring(m_current_scan->objects));
    m_translator.set_key_variable(L"SCANCOMPLETEMESSAGE", L"%2",
                                  elapsed_text(m_current_scan->elapsed.elapsed_ms() / 1000));
    std::wstring text = shell_text(m_translator.translate(L"SCANCOMPLETEMESSAGE")) + L"\n";
    // The balloon turns into a warning as soon as at least one infection was found.
    DWORD kind = NIIF_INFO;
    if (infections) {
      m_translator.set_key_variable(L"INFECTIONSFOUND", L"%1", std::to_wstring(infections));
      text += shell_text(m_translator.translate(L"INFECTIONSFOUND"));
      kind = NIIF_WARNING;
    } else {
      text += shell_text(m_translator.translate(L"CONGRATULATIONSTITLE"));
    }
    show_balloon(config::product_name(), text, kind);
  }
  change_product_cfg([infections](auto& r) { r.m_total_quarantined += static_cast<std::uint32_t>(infections); });
  reset_current_scan();
}

std::wstring main_controller::product_name_and_version() {
  std::wstring version;
  try {
    // If the suite config cannot be read, the version is left empty and the text becomes the
    // product name followed by a space.
    version = config::suite(config::suite_cfg_path()).version();
  } catch (...) {
    global_log::report_exception("suite version", global_log::instance());
  }
  return config::product_name() + L" " + version;
}

void main_controller::update_tray_state() {
  if (!m_tray_icon) return;
  if (m_engine_state == 0) {
    m_tray_icon->setIcon(m_icon_inactive);
    m_tray_icon->changeTip(shell_text(m_translator.translate(L"WAITING_FOR_SERVICE")));
    return;
  }
  // The animation alternates the inactive icon with the icon the current scan state would show.
  const std::vector<HICON> frames{m_icon_inactive, m_scan_running ? m_icon_scanning : m_icon_normal};
  const bool installer = !check_installer_upgrade().empty();
  const bool protection = m_engine && m_engine->protection_state();
  // A pending installer upgrade or protection that is off makes the icon animate; a missing engine
  // counts as protection off.
  const bool animate = installer || !protection;
  std::wstring tip;
  // Later assignments win, so the tip's priority runs: update status, then scanning, then
  // protection off, then installer; an empty result falls back to the product name and version.
  if (installer) tip = m_translator.translate(L"TRAYINSTALLTEXT");
  if (!protection) tip = m_translator.translate(L"SCANNER_DEACTIVATED");
  if (m_scan_running) tip = m_translator.translate(L"TRAYSCANNINGTEXT");
  if (m_update_popup && !m_update_popup->status_key().empty())
    tip = m_translator.translate(m_update_popup->status_key());
  tip = shell_text(tip);
  if (tip.empty()) tip = product_name_and_version();
  if (animate)
    m_tray_icon->animate(frames, animation_ms);
  else
    m_tray_icon->setIcon(m_scan_running ? m_icon_scanning : m_icon_normal);
  m_tray_icon->changeTip(tip);
}

void main_controller::process_engine_settings(const av::engine_settings& s) {
  global_log::info("Engine settings changed, v: %d, s: %d", s.detect_viruses ? 1 : 0, s.detect_spyware ? 1 : 0);
  global_log::info_w(L"update url: %s", s.upd_s.update_url.c_str());
  update_tray_state();
  // A definitions announcement waits for the settings notice that follows the finished update,
  // because its date is read from the engine's settings.
  announce_definitions_applied();
  if (m_protection_popup) m_protection_popup->update_hints(s);
}

void main_controller::process_ap_state(bool on) {
  global_log::info("Real-time protection state: %d, last update state: %d", on ? 1 : 0, m_update_state);
  update_tray_state();
  const int state = on ? 1 : 0;
  // The first report after start, when the stored state is still -1, only records the state; a
  // balloon appears only on a real change.
  if (m_ap_state != -1 && m_ap_state != state)
    show_balloon(config::product_name(),
                 shell_text(m_translator.translate(on ? L"SCANNER_ACTIVATED" : L"SCANNER_DEACTIVATED")),
                 on ? NIIF_INFO : NIIF_WARNING);
  m_ap_state = state;
  // The setting is written to product.cfg only after at least one update state has been seen.
  if (m_update_state != -1) change_product_cfg([state](auto& r) { r.m_active_real_time_scanner_enabled = state; });
}

void main_controller::process_ap_infection(const av::infection& i) {
  const wchar_t* kind = i.kind == 1 ? L"virus" : i.kind == 2 ? L"spyware" : i.kind == 3 ? L"complex" : L"unkown";
  global_log::info_w(L"infection found: %s, name: %s, object: %s", kind, i.name.c_str(), i.object.c_str());
  bool game = false, auto_quarantine = false;
  {
    // The lock is released when this block ends, before the popup is touched; nothing is
    // committed, because the record is only read here.
    config::product p(config::product_cfg_path());
    config::product::lock scope(p);
    game = p->m_game_mode != 0;
    auto_quarantine = p->m_auto_quarantine != 0;
  }
  // Spyware is this edition's; the virus edition's tray takes every other kind, so no threat goes unshown.
  const bool ours = m_spyware_edition ? i.kind == 2 : i.kind != 2;
  // Game mode or automatic quarantine keeps the popup closed, even for a threat of this edition's
  // kind.
  if (!game && !auto_quarantine && ours && m_protection_popup) m_protection_popup->show_infection(i);
}

void main_controller::process_quarantine_change(av::quarantine_operation op,
                                                const std::vector<av::quarantine_item>& items) {
  // Each incoming item erases at most one equal entry, the first one found; an item that is not in
  // the list is passed over.
  const auto remove = [&] {
    for (const auto& item : items)
      for (auto it = m_quarantine_items.begin(); it != m_quarantine_items.end(); ++it)
        if (same_item(*it, item)) {
          m_quarantine_items.erase(it);
          break;
        }
  };
  // Sizes are taken before the change; the logged count is the number of items sent, not the
  // number actually removed.
  const int size = static_cast<int>(m_quarantine_items.size());
  const int count = static_cast<int>(items.size());
  switch (static_cast<std::int32_t>(op)) {
    case av::quarantine_added:
      global_log::info("Main Controller: Adding quarantine items. Current q size %d", size);
      m_quarantine_items.insert(m_quarantine_items.end(), items.begin(), items.end());
      global_log::info("Main Controller: Added %d quarantine items. New q size %d", count,
                       static_cast<int>(m_quarantine_items.size()));
      break;
    case av::quarantine_restored:
      global_log::info("Main Controller: Restoring (i.e. removing) quarantine items. Current q size %d.", size);
      remove();
      global_log::info("Main Controller: Removed %d quarantine items. New q size %d", count,
                       static_cast<int>(m_quarantine_items.size()));
      break;
    case av::quarantine_deleted:
      global_log::info("Main Controller: Deleting quarantine items. Current q size %d.", size);
      remove();
      global_log::info("Main Controller: Deleted %d quarantine items. New q size %d", count,
                       static_cast<int>(m_quarantine_items.size()));
      break;
    case av::quarantine_failed:
      global_log::error("Main Controller: Operation q_error - doing nothing...");
      break;
    default:
      global_log::error("Main Controller: Unknown operation %d - doing nothing...", static_cast<int>(op));
  }
}

void main_controller::process_schedule_settings(const av::schedule_settings& s) {
  // The copy is kept and marked as known, so later readers can tell a received schedule apart from
  // the default one.
  m_schedule = s;
  m_schedule_known = true;
  const std::int32_t enabled = s.enabled ? 1 : 0;
  change_product_cfg([enabled](auto& r) { r.m_scheduled_scanning_enabled = enabled; });
}

}  // namespace tray
