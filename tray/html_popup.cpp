/*
 * Builds the tray's HTML popup window: it registers a class, creates the window, loads the page
 * and keeps its root element. show() sizes the window to the page plus its frame, centres it on
 * the desktop and brings it forward. WM_CLOSE only hides it, so the same window and content come
 * back on the next show.
 */
#include "tray/html_popup.h"

#include "foundation/log/global_log.h"

namespace tray {

std::wstring html_popup::program_html_folder() {
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  const auto slash = folder.rfind(L'\\');
  // Without a backslash the folder is cut to empty, giving "\html".
  folder.resize(slash == std::wstring::npos ? 0 : slash);
  return folder + L"\\html";
}

html_popup::html_popup(const std::wstring& page, const std::wstring& class_name, const std::wstring& html_folder)
    : application_resources(html_folder.empty() ? program_html_folder() : html_folder), html_base(&application_loader) {
  // The class must exist before the window is made from it. The class_ member outlives the
  // destructor's body, so the window goes before the class does.
  class_ = std::make_unique<replay::gui::window_class>(class_name);
  create_top_level(*class_);
  try {
    set_caption_style();
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(107));
    set_icon(ICON_SMALL, icon);
    set_icon(ICON_BIG, icon);
    load_index_page(page);
    root_ = root_element();
  } catch (...) {
    // The window is destroyed before rethrowing, so the class is not left with a window.
    destroy();
    throw;
  }
}

html_popup::~html_popup() {
  // root_ is released before the window is destroyed. Errors from destroy() are swallowed because
  // a destructor must not throw.
  root_ = element();
  try {
    destroy();
  } catch (...) {
  }
}

void html_popup::show() {
  const int width = static_cast<int>(HTMLayoutGetMinWidth(hwnd_));
  const int height = static_cast<int>(HTMLayoutGetMinHeight(hwnd_, static_cast<UINT>(width)));
  // The frame is measured on a window large enough to hold it (a window of no size has a clipped client area).
  RECT window{}, client{}, desktop{};
  GetWindowRect(hwnd_, &window);
  if (window.right - window.left < 100 || window.bottom - window.top < 100)
    move(window.left, window.top, window.left + width + 100, window.top + height + 100);
  GetWindowRect(hwnd_, &window);
  GetClientRect(hwnd_, &client);
  GetWindowRect(GetDesktopWindow(), &desktop);
  const int frame_width = (window.right - window.left) - (client.right - client.left);
  const int frame_height = (window.bottom - window.top) - (client.bottom - client.top);
  // For example, with a 1920-wide desktop, a 6-pixel frame width and a 500-pixel page:
  // (1920-6-500)/2 = 707.
  const int left = (desktop.right - frame_width - width) / 2;
  const int top = (desktop.bottom - frame_height - height) / 2;
  move(left, top, left + width + frame_width, top + height + frame_height);
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  if (!SetForegroundWindow(hwnd_)) global_log::error("html_popup: unable to set foreground window");
}

LRESULT html_popup::on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_CLOSE) {
    // Returning without DefWindowProcW keeps the window alive, since the default handling of
    // WM_CLOSE destroys it.
    ShowWindow(hwnd, SW_HIDE);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace tray
