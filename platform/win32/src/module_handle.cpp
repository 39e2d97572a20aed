// GetModuleHandleW for the process's own module: the instance under which the program registers its window
// classes. Loaded libraries are not tracked here; a name answers ERROR_MOD_NOT_FOUND.
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <winerror.h>

namespace {
// Any stable, non-null value: only compared, never dereferenced.
char process_module;
}  // namespace

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return reinterpret_cast<HMODULE>(&process_module);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}
