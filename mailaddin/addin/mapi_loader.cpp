/*
 * Finds the mail client's MAPI library, resolves its entry points into one file-local table and
 * keeps it loaded while any mapi_session lives. msi_mapi_path asks the stub library's
 * FGetComponentPath with the client's registry values, dll_path_ex reads the client's library
 * path, and load tries these, then the system folder's mapi32.dll. A mapi_session counts itself in
 * the table, calls MAPIInitialize on construction and MAPIUninitialize on destruction; the last
 * one frees the library.
 */
#include "mailaddin/addin/mapi_loader.h"

#include <mapi.h>
#include <winreg.h>

#include <array>
#include <vector>

#include "foundation/exception.h"
#include "foundation/unicode/unicode.h"

namespace {

// Order matters: entries[i] holds the address of entry_names[i], and the session calls entries[1]
// and entries[2] by index. The decorated names are looked up exactly as written.
constexpr std::array<const char*, 10> entry_names = {
    "MAPILogonEx",       "MAPIInitialize",           "MAPIUninitialize", "MAPIAllocateBuffer", "MAPIFreeBuffer",
    "HrQueryAllRows@24", "HrThisThreadAdviseSink@8", "HrGetOneProp@12",  "HrSetOneProp@8",     "FreeProws@4"};

struct mapi_table {
  HMODULE library = nullptr;
  // Kept apart from library: a library can be held while some entry point was not found, and the
  // next load then retries only the lookup.
  bool loaded = false;
  std::array<FARPROC, entry_names.size()> entries{};
  int sessions = 0;  // mapi_sessions holding the library
};

mapi_table table;

constexpr wchar_t client_key[] = L"SOFTWARE\\Clients\\Mail\\Microsoft Outlook";

std::wstring system_folder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  // Zero means failure; a result of MAX_PATH or more is the size a larger buffer would need, so
  // both give an empty folder and the callers skip that path.
  return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(folder, n);
}

// A text value of the client's key (the first string of a multi-string), or empty.
std::wstring client_value(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, client_key, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::vector<wchar_t> data(4000, L'\0');
  // The buffer is zero-filled and one character is held back from the size given, so the value
  // stays zero-terminated even when the stored value is not.
  DWORD size = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
  DWORD type = 0;
  const LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ)) return {};
  return std::wstring(data.data());  // up to the first terminating zero
}

std::string ansi(const std::wstring& text) {
  try {
    // A text that cannot be converted becomes empty, which skips every get_path call below that
    // needs it.
    return replay::unicode::to_narrow(text, CP_ACP);
  } catch (...) {
    return {};
  }
}

}  // namespace

std::wstring mapi_loader::msi_mapi_path() {
  const std::wstring system = system_folder();
  if (system.empty()) return {};
  HMODULE stub = LoadLibraryW((system + L"\\mapistub.dll").c_str());
  auto get_path = stub ? reinterpret_cast<LPFGETCOMPONENTPATH>(GetProcAddress(stub, "FGetComponentPath")) : nullptr;
  if (get_path == nullptr) {
    if (stub) FreeLibrary(stub);
    stub = LoadLibraryW((system + L"\\mapi32.dll").c_str());
    get_path = stub ? reinterpret_cast<LPFGETCOMPONENTPATH>(GetProcAddress(stub, "FGetComponentPath")) : nullptr;
  }
  if (get_path == nullptr) {
    if (stub) FreeLibrary(stub);
    return {};
  }
  std::string component = ansi(client_value(L"MSIComponentID"));
  std::string application_lcid = ansi(client_value(L"MSIApplicationLCID"));
  std::string office_lcid = ansi(client_value(L"MSIOfficeLCID"));
  char path[MAX_PATH] = {};
  BOOL found = FALSE;
  // Tries the application LCID, then the Office LCID, then no LCID, each only while no non-empty
  // path was found. Example: component set, application LCID empty, Office LCID set: the first
  // call is skipped and the second decides.
  if (!component.empty() && !application_lcid.empty())
    found = get_path(component.data(), application_lcid.data(), path, MAX_PATH, TRUE);
  if ((!found || path[0] == '\0') && !component.empty() && !office_lcid.empty())
    found = get_path(component.data(), office_lcid.data(), path, MAX_PATH, TRUE);
  if ((!found || path[0] == '\0') && !component.empty())
    found = get_path(component.data(), nullptr, path, MAX_PATH, TRUE);
  // The stub is freed before the path is converted; path is a copy and does not depend on it.
  FreeLibrary(stub);
  if (!found || path[0] == '\0') return {};
  try {
    return replay::unicode::to_wide(std::string(path), CP_ACP);
  } catch (...) {
    return {};
  }
}

std::wstring mapi_loader::dll_path_ex() { return client_value(L"DLLPathEx"); }

bool mapi_loader::load() {
  if (table.library == nullptr) {
    const std::wstring msi = msi_mapi_path();
    const std::wstring ex = dll_path_ex();
    HMODULE library = msi.empty() ? nullptr : LoadLibraryW(msi.c_str());
    if (library == nullptr && !ex.empty()) library = LoadLibraryW(ex.c_str());
    if (library == nullptr) {
      const std::wstring system = system_folder();
      if (!system.empty()) library = LoadLibraryW((system + L"\\mapi32.dll").c_str());
    }
    if (library == nullptr) return false;
    table.library = library;
    table.loaded = false;
  }
  // Runs once per library; a failed lookup leaves loaded false and the library in the table, so
  // the next call repeats only this loop.
  if (!table.loaded) {
    for (std::size_t i = 0; i < entry_names.size(); ++i) {
      table.entries[i] = GetProcAddress(table.library, entry_names[i]);
      if (table.entries[i] == nullptr) return false;
    }
    table.loaded = true;
  }
  return true;
}

mapi_session::mapi_session() {
  if (!mapi_loader::load()) {
    // Only when no live session uses it; otherwise the table, and the library, stay for those
    // sessions.
    if (table.sessions == 0 && table.library != nullptr) {  // nobody else holds the incomplete library
      FreeLibrary(table.library);
      table = mapi_table();
    }
    throw replay::exception("mapi32.dll loading failed");
  }
  // Counted before MAPIInitialize, so the destructor releases the library even when initialisation
  // failed; only the uninitialise call depends on the result kept here.
  ++table.sessions;
  MAPIINIT_0 init = {0, MAPI_MULTITHREAD_NOTIFICATIONS};
  initialise_result_ = reinterpret_cast<LPMAPIINITIALIZE>(table.entries[1])(&init);
}

mapi_session::~mapi_session() {
  if (SUCCEEDED(initialise_result_)) reinterpret_cast<LPMAPIUNINITIALIZE>(table.entries[2])();
  if (--table.sessions == 0) {
    FreeLibrary(table.library);
    table = mapi_table();
  }
}
