// Popup menus (winuser.h), shown and chosen from on the machine's screen.
#include <errhandlingapi.h>
#include <platform/screen/json.h>
#include <platform/screen_link.h>
#include <platform/shell_record.h>
#include <unistd.h>
#include <winerror.h>
#include <winuser.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "utf8_text.h"

namespace {

namespace json = platform::screen::json;

// For an MF_POPUP entry, id holds the submenu's handle rather than a command id.
struct item {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::wstring text;
};

// m guards both table and next; table holds every menu from CreatePopupMenu that DestroyMenu has
// not erased.
struct menus {
  std::mutex m;
  std::map<std::uintptr_t, std::vector<item>> table;
  // Each new handle takes the next integer, so a destroyed handle is never given out again.
  std::uintptr_t next = 0x30010;
};

menus& the_menus() {
  static menus* t = new menus();
  return *t;
}

std::mutex chooser_lock;
// When set, this function picks an item by its text in place of the screen page.
std::function<std::optional<std::wstring>(const platform::shell::menu&)>& chooser() {
  static auto* c = new std::function<std::optional<std::wstring>(const platform::shell::menu&)>();
  return *c;
}

// The page answers 0 for a dismissal, so ids travel to it one up: an item may have the id 0.
constexpr UINT_PTR page_offset = 1;

// The items as the page draws them; submenus nest (a menu inside itself is cut off).
void write_items(menus& t, std::uintptr_t h, std::string* out, int depth) {
  // The depth limit of 8 ends the recursion when a menu contains itself.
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
      // A submenu entry goes out as id 0, which the page uses for a dismissal, so it cannot be
      // chosen; a plain item with id 0 goes out as 1.
      out->append("{\"id\":" + std::to_string((i.flags & MF_POPUP) ? 0 : i.id + page_offset) + ",\"text\":");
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
  // Uses the same depth limit as write_items, so only ids the page could have drawn are accepted.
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
  // operator[] registers the handle with an empty item list.
  t.table[h];
  return reinterpret_cast<HMENU>(h);
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  menus& t = the_menus();
  std::lock_guard guard(t.m);
  auto it = t.table.find(reinterpret_cast<std::uintptr_t>(menu));
  if (it == t.table.end()) return FALSE;
  // A separator or a null text is stored as empty text; appending to an unknown or destroyed
  // handle fails.
  it->second.push_back(item{flags, id, (text && !(flags & MF_SEPARATOR)) ? text : L""});
  return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
  menus& t = the_menus();
  std::lock_guard guard(t.m);
  // Erases only this menu; submenus it points to stay registered.
  return t.table.erase(reinterpret_cast<std::uintptr_t>(menu)) ? TRUE : FALSE;
}

namespace {

// The menu's top-level items as the record shows them, with the id of each.
platform::shell::menu recorded(menus& t, std::uintptr_t h, int x, int y, std::vector<UINT_PTR>* ids) {
  // Reads top-level items only; ids[k] pairs with m.items[k], with ~0 marking separators and
  // submenus, which cannot be chosen by text.
  platform::shell::menu m;
  m.pid = static_cast<int>(::getpid());
  m.x = x;
  m.y = y;
  for (const item& i : t.table[h]) {
    platform::shell::menu_item r;
    r.separator = (i.flags & MF_SEPARATOR) != 0;
    r.grayed = (i.flags & (MF_GRAYED | MF_DISABLED)) != 0;
    r.text = i.text;
    m.items.push_back(r);
    ids->push_back((i.flags & (MF_SEPARATOR | MF_POPUP)) ? ~UINT_PTR{0} : i.id);
  }
  return m;
}

}  // namespace

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND hwnd, const TPMPARAMS*) {
  menus& t = the_menus();
  const auto h = reinterpret_cast<std::uintptr_t>(menu);
  std::string members = "\"w\":\"" + std::to_string(reinterpret_cast<std::uintptr_t>(hwnd)) +
                        "\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"items\":";
  platform::shell::menu shown;
  std::vector<UINT_PTR> ids;
  {
    // The JSON and the record are both built under the lock and the lock is released before the
    // slow choice.
    std::lock_guard guard(t.m);
    if (!t.table.count(h)) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    write_items(t, h, &members, 0);
    shown = recorded(t, h, x, y, &ids);
  }
  std::optional<UINT_PTR> chosen;
  std::function<std::optional<std::wstring>(const platform::shell::menu&)> pick;
  {
    std::lock_guard guard(chooser_lock);
    // A copy is called afterwards, so the chooser runs without chooser_lock held.
    pick = chooser();
  }
  if (pick) {
    if (auto text = pick(shown))
      for (size_t k = 0; k < shown.items.size(); ++k)
        if (!shown.items[k].separator && !shown.items[k].grayed && shown.items[k].text == *text &&
            ids[k] != ~UINT_PTR{0}) {
          chosen = ids[k];
          break;
        }
  } else if (auto answer = platform::screen_link::ask("menu", members)) {
    auto v = json::parse(*answer, 8);
    // An unparsable answer reads as 0, a dismissal.
    const auto id = v ? static_cast<UINT_PTR>(v->integer("item")) : 0;
    std::lock_guard guard(t.m);
    // Rechecked against the current table, because the menu could change while the lock was
    // released.
    if (id >= page_offset && offered(t, h, id - page_offset, 0)) chosen = id - page_offset;
  }
  if (chosen)
    for (size_t k = 0; k < ids.size(); ++k)
      if (ids[k] == *chosen) {
        // Only a top-level pick gets its text recorded; a pick from a submenu is still returned or
        // posted.
        shown.chosen = shown.items[k].text;
        break;
      }
  platform::shell::record_menu(shown);
  // With TPM_RETURNCMD the command id is returned, or 0 for a dismissal; otherwise WM_COMMAND is
  // posted unless TPM_NONOTIFY is set.
  if (flags & TPM_RETURNCMD) return chosen ? static_cast<BOOL>(*chosen) : 0;
  if (chosen && !(flags & TPM_NONOTIFY)) PostMessageW(hwnd, WM_COMMAND, *chosen, 0);
  return TRUE;  // shown; a dismissal is no failure
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND hwnd, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, hwnd, nullptr);
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The pointer rests where the person last reached the notification area: its corner of the desktop.
  *point = POINT{1880, 1060};
  return TRUE;
}

namespace platform::shell {
void set_menu_chooser(std::function<std::optional<std::wstring>(const menu&)> c) {
  std::lock_guard guard(chooser_lock);
  // An empty function sends later menus back to the screen page.
  chooser() = std::move(c);
}
}  // namespace platform::shell
