// CDNOutlookModule: the add-in library's module object (one per process): the lock count that decides whether
// the library may be unloaded, the class object of OutlookAddIn, and the registration of the server.
//
// Every live OutlookAddIn holds one lock from its construction to its destruction, and so does every
// LockServer (TRUE) of the class object: DllCanUnloadNow answers S_OK only when the count is zero. The count
// changes atomically; everything else runs on the mail client's thread.
//
// Registration writes, under HKEY_CLASSES_ROOT, the AppID key and "AppID\DNOutlook.DLL", the class key (ProgID,
// VersionIndependentProgID, Programmable, InprocServer32 with ThreadingModel Apartment, AppID, TypeLib), both
// ProgIDs (the version-independent one with CurVer) and the type library's and interface's keys. The class key
// is removed and written anew. Unregistration removes exactly these keys, never "AppID" or "CLSID" themselves.
// Both answer the first failing result as an HRESULT (the registry's error code as HRESULT_FROM_WIN32).
#pragma once

#include <objbase.h>

#include <atomic>
#include <string>

class CDNOutlookModule {
 public:
  static CDNOutlookModule& instance();

  virtual ~CDNOutlookModule() = default;
  virtual LONG Lock() { return ++locks_; }
  virtual LONG Unlock() { return --locks_; }
  virtual LONG GetLockCount() const { return locks_; }

  // module_path: the library's own path, written as its InprocServer32.
  HRESULT register_server(const std::wstring& module_path);
  HRESULT unregister_server();
  HRESULT get_class_object(REFCLSID clsid, REFIID iid, void** object);
  HRESULT can_unload_now() const { return locks_ == 0 ? S_OK : S_FALSE; }

 private:
  CDNOutlookModule() = default;
  std::atomic<LONG> locks_{0};
};
