// OutlookEventsHandler: connects the add-in to the mail client. It shares the client's MAPI session with the
// helper session (or logs on, for clients before version 10), advises the new-mail event of every store but
// IMAP ones (and StoreAdd, to watch personal folders opened later), falls back to the MAPI utilities' NewMail
// when the stores cannot be had, and hands every new mail to the filter (also when the mail's description for
// the log cannot be read). It owns the worker and the filter; once connected, it has the filter take up the mail
// the last one left pending, and tells it of every store added later (mail of that store may be pending).
//
// A store that is not watched (IMAP, or a store added later of another kind) is logged at level 3. Teardown
// stops the worker first (a running scan is cancelled), then unadvises every sink it advised, each step on its
// own so that one failure cannot leave a sink advised, then destroys the window.
//
// The mail client's user-interface thread only.
#pragma once

#include <atlbase.h>
#include <outlook.h>
#include <platform/com/object.h>
#include <redemption.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "foundation/gui/window.h"
#include "foundation/log/dispatcher.h"
#include "mailaddin/addin/background_worker_win_msg.h"
#include "mailaddin/addin/filter.h"

class OutlookAddIn;
class OutlookEventsHandler;

// The sink on one store's OnNewMail.
class CStoreEvent : public platform::com::object<CStoreEvent, IRDOStoreEvents> {
 public:
  CStoreEvent(IRDOStore* store, OutlookEventsHandler* handler) : store_(store), handler_(handler) {}
  void OnNewMail(const std::wstring& entry_id) override { on_new_mail(entry_id); }
  void on_new_mail(const std::wstring& entry_id);
  // True when advised.
  bool advise_OnNewMail_event();
  void unadvise();

 private:
  CComPtr<IRDOStore> store_;
  OutlookEventsHandler* handler_;
  DWORD cookie_ = 0;
};

class OutlookEventsHandler : public replay::gui::window {
 public:
  // Throws what it cannot recover from (no _Application, no helper objects, no MAPI, no engine).
  OutlookEventsHandler(IDispatch* application, OutlookAddIn* addin);
  ~OutlookEventsHandler() override;

  void on_new_mail(IDispatch* item);
  void on_store_add(IRDOStore* store);
  void on_mapi_utils_new_mail(IDispatch* message);
  void advise_on_Stores_events(IRDOStores* stores);
  void advise_store(IRDOStore* store);
  unsigned outlook_major_version();

  replay::log::dispatcher& log() { return log_; }
  CComPtr<_NameSpace> name_space() { return namespace_; }
  Filter& filter() { return *filter_; }
  std::size_t watched_stores() const { return store_events_.size(); }

 private:
  class stores_sink;
  class utils_sink;
  void log_session_info();
  // The entry ids of the stores, or none when they cannot all be read.
  std::optional<std::set<std::wstring>> store_ids(IRDOStores* stores);

  CComPtr<stores_sink> stores_sink_;
  CComPtr<utils_sink> utils_sink_;
  std::vector<CComPtr<CStoreEvent>> store_events_;
  OutlookAddIn* addin_;
  replay::log::dispatcher log_;
  CComPtr<_Application> application_;
  CComPtr<_NameSpace> namespace_;
  std::unique_ptr<background_worker_win_msg> worker_;
  std::unique_ptr<Filter> filter_;
  bool imap_store_seen_ = false;
  CComPtr<IRDOStores> stores_;  // the collection whose StoreAdd is advised
  DWORD stores_cookie_ = 0;
  CComPtr<IMAPIUtils> utils_;  // the object whose NewMail is advised
  DWORD utils_cookie_ = 0;
};
