// Delayed binding of a library's functions: the helper a module links in to bind a library on first use
// instead of when the module is loaded.
//
// The module's import library for such a library gives every function a thunk with the function's own name and
// type; the thunk calls __delayLoadHelper2 the first time and keeps the address in its slot. The helper loads the
// library once per module (the descriptor keeps its handle), then finds the function in it.
//
// Loading: when the module defines the hook __pfnDliNotifyHook2 (a non-null constant), the helper asks it with
// dliNotePreLoadLibrary and the hook's answer decides: the library's module, or null when the library cannot be
// had. Unlike Windows' helper, a null answer is not followed by a search of the library by name: a hook exists to
// say where the library comes from, and a search would find a library planted on the search path. Without a
// hook the library is loaded by its name (LoadLibraryA's search).
//
// Failures: a library that cannot be loaded raises delayed_import_failure with ERROR_MOD_NOT_FOUND (or the
// loader's own error), a function the library lacks with ERROR_PROC_NOT_FOUND; the slot stays empty, so a later
// call tries again. The exception carries what the helper knew (library, function, error); a module that does
// not catch it ends as a Windows process ends on an unhandled delay-load exception.
//
// The helper and the hook are the module's own (link the helper's library into each module, hidden): the
// loading thread holds a lock of the module's while it loads, any thread may call.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

#include "libloaderapi.h"
#include "windef.h"

enum {
  dliStartProcessing = 0,
  dliNotePreLoadLibrary = 1,
  dliNotePreGetProcAddress = 2,
  dliFailLoadLib = 3,
  dliFailGetProc = 4,
  dliNoteEndProcessing = 5,
};

struct DelayLoadProc {
  BOOL fImportByName;  // always TRUE here: functions are bound by name
  LPCSTR szProcName;
};

struct DelayLoadInfo {
  DWORD cb;           // sizeof(DelayLoadInfo)
  LPCSTR szDll;       // the library's name as imported ("trhtml.dll")
  DelayLoadProc dlp;  // the function being bound
  HMODULE hmodCur;    // the library's module, once loaded
  FARPROC pfnCur;     // the function's address, once found
  DWORD dwLastError;  // the error of the failed step
};
typedef DelayLoadInfo* PDelayLoadInfo;

typedef FARPROC(WINAPI* PfnDliHook)(unsigned dliNotify, PDelayLoadInfo pdli);

// One library the module binds late.
struct ImgDelayDescr {
  LPCSTR szName;                // the library's name as imported
  std::atomic<HMODULE>* phmod;  // the module handle, once loaded
};
typedef const ImgDelayDescr* PCImgDelayDescr;

// The module's hook; the helper's library supplies a null one for modules that define none.
extern "C" const PfnDliHook __pfnDliNotifyHook2;

// Binds the function szProcName of the descriptor's library: loads the library when the module has not yet,
// finds the function, stores it in *ppfnIATEntry and answers it. Raises delayed_import_failure.
extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr pidd, std::atomic<FARPROC>* ppfnIATEntry,
                                             LPCSTR szProcName);

class delayed_import_failure : public std::runtime_error {
 public:
  delayed_import_failure(DWORD code, const DelayLoadInfo& info, const std::string& what)
      : std::runtime_error(what), code_(code), info_(info) {}
  // ERROR_MOD_NOT_FOUND (or the loader's error) or ERROR_PROC_NOT_FOUND.
  DWORD code() const { return code_; }
  const DelayLoadInfo& info() const { return info_; }

 private:
  DWORD code_;
  DelayLoadInfo info_;
};
