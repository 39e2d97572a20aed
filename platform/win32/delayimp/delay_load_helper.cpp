// The delayed-binding helper a module links in (see delayimp.h).
#include <delayimp.h>
#include <errhandlingapi.h>
#include <winerror.h>

#include <mutex>

// The null hook of a module that defines none; a module's own definition takes its place when it is linked.
extern "C" __attribute__((weak)) const PfnDliHook __pfnDliNotifyHook2 = nullptr;

namespace {

std::mutex& load_lock() {
  static auto* m = new std::mutex;
  return *m;
}

std::string library_name(const DelayLoadInfo& info) { return info.szDll ? info.szDll : "(unnamed library)"; }

std::string with_error(std::string what, DWORD error) { return what + " (error " + std::to_string(error) + ")"; }

// The hook, read through a volatile access: the weak null above must not be folded into this module's code.
PfnDliHook module_hook() { return *static_cast<const volatile PfnDliHook*>(&__pfnDliNotifyHook2); }

}  // namespace

extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr pidd, std::atomic<FARPROC>* ppfnIATEntry,
                                             LPCSTR szProcName) {
  DelayLoadInfo info{};
  info.cb = sizeof info;
  info.szDll = pidd ? pidd->szName : nullptr;
  info.dlp.fImportByName = TRUE;
  info.dlp.szProcName = szProcName;
  if (!pidd || !pidd->phmod || !pidd->szName || !ppfnIATEntry || !szProcName) {
    info.dwLastError = ERROR_INVALID_PARAMETER;
    throw delayed_import_failure(ERROR_INVALID_PARAMETER, info,
                                 with_error("delayed import: incomplete request", ERROR_INVALID_PARAMETER));
  }

  HMODULE module = pidd->phmod->load(std::memory_order_acquire);
  if (!module) {
    std::lock_guard guard(load_lock());
    module = pidd->phmod->load(std::memory_order_relaxed);
    if (!module) {
      SetLastError(ERROR_SUCCESS);
      if (const PfnDliHook hook = module_hook())
        module = reinterpret_cast<HMODULE>(hook(dliNotePreLoadLibrary, &info));
      else
        module = LoadLibraryA(pidd->szName);
      if (!module) {
        DWORD error = GetLastError();
        if (error == ERROR_SUCCESS) error = ERROR_MOD_NOT_FOUND;
        info.dwLastError = error;
        throw delayed_import_failure(error, info,
                                     with_error("delayed import: cannot load " + library_name(info), error));
      }
      pidd->phmod->store(module, std::memory_order_release);
    }
  }
  info.hmodCur = module;

  FARPROC address = GetProcAddress(module, szProcName);
  if (!address) {
    info.dwLastError = ERROR_PROC_NOT_FOUND;
    throw delayed_import_failure(
        ERROR_PROC_NOT_FOUND, info,
        with_error("delayed import: " + library_name(info) + " has no function " + szProcName, ERROR_PROC_NOT_FOUND));
  }
  info.pfnCur = address;
  ppfnIATEntry->store(address, std::memory_order_release);
  return address;
}
