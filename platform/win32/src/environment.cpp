// The process environment of processenv.h: the machine's Windows places, this process's own settings, and
// the host environment.
#include <errhandlingapi.h>
#include <platform/machine.h>
#include <processenv.h>
#include <unistd.h>
#include <winerror.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "ansi_paths.h"
#include "utf8_text.h"

using platform::win32::ansi_to_wide;
using platform::win32::fold_case;
using platform::win32::from_utf8;
using platform::win32::to_utf8;
using platform::win32::wide_to_ansi;

namespace {

// Guards own_settings for lookups and for SetEnvironmentVariableW.
std::mutex settings_lock;

// Folded name -> value set by SetEnvironmentVariableW.
std::map<std::wstring, std::wstring>& own_settings() {
  // Allocated once and never freed, so it is still usable during static destruction.
  static auto* settings = new std::map<std::wstring, std::wstring>;
  return *settings;
}

// These fixed Windows places take precedence over the host environment. The profile is built from
// the machine's user name: user name U gives C:\Users\U\AppData\Roaming for APPDATA.
std::optional<std::wstring> machine_variable(const std::wstring& folded) {
  const std::wstring user = from_utf8(platform::machine::user_name());
  const std::wstring profile = L"C:\\Users\\" + user;
  if (folded == L"SYSTEMDRIVE") return L"C:";
  if (folded == L"SYSTEMROOT" || folded == L"WINDIR") return L"C:\\Windows";
  if (folded == L"PROGRAMFILES") return L"C:\\Program Files";
  if (folded == L"COMMONPROGRAMFILES") return L"C:\\Program Files\\Common Files";
  if (folded == L"PROGRAMDATA" || folded == L"ALLUSERSPROFILE") return L"C:\\ProgramData";
  if (folded == L"USERPROFILE") return profile;
  if (folded == L"APPDATA") return profile + L"\\AppData\\Roaming";
  if (folded == L"LOCALAPPDATA") return profile + L"\\AppData\\Local";
  if (folded == L"TEMP" || folded == L"TMP") return profile + L"\\AppData\\Local\\Temp";
  if (folded == L"USERNAME") return user;
  return std::nullopt;
}

std::optional<std::wstring> host_variable(const std::wstring& name, const std::wstring& folded) {
  // An exact-case host match is tried first; only then is every host variable compared
  // case-folded.
  if (const char* v = std::getenv(to_utf8(name).c_str())) return from_utf8(v);
  // Windows names are case-insensitive; the host's are not.
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Entries with no '=' or with an empty name are skipped.
    if (!eq || eq == *e) continue;
    if (fold_case(from_utf8(std::string_view(*e, static_cast<std::size_t>(eq - *e)))) == folded)
      return from_utf8(eq + 1);
  }
  return std::nullopt;
}

// Empty names and names containing '=' are never found. Values set in this process come first,
// then machine places, then the host, so SetEnvironmentVariableW can override a machine place.
std::optional<std::wstring> lookup(const std::wstring& name) {
  if (name.empty() || name.find(L'=') != std::wstring::npos) return std::nullopt;
  const std::wstring folded = fold_case(name);
  {
    std::lock_guard guard(settings_lock);
    auto it = own_settings().find(folded);
    if (it != own_settings().end()) return it->second;
  }
  if (auto v = machine_variable(folded)) return v;
  return host_variable(name, folded);
}

// With X unset, "%X%TEMP%" keeps "%X" and resumes at the second '%', so "%TEMP%" still expands.
// "%%" comes out unchanged.
std::wstring expand(std::wstring_view src) {
  std::wstring out;
  std::size_t i = 0;
  while (i < src.size()) {
    if (src[i] != L'%') {
      out += src[i++];
      continue;
    }
    // An unmatched '%' and everything after it are copied as they are.
    const std::size_t close = src.find(L'%', i + 1);
    if (close == std::wstring_view::npos) {
      out.append(src.substr(i));
      break;
    }
    const std::wstring name(src.substr(i + 1, close - i - 1));
    if (auto value = lookup(name)) {
      out += *value;
      i = close + 1;
    } else {
      // Unknown: the "%" stays and its closing "%" may open the next name, as on Windows.
      out += L'%';
      // A name between two '%' that is not found, including an empty one, is copied back out after
      // its opening '%'.
      out.append(name);
      i = close;
    }
  }
  return out;
}

}  // namespace

// Returns the size needed including the NUL, whether or not it fit. The buffer is written only
// when nSize covers it, and a short buffer is not reported as an error.
DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
  if (!lpSrc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::wstring result = expand(lpSrc);
  const std::size_t needed = result.size() + 1;
  // A result whose length would not fit a DWORD fails.
  if (needed > 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (lpDst && needed <= nSize) std::memcpy(lpDst, result.c_str(), needed * sizeof(WCHAR));
  return static_cast<DWORD>(needed);
}

DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
  if (!lpSrc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Expansion runs on UTF-16 and is converted back, so needed counts the ANSI bytes of the result.
  const std::string result = wide_to_ansi(expand(ansi_to_wide(lpSrc)));
  const std::size_t needed = result.size() + 1;
  if (lpDst && needed <= nSize) std::memcpy(lpDst, result.c_str(), needed);
  return static_cast<DWORD>(needed);
}

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  const auto value = lpName ? lookup(lpName) : std::nullopt;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const std::size_t needed = value->size() + 1;
  // A short or null buffer returns the size needed with the NUL; success returns the length
  // without it. The value "C:" gives 3 when nSize is 2, and 2 once the buffer fits.
  if (!lpBuffer || needed > nSize) return static_cast<DWORD>(needed);
  std::memcpy(lpBuffer, value->c_str(), needed * sizeof(WCHAR));
  return static_cast<DWORD>(value->size());
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  // Names must be non-empty and contain no '='. A null value removes this process's own setting
  // only; the host environment is never changed, so the name may still resolve from machine places
  // or the host.
  if (!lpName || !*lpName || std::wcschr(lpName, L'=')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard guard(settings_lock);
  if (lpValue)
    own_settings()[fold_case(lpName)] = lpValue;
  else
    own_settings().erase(fold_case(lpName));
  return TRUE;
}
