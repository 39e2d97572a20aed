// win_menu::menu: a popup menu with one callback per item, shown at a screen position; its hidden window (class
// "SystemMenuWindowClass") owns the menu and receives the choice as WM_COMMAND. Item ids count from 0 in the
// order of adding (separators take one too). A dismissed menu calls nothing.
// Dornavel::dornavel_tray_menu is the tray's menu, filled afresh each time it is opened.
//
// Failures throw win_menu::menu_error ("Couldn't create menu", "AppendMenu failed", "Couldn't show menu"); a
// callback that throws is logged as "popup menu: ". User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "foundation/gui/window.h"
#include "foundation/gui/window_class.h"

class translator;

namespace win_menu {

class menu_error : public replay::exception_w {
 public:
  using replay::exception_w::exception_w;
};

// The items' callbacks, by item id: the id of an item is its place in the store.
class call_backs_store {
 public:
  using callback = std::function<void(unsigned)>;

  // Keeps the callback (an empty one for a separator) and answers the id it stands under.
  unsigned store(callback on_click);
  std::size_t size() const { return callbacks_.size(); }
  // Calls the id's callback; false when there is none (an unknown id or a separator).
  bool call(unsigned id) const;

 private:
  std::vector<callback> callbacks_;
};

// Appends items to a popup menu handle, each under the id its callback is stored under.
class menu_filler {
 public:
  unsigned add_item(const std::wstring& text, bool enabled, call_backs_store::callback on_click);
  unsigned add_separator();

 protected:
  menu_filler(HMENU menu, call_backs_store& store) : menu_(menu), store_(store) {}

  HMENU menu_;

 private:
  call_backs_store& store_;
};

class menu : public replay::gui::window, public call_backs_store, public menu_filler {
 public:
  using callback = call_backs_store::callback;

  menu();
  ~menu() override;

  // Shows the menu with its centre line at (x, y) and returns when it is closed; the choice arrives as a posted
  // WM_COMMAND.
  void show(int x, int y);
  using call_backs_store::size;

  LRESULT handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  static std::shared_ptr<replay::gui::window_class> window_class();
  std::shared_ptr<replay::gui::window_class> class_;
};

}  // namespace win_menu

namespace Dornavel {

class tray_menu_handler {
 public:
  virtual ~tray_menu_handler() = default;
  virtual void on_menu_item_clicked(unsigned id) = 0;
};

// What the menu depends on, read by the controller when it opens the menu.
struct tray_menu_state {
  bool connected = false;
  bool scan_running = false;
  bool installer = false;
  bool protection_on = false;
  bool game_mode = false;
};

class dornavel_tray_menu : public win_menu::menu {
 public:
  struct entries {
    int cancel_scan = -1, install = -1, open_ui = -1, update = -1;
    int deactivate_ap = -1, activate_ap = -1, disable_game_mode = -1, enable_game_mode = -1;
  };

  dornavel_tray_menu(tray_menu_handler& handler, translator& tr);
  // Adds the entries the state calls for (none while the engine is not connected).
  void fill(const tray_menu_state& state);

  entries entry;

 private:
  int add(const wchar_t* key);
  tray_menu_handler& handler_;
  translator& translator_;
};

}  // namespace Dornavel
