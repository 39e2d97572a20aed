// The registry functions of winreg.h over the hives of registry_hive.h.
#include <errhandlingapi.h>
#include <winerror.h>
#include <winreg.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "ansi_paths.h"
#include "kernel_object.h"
#include "registry_hive.h"
#include "utf8_text.h"

using platform::win32::ansi_to_wide;
using platform::win32::wide_to_ansi;
using platform::win32::registry::hive;
using platform::win32::registry::key_id;
using platform::win32::registry::root_key;
using platform::win32::registry::split_path;
using platform::win32::registry::value_entry;

namespace {

// These are the rights that count as writing: open_sub refuses a handle asking for any of them
// when the hive is not writable, while read-only rights pass.
constexpr REGSAM write_rights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
// Both view bits are cleared from the requested rights in open_sub, so a 32-bit or 64-bit view
// request opens the same key and is never stored in a handle's access.
constexpr REGSAM view_flags = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

// What a key handle stands for: one key of one hive, or (classes) a path in the merged HKEY_CLASSES_ROOT,
// resolved again on every call because either side may appear or vanish.
struct key_view {
  // When set, h and id stay unused (null and 0) and the key is named only by rel below the merged
  // HKEY_CLASSES_ROOT.
  bool classes = false;
  std::shared_ptr<hive> h;
  key_id id = 0;
  // Path components below the merged root, used only for a classes view; empty means the root
  // itself.
  std::vector<std::wstring> rel;
  // The rights asked for at open, checked on each call (KEY_QUERY_VALUE, KEY_SET_VALUE,
  // KEY_ENUMERATE_SUB_KEYS, KEY_CREATE_SUB_KEY).
  REGSAM access = 0;
};

// Wraps a view as a kernel object so it can live in the shared handle table; the view is const, so
// a handle's key and rights never change after it is opened.
class registry_key final : public platform::win32::kernel_object {
 public:
  explicit registry_key(key_view v) : view(std::move(v)) {}
  const key_view view;
};

// The three predefined handles get a fresh view with full access on every call; any other value
// must be a registered registry_key, else the result is null.
std::shared_ptr<const key_view> resolve(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE)
    return std::make_shared<key_view>(key_view{false, hive::machine(), root_key, {}, KEY_ALL_ACCESS});
  if (key == HKEY_CURRENT_USER)
    return std::make_shared<key_view>(key_view{false, hive::user(), root_key, {}, KEY_ALL_ACCESS});
  // The classes root has no hive or id and an empty rel; both sides are looked up per call.
  if (key == HKEY_CLASSES_ROOT) return std::make_shared<key_view>(key_view{true, nullptr, 0, {}, KEY_ALL_ACCESS});
  // Registry calls report through their result, never through the last error.
  const DWORD saved = GetLastError();
  // Handles of other kernel object kinds also come back null here, so they are rejected like
  // unknown handles.
  auto object = platform::win32::lookup_handle_as<registry_key>(reinterpret_cast<HANDLE>(key));
  SetLastError(saved);
  if (!object) return nullptr;
  // The returned pointer shares ownership with the registry_key, so the view stays alive for the
  // whole call even if the handle is closed meanwhile.
  return std::shared_ptr<const key_view>(object, &object->view);
}

// Used by RegCloseKey, where closing one of these succeeds without doing anything.
bool predefined(HKEY key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT; }

// The two sides of a merged HKEY_CLASSES_ROOT path.
struct classes_pair {
  // Each pair fetches both hives when constructed, so every call works on whatever hives are
  // current.
  std::shared_ptr<hive> user = hive::user();
  std::shared_ptr<hive> machine = hive::machine();
  // Each is set only when the path exists on that side.
  std::optional<key_id> u, m;
};

// The user side lives under Software\Classes and the machine side under SOFTWARE\Classes; rel
// {".txt"} becomes {"Software","Classes",".txt"} for the user.
std::vector<std::wstring> classes_path(bool user, const std::vector<std::wstring>& rel) {
  std::vector<std::wstring> path{user ? L"Software" : L"SOFTWARE", L"Classes"};
  path.insert(path.end(), rel.begin(), rel.end());
  return path;
}

// A side missing the path is not an error and leaves its optional empty; any other lookup error
// returns at once. Success may therefore mean the path exists on neither side, so callers must
// check u and m.
LONG find_classes(const std::vector<std::wstring>& rel, classes_pair& pair) {
  key_id id;
  LONG r = pair.user->find(root_key, classes_path(true, rel), id);
  if (r == ERROR_SUCCESS)
    pair.u = id;
  else if (r != ERROR_FILE_NOT_FOUND)
    return r;
  r = pair.machine->find(root_key, classes_path(false, rel), id);
  if (r == ERROR_SUCCESS)
    pair.m = id;
  else if (r != ERROR_FILE_NOT_FOUND)
    return r;
  return ERROR_SUCCESS;
}

// The key a write through a classes view lands in: the user's when it exists, else the machine's. The root
// of the view may be missing on both sides, and is then created where a new key would go.
LONG classes_write_target(const key_view& v, std::shared_ptr<hive>& h, key_id& id) {
  // The user side wins when both exist, the same order read_value uses, so a written value is the
  // one later read.
  classes_pair pair;
  if (LONG r = find_classes(v.rel, pair); r != ERROR_SUCCESS) return r;
  if (pair.u) {
    h = pair.user;
    id = *pair.u;
  } else if (pair.m) {
    h = pair.machine;
    id = *pair.m;
  } else if (v.rel.empty()) {
    // With the root missing everywhere, Software\Classes is created in the machine hive when it is
    // writable, else in the user hive; this branch skips the writability check at the end.
    h = pair.machine->writable() ? pair.machine : pair.user;
    bool created;
    return h->create(root_key, classes_path(h == pair.user, v.rel), id, created);
  } else {
    // A non-root path could only be opened while it existed or after open_sub created it, so its
    // absence now is reported as a deleted key.
    return ERROR_KEY_DELETED;
  }
  // A key found on the user side in a read-only user hive is refused even if the machine hive is
  // writable.
  return h->writable() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG open_sub(const key_view& parent, const std::vector<std::wstring>& path, REGSAM sam, bool create, key_view& out,
              bool& created) {
  created = false;
  // From here on only the real rights remain; these become the new handle's access.
  sam &= ~view_flags;
  if (!parent.classes) {
    key_id id;
    LONG r = parent.h->find(parent.id, path, id);
    if (r == ERROR_SUCCESS) {
      // An existing key opens for reading on any hive; write rights need a writable hive.
      if ((sam & write_rights) && !parent.h->writable()) return ERROR_ACCESS_DENIED;
    } else if (r == ERROR_FILE_NOT_FOUND && create) {
      // Creating needs KEY_CREATE_SUB_KEY on the parent handle, not only on the requested rights.
      if (!(parent.access & KEY_CREATE_SUB_KEY) || !parent.h->writable()) return ERROR_ACCESS_DENIED;
      r = parent.h->create(parent.id, path, id, created);
      if (r != ERROR_SUCCESS) return r;
    } else {
      return r;
    }
    out = key_view{false, parent.h, id, {}, sam};
    return ERROR_SUCCESS;
  }
  // The child is named by the parent's path plus the new components; the key itself is found again
  // on every later call.
  std::vector<std::wstring> rel = parent.rel;
  rel.insert(rel.end(), path.begin(), path.end());
  classes_pair pair;
  if (LONG r = find_classes(rel, pair); r != ERROR_SUCCESS) return r;
  // The merged root opens even when neither side has Software\Classes.
  if (pair.u || pair.m || rel.empty()) {
    // Write rights pass when the user side has the key, since writes land there, or when the
    // machine hive is writable.
    if ((sam & write_rights) && !pair.u && !pair.machine->writable()) return ERROR_ACCESS_DENIED;
  } else if (create) {
    if (!(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // New keys go to the machine hive when it is writable, else to the user hive, so the created
    // path is then found on that side.
    const auto& target = pair.machine->writable() ? pair.machine : pair.user;
    key_id id;
    if (LONG r = target->create(root_key, classes_path(target == pair.user, rel), id, created); r != ERROR_SUCCESS)
      return r;
  } else {
    return ERROR_FILE_NOT_FOUND;
  }
  // The found or created id is dropped: a classes view keeps only its path.
  out = key_view{true, nullptr, 0, std::move(rel), sam};
  return ERROR_SUCCESS;
}

// Registers a new registry_key and returns its table handle as the HKEY; this step always reports
// success.
LONG hand_out(key_view view, PHKEY result) {
  *result = reinterpret_cast<HKEY>(platform::win32::register_handle(std::make_shared<registry_key>(std::move(view))));
  return ERROR_SUCCESS;
}

// Opens the key below `key`, creating what is missing when `create` is set.
LONG open_or_create_key(HKEY key, const std::wstring& sub, REGSAM sam, bool create, PHKEY result,
                        LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  auto parent = resolve(key);
  if (!parent) return ERROR_INVALID_HANDLE;
  std::vector<std::wstring> path;
  // A sub-key starting with a backslash is rejected, as is any path split_path refuses.
  if (!split_path(sub, path) || (!sub.empty() && sub.front() == L'\\')) return ERROR_BAD_PATHNAME;
  key_view view;
  bool created;
  if (LONG r = open_sub(*parent, path, sam, create, view, created); r != ERROR_SUCCESS) return r;
  // created is only set by open_sub when a key was actually made, so an existing key reports
  // REG_OPENED_EXISTING_KEY.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return hand_out(std::move(view), result);
}

LONG create_key(HKEY key, const std::wstring& sub, REGSAM sam, PHKEY result, LPDWORD disposition) {
  return open_or_create_key(key, sub, sam, true, result, disposition);
}

LONG open_key(HKEY key, const std::wstring& sub, REGSAM sam, PHKEY result) {
  return open_or_create_key(key, sub, sam, false, result, nullptr);
}

// Every right the hive grants, creating the key when it is missing.
LONG create_key_old(HKEY key, const std::wstring& sub, PHKEY result) {
  // Full access is tried first; when refused, the key is opened read-only. For an existing key in
  // a read-only hive, the first call gives ERROR_ACCESS_DENIED and the second succeeds with
  // KEY_READ.
  LONG r = open_key(key, sub, KEY_ALL_ACCESS, result);
  if (r == ERROR_ACCESS_DENIED) r = open_key(key, sub, KEY_READ, result);
  // Only a missing key leads to creation, which in a read-only hive still fails with
  // ERROR_ACCESS_DENIED.
  if (r == ERROR_FILE_NOT_FOUND) r = create_key(key, sub, KEY_ALL_ACCESS, result, nullptr);
  return r;
}

// A null name and an empty name reach the hive as the same empty string.
std::wstring wide_arg(LPCWSTR s) { return s ? std::wstring(s) : std::wstring(); }
std::wstring ansi_arg(LPCSTR s) { return s ? ansi_to_wide(s) : std::wstring(); }

// Only these types are converted between ANSI and UTF-16 by the A functions; all others pass
// through as raw bytes.
bool is_string_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Without a size pointer only the type is reported; without a buffer the needed size is reported.
// A 10-byte value with *size_io 8 sets *size_io to 10 and returns ERROR_MORE_DATA, leaving the
// buffer untouched.
LONG deliver(DWORD type, const BYTE* data, std::size_t size, LPDWORD type_out, LPBYTE buffer, LPDWORD size_io) {
  if (type_out) *type_out = type;
  if (!size_io) return ERROR_SUCCESS;
  // A size that does not fit a DWORD cannot be reported through size_io.
  if (size > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
  const DWORD needed = static_cast<DWORD>(size);
  if (!buffer) {
    *size_io = needed;
    return ERROR_SUCCESS;
  }
  if (*size_io < needed) {
    *size_io = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(buffer, data, needed);
  *size_io = needed;
  return ERROR_SUCCESS;
}

// Finds the value (through a classes view: the user's first) and hands it to sink.
template <class Sink>
LONG read_value(const key_view& v, const std::wstring& name, Sink&& sink) {
  if (!(v.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (!v.classes) return v.h->query_value(v.id, name, sink);
  classes_pair pair;
  if (LONG r = find_classes(v.rel, pair); r != ERROR_SUCCESS) return r;
  // An empty root missing on both sides means no value can exist there; a missing non-root path
  // means the key vanished after it was opened.
  if (!pair.u && !pair.m) return v.rel.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  if (pair.u) {
    const LONG r = pair.user->query_value(*pair.u, name, sink);
    // The machine side is tried only when the user side lacks the value and the machine side
    // exists; any other user result, success included, ends the search.
    if (r != ERROR_FILE_NOT_FOUND || !pair.m) return r;
  }
  return pair.machine->query_value(*pair.m, name, sink);
}

LONG write_value(const key_view& v, const std::wstring& name, DWORD type, const BYTE* data, std::size_t size) {
  if (!(v.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Null data with a nonzero size is refused before any key is looked up or created.
  if (!data && size) return ERROR_NOACCESS;
  std::shared_ptr<hive> h = v.h;
  key_id id = v.id;
  if (v.classes) {
    if (LONG r = classes_write_target(v, h, id); r != ERROR_SUCCESS) return r;
  } else if (!h->writable()) {
    return ERROR_ACCESS_DENIED;
  }
  return h->set_value(id, name, type, data, size);
}

LONG list_subkeys(const key_view& v, std::vector<std::wstring>& names) {
  if (!v.classes) return v.h->subkeys(v.id, names);
  classes_pair pair;
  if (LONG r = find_classes(v.rel, pair); r != ERROR_SUCCESS) return r;
  if (!pair.u && !pair.m && !v.rel.empty()) return ERROR_KEY_DELETED;
  std::vector<std::wstring> user, machine;
  if (pair.u)
    if (LONG r = pair.user->subkeys(*pair.u, user); r != ERROR_SUCCESS) return r;
  if (pair.m)
    if (LONG r = pair.machine->subkeys(*pair.m, machine); r != ERROR_SUCCESS) return r;
  // Both lists are ordered by folded name: merge them, the user's spelling first.
  std::map<std::wstring, std::wstring> merged;
  // The user's names are inserted after the machine's, so for one folded name the user's spelling
  // replaces the machine's, and the map also removes the duplicate.
  for (auto& n : machine) merged[platform::win32::fold_case(n)] = std::move(n);
  for (auto& n : user) merged[platform::win32::fold_case(n)] = std::move(n);
  names.clear();
  for (auto& [fold, n] : merged) names.push_back(std::move(n));
  return ERROR_SUCCESS;
}

// The user's values come first in their own order, followed by machine values whose folded names
// the user side lacks; the result is not sorted.
LONG list_values(const key_view& v, std::vector<value_entry>& values) {
  if (!v.classes) return v.h->values(v.id, values);
  classes_pair pair;
  if (LONG r = find_classes(v.rel, pair); r != ERROR_SUCCESS) return r;
  if (!pair.u && !pair.m && !v.rel.empty()) return ERROR_KEY_DELETED;
  values.clear();
  std::vector<value_entry> machine;
  if (pair.u)
    if (LONG r = pair.user->values(*pair.u, values); r != ERROR_SUCCESS) return r;
  if (pair.m)
    if (LONG r = pair.machine->values(*pair.m, machine); r != ERROR_SUCCESS) return r;
  std::set<std::wstring> seen;
  for (const auto& e : values) seen.insert(platform::win32::fold_case(e.name));
  for (auto& e : machine)
    if (!seen.count(platform::win32::fold_case(e.name))) values.push_back(std::move(e));
  return ERROR_SUCCESS;
}

// Non-string types, and null data, are copied unchanged (null gives an empty buffer). Strings
// become UTF-16 bytes, so the stored size is that of the converted text, not cbData.
std::vector<BYTE> ansi_to_stored(DWORD type, const BYTE* data, DWORD size) {
  if (!is_string_type(type) || !data) return std::vector<BYTE>(data, data + (data ? size : 0));
  const std::wstring wide = ansi_to_wide(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto* bytes = reinterpret_cast<const BYTE*>(wide.data());
  return std::vector<BYTE>(bytes, bytes + wide.size() * sizeof(WCHAR));
}

std::vector<BYTE> stored_to_ansi(DWORD type, const BYTE* data, std::size_t size) {
  if (!is_string_type(type)) return std::vector<BYTE>(data, data + size);
  // The byte count is cut to whole UTF-16 units: 7 stored bytes give 3 characters and the last
  // byte is dropped.
  std::wstring wide(size / sizeof(WCHAR), L'\0');
  std::memcpy(wide.data(), data, wide.size() * sizeof(WCHAR));
  const std::string narrow = wide_to_ansi(wide);
  return std::vector<BYTE>(narrow.begin(), narrow.end());
}

LONG delete_key(HKEY key, LPCWSTR sub, bool tree) {
  auto parent = resolve(key);
  if (!parent) return ERROR_INVALID_HANDLE;
  const std::wstring name = wide_arg(sub);
  std::vector<std::wstring> path;
  if (!split_path(name, path) || (!name.empty() && name.front() == L'\\')) return ERROR_BAD_PATHNAME;
  const bool keep = tree && path.empty();  // RegDeleteTree without a sub-key empties hKey's key
  std::shared_ptr<hive> h;
  key_id id;
  if (!parent->classes) {
    h = parent->h;
    // The key to delete is found from the parent key, not from the hive root.
    if (LONG r = h->find(parent->id, path, id); r != ERROR_SUCCESS) return r;
  } else {
    std::vector<std::wstring> rel = parent->rel;
    rel.insert(rel.end(), path.begin(), path.end());
    classes_pair pair;
    if (LONG r = find_classes(rel, pair); r != ERROR_SUCCESS) return r;
    // Only one side is deleted per call, the user's when present; a key existing on both sides
    // stays visible through the machine side afterwards.
    if (pair.u) {
      h = pair.user;
      id = *pair.u;
    } else if (pair.m) {
      h = pair.machine;
      id = *pair.m;
    } else {
      return ERROR_FILE_NOT_FOUND;
    }
  }
  // Writability is checked on whichever hive was chosen, after the lookup, so a missing key
  // reports ERROR_FILE_NOT_FOUND first.
  if (!h->writable()) return ERROR_ACCESS_DENIED;
  return h->delete_key(id, tree, keep);
}

}  // namespace

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, const LPSECURITY_ATTRIBUTES,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
  // The reserved, class, options and security arguments are ignored.
  return create_key(hKey, wide_arg(lpSubKey), samDesired, phkResult, lpdwDisposition);
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, const LPSECURITY_ATTRIBUTES,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
  return create_key(hKey, ansi_arg(lpSubKey), samDesired, phkResult, lpdwDisposition);
}

LONG RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  // The older call takes no rights argument and goes through the full-access-then-read fallback.
  return create_key_old(hKey, wide_arg(lpSubKey), phkResult);
}

LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return create_key_old(hKey, ansi_arg(lpSubKey), phkResult);
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return open_key(hKey, wide_arg(lpSubKey), samDesired, phkResult);
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return open_key(hKey, ansi_arg(lpSubKey), samDesired, phkResult);
}

LONG RegCloseKey(HKEY hKey) {
  // Closing a predefined handle succeeds and leaves nothing to unregister.
  if (predefined(hKey)) return ERROR_SUCCESS;
  const DWORD saved = GetLastError();
  const auto handle = reinterpret_cast<HANDLE>(hKey);
  // Only registry key handles are unregistered; any other kernel object's handle returns
  // ERROR_INVALID_HANDLE and stays open. The last error is restored either way.
  const bool is_key = platform::win32::lookup_handle_as<registry_key>(handle) != nullptr;
  const bool closed = is_key && platform::win32::unregister_handle(handle);
  SetLastError(saved);
  return closed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  // A buffer without a size to bound it is rejected before the handle is checked.
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  auto v = resolve(hKey);
  if (!v) return ERROR_INVALID_HANDLE;
  LONG delivered = ERROR_SUCCESS;
  const LONG r = read_value(*v, wide_arg(lpValueName), [&](DWORD type, const BYTE* data, std::size_t size) {
    delivered = deliver(type, data, size, lpType, lpData, lpcbData);
  });
  // A lookup failure takes precedence; otherwise the result of deliver (for example
  // ERROR_MORE_DATA) is returned.
  return r != ERROR_SUCCESS ? r : delivered;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  auto v = resolve(hKey);
  if (!v) return ERROR_INVALID_HANDLE;
  DWORD type = 0;
  std::vector<BYTE> bytes;
  const LONG r = read_value(*v, ansi_arg(lpValueName), [&](DWORD t, const BYTE* data, std::size_t size) {
    type = t;
    // The value is converted before delivery, so sizes reported, including in a size-only query,
    // are ANSI byte counts of the converted text.
    bytes = stored_to_ansi(t, data, size);
  });
  if (r != ERROR_SUCCESS) return r;
  return deliver(type, bytes.data(), bytes.size(), lpType, lpData, lpcbData);
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  auto v = resolve(hKey);
  if (!v) return ERROR_INVALID_HANDLE;
  return write_value(*v, wide_arg(lpValueName), dwType, lpData, cbData);
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  auto v = resolve(hKey);
  if (!v) return ERROR_INVALID_HANDLE;
  // Checked here as well because the conversion would otherwise turn null data into an empty
  // buffer and lose the error.
  if (!lpData && cbData) return ERROR_NOACCESS;
  const std::vector<BYTE> stored = ansi_to_stored(dwType, lpData, cbData);
  // The converted size is passed on, not cbData.
  return write_value(*v, ansi_arg(lpValueName), dwType, stored.data(), stored.size());
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  auto v = resolve(hKey);
  if (!v) return ERROR_INVALID_HANDLE;
  if (!(v->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::wstring name = wide_arg(lpValueName);
  // A plain view deletes in its own hive and needs that hive to be writable.
  if (!v->classes) return v->h->writable() ? v->h->delete_value(v->id, name) : ERROR_ACCESS_DENIED;
  classes_pair pair;
  if (LONG r = find_classes(v->rel, pair); r != ERROR_SUCCESS) return r;
  if (pair.u) {
    // The user side is tried first; the machine side is reached only when the user lacks the value
    // and the machine key exists.
    const LONG r = pair.user->delete_value(*pair.u, name);
    if (r != ERROR_FILE_NOT_FOUND || !pair.m) return r;
  }
  // Mirrors read_value: a missing root reports the value missing, a missing non-root path reports
  // the key deleted.
  if (!pair.m) return v->rel.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  return pair.machine->writable() ? pair.machine->delete_value(*pair.m, name) : ERROR_ACCESS_DENIED;
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return delete_key(hKey, lpSubKey, false); }

LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) { return delete_key(hKey, lpSubKey, true); }

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                   LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  auto v = resolve(hKey);
  if (!v) return ERROR_INVALID_HANDLE;
  if (!(v->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  std::vector<std::wstring> names;
  // The full list is rebuilt on each call and dwIndex is a position in it, so keys added or
  // removed between calls shift later indexes.
  if (LONG r = list_subkeys(*v, names); r != ERROR_SUCCESS) return r;
  if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
  const std::wstring& name = names[dwIndex];
  // The buffer must hold the terminator too; when too small, ERROR_MORE_DATA is returned and
  // *lpcchName is left unchanged.
  if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
  std::memcpy(lpName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *lpcchName = static_cast<DWORD>(name.size());
  // Keys carry no class or write time here, so the class comes back empty and the time zero.
  if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = L'\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  auto v = resolve(hKey);
  if (!v) return ERROR_INVALID_HANDLE;
  if (!(v->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::vector<value_entry> values;
  if (LONG r = list_values(*v, values); r != ERROR_SUCCESS) return r;
  if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
  const value_entry& e = values[dwIndex];
  // Same buffer rule as key names; the name is copied before deliver, so a too-small data buffer
  // still leaves the name written.
  if (e.name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
  std::memcpy(lpValueName, e.name.c_str(), (e.name.size() + 1) * sizeof(WCHAR));
  *lpcchValueName = static_cast<DWORD>(e.name.size());
  return deliver(e.type, e.data.data(), e.data.size(), lpType, lpData, lpcbData);
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
  auto v = resolve(hKey);
  if (!v) return ERROR_INVALID_HANDLE;
  // Querying key information needs KEY_QUERY_VALUE, like reading values.
  if (!(v->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  platform::win32::registry::key_info info;
  if (!v->classes) {
    if (LONG r = v->h->info(v->id, info); r != ERROR_SUCCESS) return r;
  } else {
    // A classes view has no single key to ask, so counts and maxima are computed from the merged
    // lists.
    std::vector<std::wstring> names;
    std::vector<value_entry> values;
    if (LONG r = list_subkeys(*v, names); r != ERROR_SUCCESS) return r;
    if (LONG r = list_values(*v, values); r != ERROR_SUCCESS) return r;
    info.subkeys = static_cast<DWORD>(names.size());
    // Name maxima are character counts from the names; the data maximum is in bytes.
    for (const auto& n : names) info.max_subkey_name = std::max<DWORD>(info.max_subkey_name, n.size());
    info.values = static_cast<DWORD>(values.size());
    for (const auto& e : values) {
      info.max_value_name = std::max<DWORD>(info.max_value_name, e.name.size());
      info.max_value_data = std::max<DWORD>(info.max_value_data, e.data.size());
    }
  }
  if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = L'\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpcSubKeys) *lpcSubKeys = info.subkeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.max_subkey_name;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.max_value_name;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.max_value_data;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) {
    // The 64-bit time is split into the low and high DWORD halves of the FILETIME.
    const auto t = static_cast<std::uint64_t>(info.modified);
    *lpftLastWriteTime = FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  }
  return ERROR_SUCCESS;
}
