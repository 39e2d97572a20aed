// The mail client's add-in interface: what a COM add-in implements so that the client can connect it.
//
// The client creates the add-in's class (by the ProgID of its registration), asks it for _IDTExtensibility2 and
// calls OnConnection with its application object when it loads the add-in, OnStartupComplete once it has
// started, OnBeginShutdown and OnDisconnection when it closes or the add-in is switched off. Every call comes on
// the client's user-interface thread.
#pragma once

#include <oaidl.h>

enum ext_ConnectMode {
  ext_cm_AfterStartup = 0,
  ext_cm_Startup = 1,
  ext_cm_External = 2,
  ext_cm_CommandLine = 3,
};

enum ext_DisconnectMode {
  ext_dm_HostShutdown = 0,
  ext_dm_UserClosed = 1,
};

class _IDTExtensibility2 : public IDispatch {
 public:
  static constexpr IID iid = {0x5B1D0C21, 0x3E57, 0x4A0E, {0x9A, 0x10, 0x6D, 0x4E, 0x2C, 0x11, 0x70, 0x10}};
  virtual HRESULT STDMETHODCALLTYPE OnConnection(IDispatch* Application, ext_ConnectMode ConnectMode,
                                                 IDispatch* AddInInst, VARIANT* custom) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDisconnection(ext_DisconnectMode RemoveMode, VARIANT* custom) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnAddInsUpdate(VARIANT* custom) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStartupComplete(VARIANT* custom) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnBeginShutdown(VARIANT* custom) = 0;
};
