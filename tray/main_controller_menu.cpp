// The icon's clicks and the tray menu.
#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/config/game_mode.h"
#include "core/config/suite_launcher.h"
#include "foundation/log/global_log.h"
#include "tray/installer_check.h"
#include "tray/main_controller.h"

namespace tray {

void main_controller::show_tray_menu() {
  auto menu = std::make_unique<Dornavel::dornavel_tray_menu>(*this, m_translator);
  m_menu = std::move(menu);
  Dornavel::tray_menu_state state;
  state.connected = m_engine_state != 0;
  if (state.connected) {
    state.scan_running = m_scan_running;
    state.installer = !check_installer_upgrade().empty();
    state.protection_on = m_engine && m_engine->protection_state();
    state.game_mode = game_mode();
  }
  m_menu->fill(state);
  update_tray_state();
  if (m_menu->size() == 0) return;  // not connected: nothing to offer, nothing opens
  POINT cursor{};
  GetCursorPos(&cursor);
  // The menu's own window takes the foreground, so that a click elsewhere closes the menu.
  SetForegroundWindow(m_menu->hwnd());
  m_menu->show(cursor.x, cursor.y - 33);
  PostMessageW(m_menu->hwnd(), WM_NULL, 0, 0);
}

void main_controller::on_menu_item_clicked(unsigned id) {
  if (!m_menu) return;
  const auto& e = m_menu->entry;
  const int item = static_cast<int>(id);
  if (item == e.open_ui) {
    open_ui();
  } else if (item == e.update) {
    global_log::info("main_controller::on_menu_item_clicked: id is m_menu->entry.update");
    HWND main_window = FindWindowW(L"Ulmaric Window Class", m_main_window_title.c_str());
    global_log::info("Main window handle is %d", static_cast<int>(reinterpret_cast<std::uintptr_t>(main_window)));
    if (!game_mode() || main_window) {
      global_log::info("main_controller::on_menu_item_clicked: asking GUI to start update");
      m_update_popup->start(0);
    } else {
      global_log::info(
          "main_controller::on_menu_item_clicked: Game mode is on, main wnd absent, starting silent update");
      start_user_definitions_update();
    }
  } else if (item == e.install) {
    launch_pending_installer();
  } else if (item == e.cancel_scan) {
    m_engine->stop_scanning();
  } else if (item == e.deactivate_ap) {
    m_engine->deactivate_protection();
  } else if (item == e.activate_ap) {
    m_engine->activate_protection();
  } else if (item == e.enable_game_mode) {
    // One rule with the settings page: both editions' product.cfg say that game mode is on and keep the
    // schedule's state from before it.
    global_log::info("Game mode is enabled, disabling scheduled scanning");
    av::schedule_settings s = m_engine->get_schedule_settings();
    s.enabled = config::change_game_mode(true, s.enabled);
    m_schedule = s;
    m_engine->set_schedule_settings(s, true);
  } else if (item == e.disable_game_mode) {
    // The schedule comes back as the user had it before game mode (kept beside product.cfg, so also after a restart).
    global_log::info("Game mode is disabled, scheduled scanning is as it was before");
    av::schedule_settings s = m_engine->get_schedule_settings();
    s.enabled = config::change_game_mode(false, s.enabled);
    m_schedule = s;
    m_engine->set_schedule_settings(s, true);
  }
}

void main_controller::on_tray_click() {
  const std::wstring installer = check_installer_upgrade();
  if (!installer.empty()) {
    global_log::info("Tray clicked: launching setup");
    launch_installer(installer, m_update_key);
    return;
  }
  // The first left click after a scan started from the device balloon only clears the flag.
  if (m_scan_from_balloon) {
    m_scan_from_balloon = false;
    return;
  }
  global_log::info(
      "Tray clicked: no installer found and there are no inserted devices that are being scanned. Opening UI.");
  open_ui();
}

}  // namespace tray
