// The notification area (shellapi.h): the process's icons, shown on the machine's screen.
#include <handleapi.h>
#include <platform/icon_table.h>
#include <platform/screen/json.h>
#include <platform/screen_link.h>
#include <platform/shell_record.h>
#include <shellapi.h>
#include <synchapi.h>
#include <unistd.h>
#include <winuser.h>

#include <cwchar>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "user_state.h"
#include "utf8_text.h"

namespace {

namespace json = platform::screen::json;

struct icon {
  UINT callback = 0;
  bool has_icon = false;
  unsigned resource = 0;
  HICON handle = nullptr;
  std::wstring tip;
  bool hidden = false;
};

struct area {
  std::mutex m;
  std::map<std::pair<HWND, UINT>, icon> icons;
  bool listening = false;
  // The balloon on display: the shell shows one at a time, and a balloon that replaces it is reported closed.
  std::optional<std::pair<HWND, UINT>> balloon;
  bool watching = false;  // the watcher of other processes' shell restarts runs
};

area& the_area() {
  static area* a = new area();
  return *a;
}

std::wstring bounded(const WCHAR* s, std::size_t n) { return std::wstring(s, ::wcsnlen(s, n)); }

std::string key_members(HWND h, UINT id) {
  return "\"w\":\"" + std::to_string(reinterpret_cast<std::uintptr_t>(h)) + "\",\"id\":" + std::to_string(id);
}

std::string icon_frame(HWND h, UINT id, const icon& i) {
  std::string f = "{\"t\":\"tray\"," + key_members(h, id) + ",\"tip\":";
  json::append_quoted(&f, platform::win32::to_utf8(i.tip));
  f += std::string(",\"icon\":") + (i.has_icon ? "true" : "false") + ",\"hidden\":" + (i.hidden ? "true" : "false");
  // The picture from the program's own resources, at the notification area's size and twice that.
  if (std::string small = platform::icon_data_url(i.handle, 16); !small.empty()) {
    f += ",\"img\":\"" + small + "\"";
    if (std::string large = platform::icon_data_url(i.handle, 32); !large.empty()) f += ",\"img2\":\"" + large + "\"";
  }
  return f;
}

bool notice_allowed(std::int64_t m) {
  switch (m) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
    case NIN_SELECT:
    case NIN_BALLOONSHOW:
    case NIN_BALLOONHIDE:
    case NIN_BALLOONTIMEOUT:
    case NIN_BALLOONUSERCLICK:
      return true;
    default:
      return false;
  }
}

// Notices from the page go to the icon's window as the shell sends them; a refresh shows the icons again.
void listen_locked(area& a) {
  if (a.listening) return;
  a.listening = true;
  platform::screen_link::on_page_frame("notice", [](std::string_view text) {
    auto v = json::parse(text, 8);
    if (!v) return;
    HWND h = nullptr;
    try {
      h = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(v->text("w"))));
    } catch (...) {
      return;
    }
    UINT id = static_cast<UINT>(v->integer("id"));
    std::int64_t m = v->integer("m");
    if (!notice_allowed(m)) return;
    UINT callback = 0;
    {
      area& a = the_area();
      std::lock_guard guard(a.m);
      auto it = a.icons.find({h, id});
      if (it == a.icons.end()) return;
      callback = it->second.callback;
      if ((m == NIN_BALLOONTIMEOUT || m == NIN_BALLOONUSERCLICK || m == NIN_BALLOONHIDE) &&
          a.balloon == std::make_pair(h, id))
        a.balloon.reset();
    }
    if (callback) PostMessageW(h, callback, id, static_cast<LPARAM>(m));
  });
  platform::screen_link::on_page_frame("tray-refresh", [](std::string_view) {
    area& a = the_area();
    std::vector<std::string> frames;
    {
      std::lock_guard guard(a.m);
      for (auto& [key, i] : a.icons) frames.push_back(icon_frame(key.first, key.second, i) + "}");
    }
    for (auto& f : frames) platform::screen_link::send(f);
  });
}

}  // namespace

namespace platform::shell::detail {
void watch_restarts();
}

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  if (!data || !data->hWnd) return FALSE;
  area& a = the_area();
  std::string frame;
  std::optional<std::pair<HWND, UINT>> replaced;
  UINT replaced_callback = 0;
  bool start_watch = false;
  {
    std::lock_guard guard(a.m);
    const std::pair<HWND, UINT> key{data->hWnd, data->uID};
    auto it = a.icons.find(key);
    switch (message) {
      case NIM_ADD:
        if (it != a.icons.end()) return FALSE;
        it = a.icons.emplace(key, icon{}).first;
        break;
      case NIM_MODIFY:
        if (it == a.icons.end()) return FALSE;
        break;
      case NIM_DELETE:
        if (it == a.icons.end()) return FALSE;
        a.icons.erase(it);
        if (a.balloon == key) a.balloon.reset();
        platform::shell::record_icon_gone(reinterpret_cast<std::uintptr_t>(key.first), key.second);
        platform::screen_link::send("{\"t\":\"tray-gone\"," + key_members(key.first, key.second) + "}");
        return TRUE;
      case NIM_SETVERSION:
      case NIM_SETFOCUS:
        return it != a.icons.end() ? TRUE : FALSE;
      default:
        return FALSE;
    }
    icon& i = it->second;
    if (data->uFlags & NIF_MESSAGE) i.callback = data->uCallbackMessage;
    if (data->uFlags & NIF_ICON) {
      i.has_icon = data->hIcon != nullptr;
      i.resource = i.has_icon ? platform::win32::user::icon_resource_id(data->hIcon) : 0;
      i.handle = data->hIcon;
    }
    if (data->uFlags & NIF_TIP) i.tip = bounded(data->szTip, 128);
    if (data->uFlags & NIF_STATE)
      i.hidden = (data->dwState & data->dwStateMask & NIS_HIDDEN) != 0 ||
                 (!(data->dwStateMask & NIS_HIDDEN) ? i.hidden : false);
    frame = icon_frame(key.first, key.second, i);
    if (data->uFlags & (NIF_ICON | NIF_TIP | NIF_STATE) || message == NIM_ADD)
      platform::shell::record_icon({static_cast<int>(::getpid()), reinterpret_cast<std::uintptr_t>(key.first),
                                    key.second, i.callback, i.resource, i.hidden, i.tip});
    if ((data->uFlags & NIF_INFO) && data->szInfo[0]) {
      if (a.balloon && a.balloon != key) replaced = *a.balloon;
      if (a.balloon == key) replaced = key;
      a.balloon = key;
      if (replaced) {
        auto old = a.icons.find(*replaced);
        replaced_callback = old != a.icons.end() ? old->second.callback : 0;
      }
      frame += ",\"balloon\":{\"title\":";
      json::append_quoted(&frame, platform::win32::to_utf8(bounded(data->szInfoTitle, 64)));
      frame += ",\"text\":";
      json::append_quoted(&frame, platform::win32::to_utf8(bounded(data->szInfo, 256)));
      frame += ",\"kind\":" + std::to_string(data->dwInfoFlags & 0xF);
      // The shell keeps a balloon between 10 and 30 seconds.
      UINT timeout = data->uTimeout < 10000 ? 10000 : data->uTimeout > 30000 ? 30000 : data->uTimeout;
      frame += ",\"timeout\":" + std::to_string(timeout) + "}";
      platform::shell::record_balloon({static_cast<int>(::getpid()), reinterpret_cast<std::uintptr_t>(key.first),
                                       key.second, data->dwInfoFlags & 0xF, timeout, bounded(data->szInfoTitle, 64),
                                       bounded(data->szInfo, 256)});
    }
    frame += "}";
    if (platform::screen_link::enabled()) listen_locked(a);
    if (!a.watching) {
      a.watching = true;
      start_watch = true;
    }
  }
  if (start_watch) platform::shell::detail::watch_restarts();
  if (replaced && replaced_callback)
    PostMessageW(replaced->first, replaced_callback, replaced->second, NIN_BALLOONTIMEOUT);
  platform::screen_link::send(frame);
  return TRUE;
}

namespace platform::shell {
namespace detail {
void record_restart();
std::vector<int> restarts();
}  // namespace detail

bool click_icon(HWND window, unsigned id, unsigned mouse_message) {
  area& a = the_area();
  UINT callback = 0;
  {
    std::lock_guard guard(a.m);
    auto it = a.icons.find({window, id});
    if (it == a.icons.end()) return false;
    callback = it->second.callback;
  }
  return callback && PostMessageW(window, callback, id, static_cast<LPARAM>(mouse_message));
}

namespace {
bool end_balloon(UINT notice) {
  area& a = the_area();
  std::pair<HWND, UINT> key;
  UINT callback = 0;
  {
    std::lock_guard guard(a.m);
    if (!a.balloon) return false;
    key = *a.balloon;
    a.balloon.reset();
    auto it = a.icons.find(key);
    if (it == a.icons.end()) return false;
    callback = it->second.callback;
  }
  return callback && PostMessageW(key.first, callback, key.second, notice);
}
}  // namespace

bool click_balloon() { return end_balloon(NIN_BALLOONUSERCLICK); }
bool close_balloon() { return end_balloon(NIN_BALLOONTIMEOUT); }

namespace {

// The shell restarted: this process's icons are gone, and its top-level windows hear "TaskbarCreated".
void forget_icons() {
  area& a = the_area();
  std::vector<std::pair<HWND, UINT>> gone;
  {
    std::lock_guard guard(a.m);
    for (auto& [key, i] : a.icons) gone.push_back(key);
    a.icons.clear();
    a.balloon.reset();
  }
  for (auto& key : gone)
    platform::screen_link::send("{\"t\":\"tray-gone\"," + key_members(key.first, key.second) + "}");
  PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
}

std::wstring restart_event_name(std::size_t generation) {
  return L"Local\\shell-restart-" + std::to_wstring(generation);
}

}  // namespace

void restart_shell() {
  const std::size_t generation = detail::restarts().size();
  detail::record_restart();
  forget_icons();
  // Every other process of the session that shows icons waits on the event of this generation.
  if (HANDLE e = CreateEventW(nullptr, TRUE, FALSE, restart_event_name(generation).c_str())) {
    SetEvent(e);
    CloseHandle(e);
  }
}

namespace detail {

// Runs for the life of a process that has shown an icon: a restart by another process of the session reaches
// this one's windows too.
void watch_restarts() {
  std::thread([] {
    // The journal lives in the machine's run folder: once that cannot be had (the machine taken away while
    // this process ends, say) there are no more restarts to watch, and the thread ends quietly.
    try {
      std::size_t generation = restarts().size();
      while (true) {
        HANDLE e = CreateEventW(nullptr, TRUE, FALSE, restart_event_name(generation).c_str());
        if (!e) return;
        // A restart between counting and making the event: the journal already shows it.
        if (restarts().size() <= generation) WaitForSingleObject(e, INFINITE);
        CloseHandle(e);
        const auto all = restarts();
        for (; generation < all.size(); ++generation)
          if (all[generation] != static_cast<int>(::getpid())) {
            forget_icons();
            break;
          }
        generation = all.size();
      }
    } catch (const std::exception&) {
    }
  }).detach();
}

}  // namespace detail

}  // namespace platform::shell
