// What the shell showed in this logon session, recorded so that tests (and people) can read it, and the few
// things a person does to the shell, for tests that have no screen.
//
// The record is a file of the session ($MACHINE_ROOT/run/session-<id>/shell-journal.txt), appended to by every
// process of the session with one write per line: the notification-area icons as they change, every balloon,
// every popup menu shown, every message box, every elevation the shell granted or refused (the consent prompt a
// person answers on Windows: a "runas" start, or an "open" of a program whose manifest asks for administrator
// rights; here it is granted at once and the program runs as the same user). Reading it folds the icon lines into the
// session's current notification area; icons of processes that have ended are left out, as the shell drops an icon
// whose window is gone. A restart of the shell (restart_shell) empties the area.
//
// Driving (in-process, but for restart_shell: a window of another process only receives WM_COPYDATA here):
// - click_icon posts the icon's callback message with a mouse message, as the shell does;
// - click_balloon / close_balloon answer the balloon on display (NIN_BALLOONUSERCLICK / NIN_BALLOONTIMEOUT);
// - set_menu_chooser picks an item of the next menus shown (by its text), or dismisses them (nullopt), before the
//   screen is asked;
// - restart_shell empties the area and broadcasts "TaskbarCreated" to the top-level windows of this process and,
//   through the session's restart event, of every process of the session that has shown an icon.
// Any thread may call these.
#pragma once

#include <windef.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct HWND__;
typedef HWND__* HWND;

namespace platform::shell {

struct tray_icon {
  int pid = 0;
  std::uint64_t window = 0;
  unsigned id = 0;
  unsigned callback = 0;
  unsigned icon = 0;  // the icon's resource id (LoadIconW with MAKEINTRESOURCE), 0 for none or a named one
  bool hidden = false;
  std::wstring tip;
};

struct balloon {
  int pid = 0;
  std::uint64_t window = 0;
  unsigned id = 0;
  unsigned kind = 0;  // NIIF_*
  unsigned timeout = 0;
  std::wstring title;
  std::wstring text;
};

struct menu_item {
  std::wstring text;  // empty for a separator
  bool separator = false;
  bool grayed = false;
};

struct menu {
  int pid = 0;
  int x = 0, y = 0;
  std::vector<menu_item> items;
  std::optional<std::wstring> chosen;  // the item's text; none when dismissed
};

struct message_box {
  int pid = 0;
  unsigned type = 0;  // MB_*
  std::wstring caption;
  std::wstring text;
};

struct elevation {
  int pid = 0;           // the process that asked
  std::wstring verb;     // "runas" or "open"
  std::wstring program;  // the Windows path as given
  std::wstring parameters;
  std::wstring reason;  // why it was refused (refused_elevations only)
};

std::vector<tray_icon> icons();
std::vector<balloon> balloons();
std::vector<menu> menus();
std::vector<message_box> message_boxes();
std::vector<elevation> elevations();
// Elevations the shell refused: the image is outside the machine's protected folders and its signature does not
// verify (what the policy of elevating only signed and validated executables refuses on Windows).
std::vector<elevation> refused_elevations();
void clear_record();

bool click_icon(HWND window, unsigned id, unsigned mouse_message);
bool click_balloon();
bool close_balloon();
void set_menu_chooser(std::function<std::optional<std::wstring>(const menu&)> chooser);
void restart_shell();

// The layer's own writers (notify_icon.cpp, popup_menu.cpp, message_box.cpp).
void record_icon(const tray_icon& icon);
void record_icon_gone(std::uint64_t window, unsigned id);
void record_balloon(const balloon& b);
void record_menu(const menu& m);
void record_message_box(const message_box& b);
void record_elevation(const elevation& e);
void record_refused_elevation(const elevation& e);

}  // namespace platform::shell
