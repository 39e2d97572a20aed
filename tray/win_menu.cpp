/*
 * Builds popup menus whose item ids are indexes into a vector of callbacks. menu_filler takes each
 * new item's id from the store's current size and then stores its callback, so the menu id and the
 * index always agree. menu makes the HMENU and a hidden top-level window. TrackPopupMenuEx posts
 * the chosen id to that window as WM_COMMAND, and handle_message calls the stored callback.
 * dornavel_tray_menu adds translated entries according to the state and keeps their ids in entry.
 */
#include "tray/win_menu.h"

#include "foundation/log/global_log.h"
#include "tray/shell_text.h"
#include "ui/html/translator.h"

namespace win_menu {

// The weak pointer keeps the class only while some menu holds it; after the last menu is gone the
// next call makes it again.
std::shared_ptr<replay::gui::window_class> menu::window_class() {
  // One class for the process: the next menu is made before the previous one is gone.
  static std::weak_ptr<replay::gui::window_class> shared;
  auto c = shared.lock();
  if (!c) {
    c = std::make_shared<replay::gui::window_class>(L"SystemMenuWindowClass");
    shared = c;
  }
  return c;
}

unsigned call_backs_store::store(callback on_click) {
  callbacks_.push_back(std::move(on_click));
  return static_cast<unsigned>(callbacks_.size() - 1);
}

bool call_backs_store::call(unsigned id) const {
  if (id >= callbacks_.size() || !callbacks_[id]) return false;
  callbacks_[id](id);
  return true;
}

// The id is taken before AppendMenuW. When that call fails, nothing is stored, so the ids stay in
// step with the store.
unsigned menu_filler::add_item(const std::wstring& text, bool enabled, call_backs_store::callback on_click) {
  const auto id = static_cast<unsigned>(store_.size());
  if (!AppendMenuW(menu_, enabled ? MF_STRING : (MF_GRAYED | MF_DISABLED), id, text.c_str()))
    throw menu_error(L"AppendMenu failed");
  return store_.store(std::move(on_click));
}

unsigned menu_filler::add_separator() {
  const auto id = static_cast<unsigned>(store_.size());
  if (!AppendMenuW(menu_, MF_SEPARATOR, id, nullptr)) throw menu_error(L"AppendMenu failed");
  return store_.store(nullptr);
}

// call_backs_store is a base declared before menu_filler, so it is already constructed when *this
// is passed as the store.
menu::menu() : menu_filler(CreatePopupMenu(), *this), class_(window_class()) {
  try {
    create_top_level(*class_);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the menu handle is freed here.
    if (menu_) DestroyMenu(menu_);
    throw;
  }
  // This is checked only after the window exists, so the window is destroyed before the throw.
  if (!menu_) {
    destroy();
    throw menu_error(L"Couldn't create menu");
  }
}

menu::~menu() {
  if (menu_) DestroyMenu(menu_);
  try {
    destroy();
  } catch (...) {
  }
}

void menu::show(int x, int y) {
  if (!TrackPopupMenuEx(menu_, TPM_VCENTERALIGN, x, y, hwnd_, nullptr)) throw menu_error(L"Couldn't show menu");
}

LRESULT menu::handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_COMMAND) {
    const unsigned id = LOWORD(wparam);
    try {
      // The return value is ignored: a separator id or an unknown id simply calls nothing.
      call(id);
    } catch (...) {
      global_log::report_exception("popup menu: ", global_log::instance());
    }
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace win_menu

namespace Dornavel {

dornavel_tray_menu::dornavel_tray_menu(tray_menu_handler& handler, translator& tr)
    : handler_(handler), translator_(tr) {}

int dornavel_tray_menu::add(const wchar_t* key) {
  return static_cast<int>(add_item(tray::shell_text(translator_.translate(key)), true,
                                   [this](unsigned id) { handler_.on_menu_item_clicked(id); }));
}

// Example: connected, no scan, no installer, protection on, game mode off gives open_ui 0, update
// 1, separator 2, deactivate_ap 3, enable_game_mode 4. Entries that are not added stay -1.
void dornavel_tray_menu::fill(const tray_menu_state& s) {
  if (!s.connected) return;
  if (s.scan_running) {
    entry.cancel_scan = add(L"TRAYCANCELSCAN");
    add_separator();
  }
  if (s.installer)
    entry.install = add(L"trayInstall");
  else
    entry.open_ui = add(L"SYSTRAY_OPENKS");
  entry.update = add(L"SYSTRAY_UPDATE");
  add_separator();
  if (s.protection_on)
    entry.deactivate_ap = add(L"DEACTIVATE_AP");
  else
    entry.activate_ap = add(L"ACTIVATE_AP");
  if (s.game_mode)
    entry.disable_game_mode = add(L"DISABLE_GAME_MODE");
  else
    entry.enable_game_mode = add(L"ENABLE_GAME_MODE");
}

}  // namespace Dornavel
