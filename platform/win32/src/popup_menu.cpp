// Popup menus (winuser.h), shown and chosen from on the machine's screen.
#include <platform/screen/json.h>
#include <platform/screen_link.h>
#include <winuser.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "utf8_text.h"

namespace {

namespace json = platform::screen::json;

struct item {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::wstring text;
};

struct menus {
  std::mutex m;
  std::map<std::uintptr_t, std::vector<item>> table;
  std::uintptr_t next = 0x30010;
};

menus& the_menus() {
  static menus* t = new menus();
  return *t;
}

// The items as the page draws them; submenus nest (a menu inside itself is cut off).
void write_items(menus& t, std::uintptr_t h, std::string* out, int depth) {
  out->push_back('[');
  auto it = t.table.find(h);
  bool first = true;
  if (it != t.table.end() && depth < 8)
    for (const item& i : it->second) {
      if (!first) out->push_back(',');
      first = false;
      if (i.flags & MF_SEPARATOR) {
        out->append("{\"sep\":true}");
        continue;
      }
      out->append("{\"id\":" + std::to_string((i.flags & MF_POPUP) ? 0 : i.id) + ",\"text\":");
      json::append_quoted(out, platform::win32::to_utf8(i.text));
      out->append(std::string(",\"grayed\":") + ((i.flags & (MF_GRAYED | MF_DISABLED)) ? "true" : "false"));
      out->append(std::string(",\"checked\":") + ((i.flags & MF_CHECKED) ? "true" : "false"));
      if (i.flags & MF_POPUP) {
        out->append(",\"items\":");
        write_items(t, i.id, out, depth + 1);
      }
      out->push_back('}');
    }
  out->push_back(']');
}

// Whether id names an enabled, plain item of the menu or its submenus: the page's answer is checked.
bool offered(menus& t, std::uintptr_t h, UINT_PTR id, int depth) {
  auto it = t.table.find(h);
  if (it == t.table.end() || depth >= 8) return false;
  for (const item& i : it->second) {
    if (i.flags & MF_SEPARATOR) continue;
    if (i.flags & MF_POPUP) {
      if (offered(t, i.id, id, depth + 1)) return true;
    } else if (i.id == id && !(i.flags & (MF_GRAYED | MF_DISABLED))) {
      return true;
    }
  }
  return false;
}

}  // namespace

HMENU CreatePopupMenu() {
  menus& t = the_menus();
  std::lock_guard guard(t.m);
  std::uintptr_t h = t.next++;
  t.table[h];
  return reinterpret_cast<HMENU>(h);
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  menus& t = the_menus();
  std::lock_guard guard(t.m);
  auto it = t.table.find(reinterpret_cast<std::uintptr_t>(menu));
  if (it == t.table.end()) return FALSE;
  it->second.push_back(item{flags, id, (text && !(flags & MF_SEPARATOR)) ? text : L""});
  return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
  menus& t = the_menus();
  std::lock_guard guard(t.m);
  return t.table.erase(reinterpret_cast<std::uintptr_t>(menu)) ? TRUE : FALSE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND hwnd, const RECT*) {
  menus& t = the_menus();
  std::string members = "\"w\":\"" + std::to_string(reinterpret_cast<std::uintptr_t>(hwnd)) +
                        "\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"items\":";
  {
    std::lock_guard guard(t.m);
    if (!t.table.count(reinterpret_cast<std::uintptr_t>(menu))) return FALSE;
    write_items(t, reinterpret_cast<std::uintptr_t>(menu), &members, 0);
  }
  UINT_PTR chosen = 0;
  if (auto answer = platform::screen_link::ask("menu", members)) {
    auto v = json::parse(*answer, 8);
    UINT_PTR id = v ? static_cast<UINT_PTR>(v->integer("item")) : 0;
    std::lock_guard guard(t.m);
    if (id && offered(t, reinterpret_cast<std::uintptr_t>(menu), id, 0)) chosen = id;
  }
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen && !(flags & TPM_NONOTIFY)) PostMessageW(hwnd, WM_COMMAND, chosen, 0);
  return chosen ? TRUE : FALSE;
}
