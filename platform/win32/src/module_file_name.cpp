// GetModuleFileName: the Windows name of the executable or of a loaded library.
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <platform/paths.h>
#include <winerror.h>

#include <dlfcn.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "ansi_paths.h"

namespace {

// A null module names the executable through /proc/self/exe; any other handle is an address that
// dladdr maps to the loaded object holding it, and the host path is then turned into a Windows
// path.
std::optional<std::wstring> module_name(HMODULE module) {
  std::string host;
  if (!module) {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::nullopt;
    host.assign(buffer, static_cast<size_t>(n));
  } else {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<const void*>(module), &info) || !info.dli_fname || !*info.dli_fname)
      return std::nullopt;
    // A name without a folder is the executable as started; /proc knows where it is.
    if (info.dli_fname[0] != '/') return module_name(nullptr);
    host = info.dli_fname;
  }
  return platform::paths::to_windows(host);
}

template <class Char>
DWORD copy_module_name(const std::basic_string<Char>& name, Char* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A name that does not fit, terminator included, is cut: for a 10-character name and size 5,
  // four characters and a terminator are written and 5 is returned with ERROR_INSUFFICIENT_BUFFER.
  if (name.size() >= size) {
    name.copy(buffer, size - 1);
    buffer[size - 1] = Char(0);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = Char(0);
  SetLastError(ERROR_SUCCESS);
  // On success the count excludes the terminator.
  return static_cast<DWORD>(name.size());
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  const auto name = module_name(hModule);
  if (!name) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return copy_module_name(*name, lpFilename, nSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  const auto name = module_name(hModule);
  if (!name) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // The limit is checked against the ANSI conversion, whose length may differ from the wide
  // name's.
  return copy_module_name(platform::win32::wide_to_ansi(*name), lpFilename, nSize);
}
