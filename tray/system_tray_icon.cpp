/*
 * Keeps the program's notification-area icon through a hidden top-level window, and every shell
 * call names the icon by that window and id 0. The icon's mouse and balloon notices and the
 * animation timer reach handle_message, which hands them to the virtual hooks. Icon and tip are
 * only stored while shown_ is false. Once show has set it, each change is sent with NIM_MODIFY and
 * the stored value is put back if the shell refuses.
 */
#include "tray/system_tray_icon.h"

#include <shellapi.h>

#include <cwchar>

#include "foundation/log/global_log.h"
#include "foundation/util.h"

namespace tray {
namespace {

void log_failure(const char* line) {
  // The error code is read before logging, so calls made while logging cannot replace it.
  const DWORD error = GetLastError();
  global_log::error("%s", line);
  global_log::write_w(3, util::system_error_text_w(error));
}

// Copies at most limit characters plus a terminator, so field must hold limit + 1; with limit 127,
// a 200-character text keeps its first 127.
void copy_cut(WCHAR* field, std::size_t limit, const std::wstring& text) {
  const std::size_t n = text.size() < limit ? text.size() : limit;
  std::wmemcpy(field, text.data(), n);
  field[n] = L'\0';
}

}  // namespace

std::shared_ptr<replay::gui::window_class> SystemTrayIcon::window_class() {
  // One class for every icon of the process: a new icon is made before the one it replaces is gone.
  static std::weak_ptr<replay::gui::window_class> shared;
  // The weak pointer does not keep the class alive: the class lasts while any icon holds it, and
  // after the last one goes the next icon registers it anew.
  auto c = shared.lock();
  if (!c) {
    c = std::make_shared<replay::gui::window_class>(L"SystemTrayIconWindowClass");
    shared = c;
  }
  return c;
}

SystemTrayIcon::SystemTrayIcon() : class_(window_class()) { create_top_level(*class_); }

SystemTrayIcon::~SystemTrayIcon() {
  try {
    // The timer is killed and the icon removed while the window still exists; exceptions are
    // swallowed so none leaves the destructor.
    stop_animation();
    if (shown_) hide();
    destroy();
  } catch (...) {
  }
}

void SystemTrayIcon::fill(NOTIFYICONDATAW* data, UINT flags) const {
  *data = NOTIFYICONDATAW{};
  data->cbSize = sizeof *data;
  data->hWnd = hwnd_;
  data->uID = 0;
  data->uFlags = flags;
  data->uCallbackMessage = callback_message;
  data->hIcon = icon_;
  copy_cut(data->szTip, max_tip, tip_);
}

LRESULT SystemTrayIcon::handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // A hook's exception is logged and stopped here so it never leaves the window procedure; the
  // message still goes on to DefWindowProcW.
  try {
    if (msg == WM_TIMER && wparam == animation_timer) {
      nextFrame();
    } else if (msg == callback_message) {
      switch (static_cast<UINT>(lparam)) {
        case WM_MOUSEMOVE:
          onMouseMove();
          break;
        case WM_LBUTTONDOWN:
          onLButtonDown();
          break;
        case WM_LBUTTONUP:
          onLButtonUp();
          break;
        case WM_LBUTTONDBLCLK:
          onLButtonDblClk();
          break;
        case WM_RBUTTONDOWN:
          onRButtonDown();
          break;
        case WM_RBUTTONUP:
          onRButtonUp();
          break;
        case WM_RBUTTONDBLCLK:
          onRButtonDblClk();
          break;
        case NIN_BALLOONUSERCLICK:
          onBalloonClick();
          break;
        case NIN_BALLOONTIMEOUT:
          onBalloonTimeout();
          break;
      }
    }
  } catch (...) {
    global_log::report_exception("SystemTrayIcon: ", global_log::instance());
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void SystemTrayIcon::stop_animation() {
  if (frames_.empty()) return;
  KillTimer(hwnd_, animation_timer);
  frames_.clear();
  frame_ = 0;
}

bool SystemTrayIcon::setIcon(HICON icon) { return change_icon(icon, false); }

bool SystemTrayIcon::change_icon(HICON icon, bool from_animation) {
  // The animation's own frame changes pass true, so they do not stop the animation that makes
  // them.
  if (!from_animation) stop_animation();
  HICON previous = icon_;
  icon_ = icon;
  if (!shown_) return true;
  NOTIFYICONDATAW data;
  fill(&data, NIF_ICON);
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
    log_failure(
        "SystemTrayIcon::setIcon: Shell_NotifyIcon returned false. Error description logged below might be "
        "inaccurate.");
    icon_ = previous;
    return false;
  }
  return true;
}

bool SystemTrayIcon::animate(const std::vector<HICON>& icons, UINT interval_ms) {
  stop_animation();
  if (icons.empty()) return false;
  frames_ = icons;
  frame_ = 0;
  // Marked as coming from the animation so the animation just started is not stopped again; the
  // result is not checked.
  change_icon(frames_[0], true);
  SetTimer(hwnd_, animation_timer, interval_ms, nullptr);
  return true;
}

void SystemTrayIcon::nextFrame() {
  if (frames_.empty()) return;
  // Wraps around: with three frames the index goes 0, 1, 2, 0.
  frame_ = (frame_ + 1) % frames_.size();
  change_icon(frames_[frame_], true);
}

bool SystemTrayIcon::changeTip(const std::wstring& text) {
  const std::wstring previous = tip_;
  // Cut before storing, so tip() equals what the shell holds.
  tip_ = text.substr(0, max_tip);
  if (!shown_) return true;
  NOTIFYICONDATAW data;
  fill(&data, NIF_TIP);
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
    log_failure("changeTip: Shell_NotifyIcon returned false. Error description logged below might be inaccurate.");
    tip_ = previous;
    return false;
  }
  return true;
}

bool SystemTrayIcon::showBalloonTip(const std::wstring& title, const std::wstring& text, UINT timeout_ms, DWORD kind) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = 0;
  // Built without fill, so no icon or tip flag is set and the shell keeps the current image and
  // tip.
  data.uFlags = NIF_MESSAGE | NIF_INFO;
  data.uCallbackMessage = callback_message;
  copy_cut(data.szInfoTitle, max_balloon_title, title);
  copy_cut(data.szInfo, max_balloon_text, text);
  data.uTimeout = timeout_ms;
  data.dwInfoFlags = kind;
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
    log_failure("showBalloonTip: Shell_NotifyIcon returned false. Error description logged below might be inaccurate.");
    return false;
  }
  return true;
}

bool SystemTrayIcon::show() {
  NOTIFYICONDATAW data;
  fill(&data, NIF_MESSAGE | NIF_ICON | NIF_TIP);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) {
    log_failure(
        "SystemTrayIcon::show: Shell_NotifyIcon returned false. Error description logged below might be "
        "inaccurate.");
    return false;
  }
  shown_ = true;
  return true;
}

bool SystemTrayIcon::hide() {
  NOTIFYICONDATAW data;
  // Flags 0: the window and id 0 alone name the icon to delete.
  fill(&data, 0);
  if (!Shell_NotifyIconW(NIM_DELETE, &data)) {
    log_failure(
        "SystemTrayIcon::hide: Shell_NotifyIcon returned false. Error description logged below might be "
        "inaccurate.");
    return false;
  }
  shown_ = false;
  return true;
}

}  // namespace tray
