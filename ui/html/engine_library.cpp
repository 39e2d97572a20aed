/*
 * Finds the libraries the program loads on demand. trhtml.dll is loaded by full path from the
 * folder of the given module, not by the search path. Any other name goes to LoadLibraryA. The
 * result is null for a null name or when the path cannot be built.
 */
#include "ui/html/engine_library.h"

#include <cstring>
#include <vector>

#include "foundation/util.h"

namespace trhtml {

std::wstring engine_library_path(HMODULE own_module) {
  std::vector<wchar_t> buffer(2048, L'\0');
  DWORD n = GetModuleFileNameW(own_module, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A count equal to the buffer size means the path was truncated, so it gives an empty result, as
  // a failure does.
  if (n == 0 || n >= buffer.size()) return {};
  std::wstring path(buffer.data(), n);
  std::size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos) return {};
  return path.substr(0, slash) + L"\\trhtml.dll";
}

HMODULE load_delayed_library(const char* name, HMODULE own_module) {
  if (!name) return nullptr;
  if (std::strcmp(name, "trhtml.dll") == 0) {
    const std::wstring path = engine_library_path(own_module);
    return path.empty() ? nullptr : LoadLibraryW(path.c_str());
  }
  return LoadLibraryA(name);
}

}  // namespace trhtml
