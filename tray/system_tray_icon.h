// SystemTrayIcon: the program's icon in the notification area. It owns a hidden window (class
// "SystemTrayIconWindowClass") that receives the icon's callback message (WM_USER + 1) and its animation timer,
// keeps the icon, the tip and the animation, and turns the shell's mouse and balloon notices into hooks.
// dornavel_tray_icon forwards the four hooks the tray uses to a tray_handler.
//
// A failed shell call is logged with the operation's own line and the system's text, and the previous icon or
// tip is put back. The tip is cut to what the shell's field holds (127 characters), a balloon's title to 63 and
// its text to 127. User-interface thread only; the destructor removes the icon and destroys the window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/gui/window.h"
#include "foundation/gui/window_class.h"

namespace tray {

class SystemTrayIcon : public replay::gui::window {
 public:
  static constexpr UINT callback_message = WM_USER + 1;
  static constexpr UINT_PTR animation_timer = 1;
  static constexpr std::size_t max_tip = 127;
  static constexpr std::size_t max_balloon_title = 63;
  static constexpr std::size_t max_balloon_text = 127;

  SystemTrayIcon();
  ~SystemTrayIcon() override;

  LRESULT handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;

  // Stops a running animation and changes the icon; before show, only stores it.
  virtual bool setIcon(HICON icon);
  // Stops a running animation; an empty list answers false. Otherwise shows the first icon and moves on every
  // interval milliseconds.
  virtual bool animate(const std::vector<HICON>& icons, UINT interval_ms);
  virtual void nextFrame();
  virtual bool changeTip(const std::wstring& text);
  // kind: NIIF_INFO or NIIF_WARNING. Sent also when the icon is not shown.
  virtual bool showBalloonTip(const std::wstring& title, const std::wstring& text, UINT timeout_ms, DWORD kind);
  virtual bool show();
  virtual bool hide();

  virtual void onMouseMove() {}
  virtual void onLButtonDown() {}
  virtual void onLButtonUp() {}
  virtual void onLButtonDblClk() {}
  virtual void onRButtonDown() {}
  virtual void onRButtonUp() {}
  virtual void onRButtonDblClk() {}
  virtual void onBalloonClick() {}
  virtual void onBalloonTimeout() {}

  bool shown() const { return shown_; }
  HICON icon() const { return icon_; }
  const std::wstring& tip() const { return tip_; }
  bool animating() const { return !frames_.empty(); }

 private:
  bool change_icon(HICON icon, bool from_animation);
  void stop_animation();
  void fill(NOTIFYICONDATAW* data, UINT flags) const;

  static std::shared_ptr<replay::gui::window_class> window_class();
  std::shared_ptr<replay::gui::window_class> class_;
  HICON icon_ = nullptr;
  std::wstring tip_;
  bool shown_ = false;
  std::vector<HICON> frames_;
  std::size_t frame_ = 0;
};

// The controller's side of the icon.
class tray_handler {
 public:
  virtual ~tray_handler() = default;
  virtual void show_tray_menu() = 0;      // right button released
  virtual void on_tray_click() = 0;       // left button pressed
  virtual void on_balloon_click() = 0;    // balloon clicked
  virtual void on_balloon_timeout() = 0;  // balloon closed or timed out
};

class dornavel_tray_icon : public SystemTrayIcon {
 public:
  explicit dornavel_tray_icon(tray_handler& handler) : handler_(handler) {}
  void onLButtonDown() override { handler_.on_tray_click(); }
  void onRButtonUp() override { handler_.show_tray_menu(); }
  void onBalloonClick() override { handler_.on_balloon_click(); }
  void onBalloonTimeout() override { handler_.on_balloon_timeout(); }

 private:
  tray_handler& handler_;
};

}  // namespace tray
