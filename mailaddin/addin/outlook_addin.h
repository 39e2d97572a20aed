// OutlookAddIn: the add-in's creatable class, which the mail client connects and disconnects.
//
// Construction (FinalConstruct) sets up the add-in's process log ("Outlook.log.txt" in the user data folder's
// Logs; when that file cannot be opened the add-in runs without a file, it never fails its creation) and holds
// one lock of the module until destruction, so that the library is not unloaded under a live object.
// OnConnection builds the events handler (and, through it, the worker, the engine connection and the filter)
// and loads the language texts; a second OnConnection first takes down the handler of the first. OnDisconnection
// takes them down again. Neither ever answers a failure: failures are logged and the add-in stays loaded,
// inactive. Destruction takes the handler down before the log goes, so that its last lines still have a place
// to go.
//
// All calls come on the mail client's user-interface thread.
#pragma once

#include <msaddndr.h>
#include <platform/com/object.h>

#include <memory>

#include "foundation/log/dispatcher.h"
#include "mailaddin/addin/dnoutlook_ids.h"

class OutlookEventsHandler;
class log_configuration;

class OutlookAddIn : public platform::com::object<OutlookAddIn, IConnect, _IDTExtensibility2> {
 public:
  OutlookAddIn();
  ~OutlookAddIn() override;

  HRESULT STDMETHODCALLTYPE OnConnection(IDispatch* application, ext_ConnectMode mode, IDispatch* addin,
                                         VARIANT* custom) override;
  HRESULT STDMETHODCALLTYPE OnDisconnection(ext_DisconnectMode mode, VARIANT* custom) override;
  HRESULT STDMETHODCALLTYPE OnAddInsUpdate(VARIANT*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStartupComplete(VARIANT*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnBeginShutdown(VARIANT*) override { return S_OK; }

  bool connected() const { return handler_ != nullptr; }
  OutlookEventsHandler* handler() const { return handler_.get(); }

 private:
  void FinalConstruct();
  void FinalRelease();

  std::unique_ptr<OutlookEventsHandler> handler_;
  replay::log::dispatcher log_;
};

// The version banner the add-in writes when it is created.
inline constexpr char dnoutlook_version_banner[] = "--------------------------3.8.211.1----------------------------";
