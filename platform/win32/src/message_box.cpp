// Message boxes (winuser.h): recorded, written to standard error, and shown on the screen when there is one.
#include <platform/screen/json.h>
#include <platform/screen_link.h>
#include <platform/shell_record.h>
#include <unistd.h>
#include <winuser.h>

#include <cstdio>

#include "utf8_text.h"

namespace json = platform::screen::json;

int MessageBoxW(HWND hwnd, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::wstring t = text ? text : L"";
  const std::wstring c = caption ? caption : L"Error";
  platform::shell::record_message_box({static_cast<int>(::getpid()), type, c, t});
  std::fprintf(stderr, "[message box] %s: %s\n", platform::win32::to_utf8(c).c_str(),
               platform::win32::to_utf8(t).c_str());
  const UINT buttons = type & 0xF;
  const int first = buttons == MB_YESNO ? IDYES : IDOK;
  std::string members = "\"w\":\"" + std::to_string(reinterpret_cast<std::uintptr_t>(hwnd)) + "\",\"title\":";
  json::append_quoted(&members, platform::win32::to_utf8(c));
  members += ",\"text\":";
  json::append_quoted(&members, platform::win32::to_utf8(t));
  if (buttons == MB_YESNO)
    members += ",\"buttons\":[{\"id\":6,\"text\":\"Yes\"},{\"id\":7,\"text\":\"No\"}]";
  else if (buttons == MB_OKCANCEL)
    members += ",\"buttons\":[{\"id\":1,\"text\":\"OK\"},{\"id\":2,\"text\":\"Cancel\"}]";
  if (auto answer = platform::screen_link::ask("msgbox", members)) {
    auto v = json::parse(*answer, 8);
    const auto b = v ? static_cast<int>(v->integer("button")) : 0;
    if (b == IDOK || b == IDCANCEL || b == IDYES || b == IDNO) return b;
  }
  return first;
}
