/*
 * Receives the mail client's new-mail notifications and hands each new mail item to the filter.
 * The constructor binds to the client's application and MAPI namespace, prepares the helper
 * session, then watches each store's new-mail event through a CStoreEvent sink and the store
 * list's StoreAdd event; when the store list cannot be had it falls back to the MAPI utilities'
 * NewMail event. Every path ends in on_new_mail, which resolves the client's item by entry id and
 * queues it with the filter. Sinks keep a raw handler pointer that the destructor clears before
 * unadvising, and teardown runs step by step, each step guarded.
 */
#include "mailaddin/addin/outlook_events_handler.h"

#include <cwctype>
#include <functional>
#include <optional>
#include <set>

#include "foundation/exception.h"
#include "foundation/gui/window_class.h"
#include "foundation/log/global_log.h"
#include "foundation/log/proxy.h"
#include "foundation/unicode/unicode.h"
#include "mailaddin/addin/redemption_manager.h"

namespace {

// Held by a static pointer and never deleted, so the class outlives every handler built in the
// process.
const replay::gui::window_class& handler_class() {
  static auto* cls = new replay::gui::window_class(L"Outlook_OutlookEventsHandler_Addin");  // once per process
  return *cls;
}

const char* store_kind_name(long kind) {
  static const char* names[] = {
      "skUnknown",       "skPstAnsi", "skPstUnicode", "skPrimaryExchangeMailbox", "skDelegateExchangeMailbox",
      "skPublicFolders", "skBCM"};
  // Any value outside the table falls back, for example 9 gives "skUnknown" instead of reading
  // past the array.
  return kind >= 0 && kind <= 6 ? names[kind] : "skUnknown";
}

const char* account_type_name(long type) {
  static const char* names[] = {"atPOP3", "atIMAP", "atHTTP", "atExchange", "atMAPI", "atLDAP", "atOther"};
  return type >= 0 && type <= 6 ? names[type] : "atOther";
}

std::string utf8(const std::wstring& text) { return replay::unicode::to_narrow(text, CP_UTF8); }

}  // namespace

// Forwards StoreAdd to the handler until detach; the COM object can outlive the handler through
// the event source's reference, so a detached sink drops late events.
class OutlookEventsHandler::stores_sink : public platform::com::object<stores_sink, IRDOStoresEvents> {
 public:
  explicit stores_sink(OutlookEventsHandler* h) : handler_(h) {}
  void StoreAdd(IRDOStore* store) override {
    if (handler_ != nullptr) handler_->on_store_add(store);
  }
  void detach() { handler_ = nullptr; }

 private:
  OutlookEventsHandler* handler_;
};

class OutlookEventsHandler::utils_sink : public platform::com::object<utils_sink, IMAPIUtilsEvents> {
 public:
  explicit utils_sink(OutlookEventsHandler* h) : handler_(h) {}
  void NewMail(IDispatch* message) override {
    if (handler_ != nullptr) handler_->on_mapi_utils_new_mail(message);
  }
  void detach() { handler_ = nullptr; }

 private:
  OutlookEventsHandler* handler_;
};

// Fetches the helper's message by entry id and needs its mail interface; a message without it is
// logged and skipped, other failures are caught and logged, so nothing escapes into the event
// source.
void CStoreEvent::on_new_mail(const std::wstring& entry_id) {
  if (handler_ == nullptr) return;
  try {
    CComPtr<IDispatch> message = store_->GetMessageFromID(entry_id);
    CComPtr<IRDOMail> mail;
    const HRESULT hr = message ? message.QueryInterface(&mail) : E_NOINTERFACE;
    // E_NOINTERFACE means the item is not a mail and falls to the null check below; any other
    // failure throws.
    if (hr != E_NOINTERFACE) com_check(hr);
    if (!mail) {
      handler_->log().write("failed to obtain Redemption RDOMail interface", 0);
      return;
    }
    // The client's own item is looked up by the same entry id, since the filter works on client
    // items.
    handler_->on_new_mail(handler_->name_space()->GetItemFromID(mail->GetEntryID()).get());
  } catch (...) {
    global_log::report_exception("new mail processing failed", handler_->log());
  }
}

bool CStoreEvent::advise_OnNewMail_event() {
  try {
    cookie_ = platform::com::advise<IRDOStoreEvents>(store_.get(), unknown());
    return true;
  } catch (const _com_error&) {
    return false;
  }
}

void CStoreEvent::unadvise() {
  if (cookie_ != 0) {
    // The cookie is zeroed before unadvising, so a second call, or one after a throwing unadvise,
    // does not unadvise again.
    const DWORD cookie = std::exchange(cookie_, 0);
    platform::com::unadvise<IRDOStoreEvents>(store_.get(), cookie);
  }
  // Cleared even when no advise took place, so a later event on this sink does nothing.
  handler_ = nullptr;
}

OutlookEventsHandler::OutlookEventsHandler(IDispatch* application, OutlookAddIn* addin)
    : stores_sink_(platform::com::make<stores_sink>(this)),
      utils_sink_(platform::com::make<utils_sink>(this)),
      addin_(addin) {
  log_.add_listener(new replay::log::proxy(global_log::instance(), ""));
  worker_ = std::make_unique<background_worker_win_msg>();
  // The worker and filter exist before the application is checked below.
  filter_ = std::make_unique<Filter>(*worker_, log_, true);

  if (application == nullptr) throw _com_error(E_POINTER);
  const HRESULT hr = application->QueryInterface(_Application::iid, reinterpret_cast<void**>(&application_));
  // E_NOINTERFACE is left to the null check, which throws it; any other failed result is thrown by
  // com_check.
  if (hr != E_NOINTERFACE) com_check(hr);
  if (!application_) throw _com_error(E_NOINTERFACE);
  namespace_ = application_->GetNamespace(L"MAPI");

  auto& manager = redemption_manager::instance();
  manager.reset();  // fresh helper objects for this connection
  manager.set_namespace(namespace_);
  manager.set_major_version(outlook_major_version());
  // Below major version 10 the helper logs on by itself; otherwise its session is given the
  // client's MAPI object and shares the client's session.
  if (manager.major_version() < 10) {
    manager.rdo_logon();
  } else if (CComPtr<IRDOSession> session = manager.session()) {
    session->PutMAPIOBJECT(application_->GetSession()->GetMAPIOBJECT().get());
  }
  log_session_info();

  create_top_level(handler_class());

  // Stays empty when anything before store_ids throws; resume_pending then gets no set of open
  // stores.
  std::optional<std::set<std::wstring>> open_stores;  // unknown without the stores
  try {
    CComPtr<IRDOSession> session = manager.session();
    CComPtr<IRDOStores> stores = session ? session->GetStores() : CComPtr<IRDOStores>();
    if (!stores) throw replay::exception("can't get RDOStores");
    open_stores = store_ids(stores.get());
    log_.write("Advising on Stores events", 0);
    advise_on_Stores_events(stores.get());
  } catch (...) {
    log_.write("Advising on IMAPIUtilsEvents newMail event", 0);
    utils_ = manager.mapi_utils();
    utils_cookie_ = platform::com::advise<IMAPIUtilsEvents>(utils_.get(), utils_sink_->unknown());
  }
  // Registered only after the event sources are set up, and unregistered first in the destructor.
  worker_->register_window(hwnd());
  log_.write("OutlookEventsHandler object created", 0);
  // Mail left without a verdict at the last close: the client raises no new-mail event for it again.
  try {
    filter_->resume_pending(namespace_.get(), std::move(open_stores));
  } catch (...) {
    global_log::report_exception("pending mail not taken up", log_);
  }
}

OutlookEventsHandler::~OutlookEventsHandler() {
  // Each teardown step runs on its own, so a throwing step is logged and the later steps still
  // run.
  auto guarded = [this](const std::function<void()>& step) {
    try {
      step();
    } catch (...) {
      global_log::report_exception("OutlookEventsHandler::~OutlookEventsHandler", log_);
    }
  };
  guarded([&] {
    if (worker_) worker_->unregister_window(hwnd());
  });
  guarded([&] {
    // Stopped before the event sources are unadvised and before the filter goes, so no scan runs
    // while they are taken down.
    if (worker_) worker_->stop();  // a running scan is cancelled through the worker's stop event
  });
  guarded([&] {
    // Detached before unadvising, so an event that arrives meanwhile no longer reaches this
    // handler.
    utils_sink_->detach();
    if (utils_ && utils_cookie_ != 0) {
      const DWORD cookie = std::exchange(utils_cookie_, 0);
      platform::com::unadvise<IMAPIUtilsEvents>(utils_.get(), cookie);
    }
  });
  guarded([&] {
    if (CComPtr<IMAPIUtils> utils = redemption_manager::instance().mapi_utils()) utils->Cleanup();
  });
  guarded([&] {
    stores_sink_->detach();
    if (stores_ && stores_cookie_ != 0) {
      const DWORD cookie = std::exchange(stores_cookie_, 0);
      platform::com::unadvise<IRDOStoresEvents>(stores_.get(), cookie);
    }
  });
  // Each store sink is unadvised in its own guarded step, so one failing store does not keep the
  // others advised.
  for (auto& sink : store_events_) guarded([&] { sink->unadvise(); });
  guarded([&] { destroy(); });
  // The filter goes after the window is destroyed and the worker stopped, and the helper objects
  // are cleared last.
  guarded([&] { filter_.reset(); });
  guarded([&] { redemption_manager::instance().clear(); });
}

// Reads the leading digits of the version text: "16.0.4266" gives 16; a text that starts with a
// non-digit gives 0.
unsigned OutlookEventsHandler::outlook_major_version() {
  const std::wstring version = application_->GetVersion();
  unsigned major = 0;
  for (wchar_t c : version) {
    if (!std::iswdigit(c)) break;
    major = major * 10 + static_cast<unsigned>(c - L'0');
  }
  return major;
}

void OutlookEventsHandler::log_session_info() {
  try {
    log_.print(0, "outlook version: %s", utf8(application_->GetVersion()).c_str());
    const std::wstring profile = redemption_manager::instance().current_profile();
    log_.write("current profile: " + replay::unicode::to_narrow(profile, CP_ACP), 0);
  } catch (...) {
    global_log::report_exception("failed to log session info", log_);
  }
}

// One unreadable store makes the whole set unknown (nullopt) rather than a partial list that would
// look complete.
std::optional<std::set<std::wstring>> OutlookEventsHandler::store_ids(IRDOStores* stores) {
  try {
    std::set<std::wstring> ids;
    const long count = stores->GetCount();
    // The store list is indexed from 1 to its count.
    for (long i = 1; i <= count; ++i) ids.insert(stores->Item(i)->GetEntryID());
    return ids;
  } catch (...) {
    global_log::report_exception("open stores not known", log_);
    return std::nullopt;
  }
}

void OutlookEventsHandler::advise_on_Stores_events(IRDOStores* stores) {
  try {
    const long count = stores->GetCount();
    for (long i = 1; i <= count; ++i) {
      // A store that cannot be read is logged by its index and the loop goes on with the next.
      try {
        CComPtr<IRDOStore> store = stores->Item(i);
        log_.print(0, "Advising on OnNewMail event for Store: \"(%s)\"", utf8(store->GetName()).c_str());
        advise_store(store.get());
      } catch (...) {
        global_log::report_exception(
            replay::format("Can't access to Store: \"(%d)\" to advise on OnNewMail event", static_cast<int>(i)), log_);
      }
    }
    // imap_store_seen_ is set by advise_store in the loop above, so this check must follow it: at
    // major version 11 with an IMAP store present, StoreAdd is not watched.
    if (!(outlook_major_version() == 11 && imap_store_seen_)) {
      log_.write("Advising on StoreAdd event", 0);
      stores_ = stores;
      stores_cookie_ = platform::com::advise<IRDOStoresEvents>(stores, stores_sink_->unknown());
    }
  } catch (...) {
    global_log::report_exception("OutlookEventsHandler::advise_on_Stores_events", log_);
  }
}

void OutlookEventsHandler::advise_store(IRDOStore* store) {
  CComPtr<IRDOAccount> account = store->GetStoreAccount();
  // Index 6 in the account table, "atOther", used when the store has no account.
  long account_type = 6;
  if (account) {
    account_type = account->GetAccountType();
    // Index 1 in the account table, "atIMAP": such stores get no sink and their mail is not
    // scanned.
    if (account_type == 1) {
      log_.write("Store belong to IMAP account, skipped.", 0);
      log_.print(3, "Mail of the store \"%s\" is not scanned (IMAP account).", utf8(store->GetName()).c_str());
      imap_store_seen_ = true;
      return;
    }
  } else {
    log_.write("Store has no account.", 0);
  }
  log_.print(0, "Store kind: %s, account type: %s", store_kind_name(store->GetStoreKind()),
             account_type_name(account_type));
  CComPtr<CStoreEvent> sink = platform::com::make<CStoreEvent>(store, this);
  // Kept even when advising fails; the destructor's unadvise then only detaches it, since its
  // cookie is zero.
  store_events_.push_back(sink);
  if (!sink->advise_OnNewMail_event())
    log_.write("CStoreEvent::advise_OnNewMail_event() ERROR: OnNewMailEvents::DispEventAdvise", 3);
}

void OutlookEventsHandler::on_store_add(IRDOStore* store) {
  // Mail left pending in this store at the last close is taken up now, whether or not its new mail is watched.
  try {
    // Done first and for every added store, whatever its kind, in its own try so a failure here
    // does not stop the advising below.
    filter_->store_opened(store->GetEntryID());
  } catch (...) {
    global_log::report_exception("pending mail not taken up", log_);
  }
  try {
    const long kind = store->GetStoreKind();
    // Only kinds 0 to 2 of the kind table (unknown and the two personal-folder kinds) get a
    // new-mail sink; other kinds are only logged.
    if (kind >= 0 && kind <= 2)
      advise_store(store);
    else
      log_.print(3, "Mail of the added store \"%s\" (%s) is not scanned.", utf8(store->GetName()).c_str(),
                 store_kind_name(kind));
  } catch (...) {
    global_log::report_exception("new mail processing failed", log_);
  }
}

void OutlookEventsHandler::on_mapi_utils_new_mail(IDispatch* message) {
  try {
    if (message == nullptr) {
      log_.write("failed to obtain Redemption mail item interface", 0);
      return;
    }
    // The utilities hand the client's own item, without the helper's mail interface. Its entry id is read
    // from the helper's mail when there is one, else (no session: this is the path without one) from the
    // client's item itself.
    std::wstring entry_id;
    CComPtr<IRDOMail> mail;
    // A failed query can still leave an interface pointer; it is released so the fallbacks below
    // decide.
    if (FAILED(message->QueryInterface(IRDOMail::iid, reinterpret_cast<void**>(&mail)))) mail.Release();
    if (!mail) {
      if (CComPtr<IRDOSession> session = redemption_manager::instance().session()) {
        try {
          // Converts the client's item to the helper's mail when a helper session exists.
          mail = session->GetRDOObjectFromOutlookObject(message);
        } catch (const _com_error&) {
          mail.Release();  // not logged on: the client's item answers below
        }
      }
    }
    if (mail) {
      entry_id = mail->GetEntryID();
    } else {
      CComPtr<_MailItem> item;
      if (FAILED(message->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&item))) || !item) {
        log_.write("failed to obtain Redemption mail item interface", 0);
        return;
      }
      // Without the helper's mail the entry id comes from the client's mail item; an item that is
      // not one is logged and skipped.
      entry_id = item->GetEntryID();
    }
    // Every source ends here: the item is looked up again through the namespace by entry id and
    // passed on.
    on_new_mail(namespace_->GetItemFromID(entry_id).get());
  } catch (...) {
    global_log::report_exception("new mail processing failed", log_);
  }
}

void OutlookEventsHandler::on_new_mail(IDispatch* item) {
  if (item == nullptr) {
    log_.write("failed to obtain Outlook mail item interface", 0);
    return;
  }
  CComPtr<_MailItem> mail;
  // Not a mail item: the throw is caught and logged by whichever event path called in.
  if (FAILED(item->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&mail))) || !mail)
    throw _com_error(E_POINTER);
  std::wstring folder_name;
  CComPtr<MAPIFolder> folder;
  // The folder name is only for the log line; a parent that is not a folder leaves it empty.
  if (CComPtr<IDispatch> parent = mail->GetParent(); parent && SUCCEEDED(parent.QueryInterface(&folder)))
    folder_name = folder->GetName();
  // What the log line needs must not keep the mail from the filter, which marks a mail it cannot read.
  try {
    const std::wstring id = redemption_manager::instance().message_id(item);
    log_.print(0, "New email %s, subject: \"%s\" in folder %s", utf8(id).c_str(), utf8(mail->GetSubject()).c_str(),
               utf8(folder_name).c_str());
  } catch (...) {
    global_log::report_exception("new mail not described", log_);
  }
  // Queued with the filter; the scan and any marking of the mail happen there, not on this
  // thread's call.
  filter_->add({CComPtr<IDispatch>(item)});
}
