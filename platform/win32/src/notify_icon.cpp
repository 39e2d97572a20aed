// The notification area (shellapi.h): the process's icons, shown on the machine's screen.
#include <platform/screen/json.h>
#include <platform/screen_link.h>
#include <shellapi.h>
#include <winuser.h>

#include <cwchar>
#include <map>
#include <mutex>

#include "utf8_text.h"

namespace {

namespace json = platform::screen::json;

struct icon {
  UINT callback = 0;
  bool has_icon = false;
  std::wstring tip;
  bool hidden = false;
};

struct area {
  std::mutex m;
  std::map<std::pair<HWND, UINT>, icon> icons;
  bool listening = false;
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

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  if (!data || !data->hWnd) return FALSE;
  area& a = the_area();
  std::string frame;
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
    if (data->uFlags & NIF_ICON) i.has_icon = data->hIcon != nullptr;
    if (data->uFlags & NIF_TIP) i.tip = bounded(data->szTip, 128);
    if (data->uFlags & NIF_STATE)
      i.hidden = (data->dwState & data->dwStateMask & NIS_HIDDEN) != 0 ||
                 (!(data->dwStateMask & NIS_HIDDEN) ? i.hidden : false);
    frame = icon_frame(key.first, key.second, i);
    if ((data->uFlags & NIF_INFO) && data->szInfo[0]) {
      frame += ",\"balloon\":{\"title\":";
      json::append_quoted(&frame, platform::win32::to_utf8(bounded(data->szInfoTitle, 64)));
      frame += ",\"text\":";
      json::append_quoted(&frame, platform::win32::to_utf8(bounded(data->szInfo, 256)));
      frame += ",\"kind\":" + std::to_string(data->dwInfoFlags & 0xF);
      // The shell keeps a balloon between 10 and 30 seconds.
      UINT timeout = data->uTimeout < 10000 ? 10000 : data->uTimeout > 30000 ? 30000 : data->uTimeout;
      frame += ",\"timeout\":" + std::to_string(timeout) + "}";
    }
    frame += "}";
    if (platform::screen_link::enabled()) listen_locked(a);
  }
  platform::screen_link::send(frame);
  return TRUE;
}
