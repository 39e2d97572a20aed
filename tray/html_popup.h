// html_popup: the base of the tray's HTML popup windows. A top-level window of its own class that shows one page
// of the tray program's "html" folder, sizes itself to the page, is shown centred on the desktop in front of the
// other windows, and hides instead of closing (the next show brings the same window back with its content).
//
// Ownership: the popup owns its window and its class; the destructor destroys the window first and then
// unregisters the class (a class with a window left cannot be unregistered). Tray user-interface thread only.
// Construction failures throw (the window base's "RegisterClassEx failed: ", "CreateWindow failed: ",
// "SetWindowLong failed: " with the system's text, or the page's "failed to load index page: %S").
#pragma once

#include <memory>
#include <string>

#include "foundation/gui/window_class.h"
#include "ui/html/html_base.h"

namespace tray {

class html_popup : public trhtml::application_resources, public trhtml::html_base {
 public:
  // html_folder: where the page is read from; empty means the tray program's folder + "\html".
  html_popup(const std::wstring& page, const std::wstring& class_name, const std::wstring& html_folder = {});
  ~html_popup() override;

  // As large as the page's minimal width and the minimal height for it, plus the frame; centred on the desktop
  // (a page wider than the desktop gets a negative left edge); shown and brought to the foreground.
  void show();

  LRESULT on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;

  // The program's "html" folder: the module's path cut at its last backslash, + "\html".
  static std::wstring program_html_folder();

 protected:
  element root_;

 private:
  std::unique_ptr<replay::gui::window_class> class_;
};

}  // namespace tray
