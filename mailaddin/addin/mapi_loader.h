// Loading Extended MAPI from the mail client's own MAPI library, and keeping it initialised while the filter
// lives.
//
// The library is found through the stub library's component path (mapistub.dll, else mapi32.dll, both from the
// system folder, with the client's MSI values of HKEY_LOCAL_MACHINE\SOFTWARE\Clients\Mail\Microsoft Outlook,
// which are only read), then the client's "DLLPathEx", then the system folder's mapi32.dll. A bare library name
// is never loaded: the search order would let a file in the current or program folder stand in for MAPI.
//
// The loaded library and its entry points form one process-wide table, shared by every mapi_session: the first
// session loads it, the last one frees it, and each session calls MAPIInitialize and, when that succeeded,
// MAPIUninitialize itself. Mail client's thread only.
#pragma once

#include <windows.h>

#include <string>

class mapi_loader {
 public:
  // Loads the library (when no session holds it yet) and resolves its ten entry points; true when all were found.
  static bool load();
  static std::wstring msi_mapi_path();
  static std::wstring dll_path_ex();
};

class mapi_session {
 public:
  // Throws replay::exception "mapi32.dll loading failed" when the library or an entry point is missing.
  mapi_session();
  ~mapi_session();
  mapi_session(const mapi_session&) = delete;
  mapi_session& operator=(const mapi_session&) = delete;

  HRESULT initialise_result() const { return initialise_result_; }

 private:
  HRESULT initialise_result_ = E_FAIL;
};
