// DNOutlook.dll: the add-in's entry point and the exports of an in-process COM server.
#include <objbase.h>
#include <windows.h>

#include "core/config/folders.h"
#include "mailaddin/addin/dnoutlook_module.h"

#define DNOUTLOOK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
HMODULE this_module = nullptr;
}

DNOUTLOOK_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    this_module = instance;
    try {
      config::initialize(instance);
    } catch (...) {
      return FALSE;  // without its strings and folders the add-in cannot run; the load fails
    }
  }
  return TRUE;
}

DNOUTLOOK_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  return CDNOutlookModule::instance().get_class_object(clsid, iid, object);
}

DNOUTLOOK_EXPORT HRESULT DllCanUnloadNow() { return CDNOutlookModule::instance().can_unload_now(); }

DNOUTLOOK_EXPORT HRESULT DllRegisterServer() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(this_module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return HRESULT_FROM_WIN32(GetLastError());
  return CDNOutlookModule::instance().register_server(path);
}

DNOUTLOOK_EXPORT HRESULT DllUnregisterServer() { return CDNOutlookModule::instance().unregister_server(); }
