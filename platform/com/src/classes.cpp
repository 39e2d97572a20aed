// Class activation (objbase.h): the process's registered class objects, the registry's in-process servers,
// GUID texts and ProgIDs.
#include <objbase.h>
#include <winreg.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One class object registered by CoRegisterClassObject; factory holds the reference taken at
// registration, which CoRevokeClassObject gives back.
struct registered_class {
  CLSID clsid;
  IUnknown* factory;
};

// A server loaded by CoGetClassObject; can_unload is its DllCanUnloadNow export, or null when it
// has none, and such a server is never freed by CoFreeUnusedLibraries.
struct loaded_server {
  HMODULE module;
  LPFNCANUNLOADNOW can_unload;
};

// Shared by every thread; both maps are read and changed only while lock is held. Cookies start at
// 1 and only grow, so 0 is never handed out.
struct class_table {
  std::mutex lock;
  std::map<DWORD, registered_class> registered;
  DWORD next_cookie = 1;
  std::map<std::wstring, loaded_server> servers;  // by the registry's path, lower case
};

class_table& table() {
  static auto* t = new class_table;  // outlives every static destructor that might release objects
  return *t;
}

// The braced upper-case form, which is also the key name used under HKEY_CLASSES_ROOT\CLSID.
std::wstring guid_text(REFGUID g) {
  wchar_t text[40];
  StringFromGUID2(g, text, 40);
  return text;
}

// The default value of HKEY_CLASSES_ROOT\<path>, or empty.
std::wstring class_value(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  wchar_t data[1024] = {};
  // One wchar_t is held back and the buffer starts zeroed, so the last element stays a terminator
  // even when the stored value has none.
  DWORD size = sizeof(data) - sizeof(wchar_t);
  DWORD type = 0;
  const LONG result = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  // size comes back in bytes; wcsnlen stops at the first null within what was read, so a stored
  // terminator is not part of the result.
  return std::wstring(data, wcsnlen(data, size / sizeof(wchar_t)));
}

int hex_value(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Reads exactly digits characters, most significant first: "1F" gives 1*16+15 = 31. Any non-hex
// character, the terminator included, fails.
bool parse_hex(const wchar_t* text, int digits, unsigned long long& out) {
  out = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = hex_value(text[i]);
    if (v < 0) return false;
    out = out * 16 + static_cast<unsigned>(v);
  }
  return true;
}

}  // namespace

int StringFromGUID2(REFGUID g, LPOLESTR lpsz, int cchMax) {
  // 39 is the 38 characters of the braced form plus the terminator; a shorter buffer gets nothing
  // and 0.
  if (lpsz == nullptr || cchMax < 39) return 0;
  char text[40];
  std::snprintf(text, sizeof(text), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  // snprintf puts the terminator at text[38], so the loop copies it too.
  for (int i = 0; i < 39; ++i) lpsz[i] = static_cast<wchar_t>(text[i]);
  return 39;
}

HRESULT CLSIDFromString(LPCOLESTR s, LPCLSID out) {
  if (s == nullptr || out == nullptr) return E_INVALIDARG;
  // Only the exact 38-character braced form passes: no surrounding space and no unbraced form.
  if (std::wcslen(s) != 38 || s[0] != L'{' || s[9] != L'-' || s[14] != L'-' || s[19] != L'-' || s[24] != L'-' ||
      s[37] != L'}')
    return CO_E_CLASSSTRING;
  unsigned long long v = 0;
  GUID g{};
  if (!parse_hex(s + 1, 8, v)) return CO_E_CLASSSTRING;
  g.Data1 = static_cast<unsigned long>(v);
  if (!parse_hex(s + 10, 4, v)) return CO_E_CLASSSTRING;
  g.Data2 = static_cast<unsigned short>(v);
  if (!parse_hex(s + 15, 4, v)) return CO_E_CLASSSTRING;
  g.Data3 = static_cast<unsigned short>(v);
  // Offsets of the eight two-digit bytes of Data4: two before the fourth hyphen at 24, six after
  // it.
  const int at[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!parse_hex(s + at[i], 2, v)) return CO_E_CLASSSTRING;
    g.Data4[i] = static_cast<unsigned char>(v);
  }
  *out = g;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) { return CLSIDFromString(lpsz, lpiid); }

HRESULT CLSIDFromProgID(LPCOLESTR progid, LPCLSID clsid) {
  if (progid == nullptr || clsid == nullptr) return E_INVALIDARG;
  // A missing key or a non-string value gives empty text, reported as CO_E_CLASSSTRING.
  const std::wstring text = class_value(std::wstring(progid) + L"\\CLSID");
  if (text.empty()) return CO_E_CLASSSTRING;
  return CLSIDFromString(text.c_str(), clsid);
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD, DWORD, LPDWORD lpdwRegister) {
  if (pUnk == nullptr || lpdwRegister == nullptr) return E_INVALIDARG;
  auto& t = table();
  // The reference is taken before the lock and stays with the table until the cookie is revoked.
  pUnk->AddRef();
  std::lock_guard guard(t.lock);
  *lpdwRegister = t.next_cookie++;
  t.registered[*lpdwRegister] = {rclsid, pUnk};
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  IUnknown* factory = nullptr;
  {
    auto& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.registered.find(dwRegister);
    if (it == t.registered.end()) return E_INVALIDARG;
    factory = it->second.factory;
    t.registered.erase(it);
  }
  // Released only after the lock is dropped, so a factory whose destructor calls back into these
  // functions does not block on the non-recursive mutex.
  factory->Release();
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD context, LPVOID, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Only in-process contexts are served: CLSCTX_LOCAL_SERVER alone gives REGDB_E_CLASSNOTREG even
  // for a class that is registered.
  if ((context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) return REGDB_E_CLASSNOTREG;
  auto& t = table();
  {
    std::lock_guard guard(t.lock);
    // Class objects registered by the process win over the registry; the first matching entry in
    // cookie order answers.
    for (const auto& [cookie, entry] : t.registered)
      if (IsEqualGUID(entry.clsid, rclsid)) return entry.factory->QueryInterface(riid, ppv);
  }
  const std::wstring path = class_value(L"CLSID\\" + guid_text(rclsid) + L"\\InprocServer32");
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) return CO_E_DLLNOTFOUND;
  // A library without this export is freed again and reported as CO_E_ERRORINDLL.
  auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (get == nullptr) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  {
    std::lock_guard guard(t.lock);
    std::wstring key = path;
    // Lower-cased so that two spellings of one path share one entry.
    for (auto& c : key) c = static_cast<wchar_t>(std::towlower(c));
    // Recorded before DllGetClassObject runs, so the server is tracked for CoFreeUnusedLibraries
    // even when that call fails.
    auto [it, added] = t.servers.try_emplace(
        key, loaded_server{module, reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"))});
    if (!added) FreeLibrary(module);  // the table already holds one reference of it
  }
  return get(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD context, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  // The factory reference is dropped right after CreateInstance; the new object keeps whatever
  // reference the server gives it.
  HRESULT hr = CoGetClassObject(rclsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() {
  std::vector<HMODULE> unused;
  {
    auto& t = table();
    std::lock_guard guard(t.lock);
    for (auto it = t.servers.begin(); it != t.servers.end();) {
      // A server is freed only when its own answer is exactly S_OK.
      if (it->second.can_unload != nullptr && it->second.can_unload() == S_OK) {
        unused.push_back(it->second.module);
        it = t.servers.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The libraries are freed after the lock is released, since unloading runs the module's own
  // teardown.
  for (HMODULE m : unused) FreeLibrary(m);
}
