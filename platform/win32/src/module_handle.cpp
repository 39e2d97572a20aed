// GetModuleHandleW for the process's own module: the instance under which the program registers its window
// classes. As for every module handle here, the value is the address the executable is loaded at.
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <winerror.h>

#include <dlfcn.h>

namespace {
char inside_the_executable;  // this library is linked into the executable: its address lies in that module
}  // namespace

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (lpModuleName) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  static const HMODULE executable = [] {
    Dl_info info{};
    if (::dladdr(&inside_the_executable, &info) && info.dli_fbase) return static_cast<HMODULE>(info.dli_fbase);
    return reinterpret_cast<HMODULE>(&inside_the_executable);
  }();
  return executable;
}
