/*
 * Implements the per-process helper manager and its operations on one mail. create_by_progid makes
 * each helper object by ProgID. reset builds the MAPI utilities and the session, and rdo_logon
 * either logs the session on or drops it, so every later call that checks session_ takes the MAPI
 * utilities' or the safe item's path instead. Each mail operation wraps the client's item in a
 * fresh safe mail item through safe_item. store_recipients fills exactly one of two lists, session
 * entries or safe records, and renew_recipients restores from whichever list is non-empty.
 */
#include "mailaddin/addin/redemption_manager.h"

#include <objbase.h>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/exception.h"
#include "foundation/log/global_log.h"
#include "foundation/registry.h"
#include "foundation/unicode/unicode.h"
#include "mailaddin/addin/tray_notice.h"

namespace {

// Every message here goes to the process-wide log, so the singleton needs no log of its own.
replay::log::dispatcher& log() { return global_log::instance(); }

// The narrow log calls take UTF-8, so wide names and addresses are converted before printing.
std::string utf8(const std::wstring& text) { return replay::unicode::to_narrow(text, CP_UTF8); }

}  // namespace

template <class T>
CComPtr<T> create_by_progid(const wchar_t* progid) {
  CLSID clsid{};
  com_check(CLSIDFromProgID(progid, &clsid));
  CComPtr<T> object;
  // Asks for T::iid directly. A class that exists but lacks the interface is reported to the
  // caller as an empty pointer instead of an exception, and each caller decides whether that is
  // fatal.
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, T::iid, reinterpret_cast<void**>(&object));
  if (hr == E_NOINTERFACE) return {};
  com_check(hr);
  if (!object) throw _com_error(E_POINTER);
  return object;
}

// The template is defined only in this file, so each type used elsewhere must be instantiated here
// or callers would fail to link.
template CComPtr<IRDOSession> create_by_progid<IRDOSession>(const wchar_t*);
template CComPtr<IMAPIUtils> create_by_progid<IMAPIUtils>(const wchar_t*);
template CComPtr<ISafeMailItem> create_by_progid<ISafeMailItem>(const wchar_t*);

redemption_manager& redemption_manager::instance() {
  // Deliberately leaked so that no destructor releases COM objects during process shutdown.
  static auto* manager = new redemption_manager;  // never destroyed
  return *manager;
}

redemption_manager::redemption_manager() = default;

// Order matters. The utilities are mandatory (empty throws), while an empty session is tolerated
// and later paths test session_ before using it.
void redemption_manager::reset() {
  mapi_utils_ = create_by_progid<IMAPIUtils>(L"DNOLTOOL.DNMAPIUtils");
  if (!mapi_utils_) throw _com_error(E_POINTER);
  session_ = create_by_progid<IRDOSession>(L"DNOLTOOL.DNRDOSession");
}

void redemption_manager::clear() {
  mapi_utils_.Release();
  session_.Release();
  namespace_.Release();
}

// Either leaves a logged-on session or none at all. Releasing it on every failure is what makes
// the later session_ checks route through the MAPI utilities.
bool redemption_manager::rdo_logon() {
  try {
    if (!session_) throw _com_error(E_POINTER);
    session_->Logon(L"", L"", false, false, 0);
    return true;
  } catch (const _com_error&) {
    log().write("[rdmn_mng] Can't establish RDOLogon - use MAPIUtils instead.", 0);
  } catch (...) {
    global_log::report_exception("[rdmn_mng] Can't establish RDOLogon - use MAPIUtils instead.", log());
  }
  session_.Release();
  return false;
}

// Prefers the session's profile and falls back to the utilities, so reset must have run first. An
// empty name is treated as failure in both paths.
std::wstring redemption_manager::current_profile() {
  if (session_) {
    const std::wstring name = session_->GetProfileName();
    if (name.empty()) throw replay::exception("failed to get current profile");
    return name;
  }
  const std::wstring name = mapi_utils_->GetCurrentProfileName();
  if (name.empty()) throw replay::exception("failed to get current profile (0x%08X)", static_cast<unsigned>(S_OK));
  return name;
}

// Builds a new wrapper per call, so each operation sees the item's current state. COM errors are
// rethrown as replay::exception carrying the HRESULT.
CComPtr<ISafeMailItem> redemption_manager::safe_item(IDispatch* item) {
  CComPtr<ISafeMailItem> safe;
  try {
    safe = create_by_progid<ISafeMailItem>(L"DNOLTOOL.DNMailItem");
    if (!safe) throw _com_error(E_NOINTERFACE);
    safe->PutItem(item);
  } catch (const _com_error& e) {
    throw replay::exception("failed to initialize Redemption::ISafeMailItem, (0x%08X)",
                            static_cast<unsigned>(e.Error()));
  }
  return safe;
}

std::wstring redemption_manager::message_id(IDispatch* item) {
  CComPtr<ISafeMailItem> safe = safe_item(item);
  // Only a non-null BSTR is copied, so a missing or non-string property yields an empty id.
  // VariantClear then frees whatever the call returned.
  VARIANT v = safe->GetFields(PR_INTERNET_MESSAGE_ID);
  std::wstring id;
  if (v.vt == VT_BSTR && v.bstrVal != nullptr) id.assign(v.bstrVal, SysStringLen(v.bstrVal));
  VariantClear(&v);
  return id;
}

// listed becomes true only when the whole loop finishes. A failure on one attachment is logged,
// leaves its copy with read false, and does not clear listed.
std::vector<attachment_copy> redemption_manager::get_attachments(IDispatch* item, bool& listed) {
  std::vector<attachment_copy> out;
  listed = false;
  try {
    CComPtr<IAttachments> attachments = safe_item(item)->GetAttachments();
    const long count = attachments->GetCount();
    // The collection is 1-based, so n runs from 1 to count inclusive.
    for (long n = 1; n <= count; ++n) {
      // Every attachment takes its place, read or not, so that position i stays attachment number i + 1.
      attachment_copy copy;
      try {
        CComPtr<IAttachment> attachment = attachments->Item(n);
        if (!attachment) throw replay::exception("Can't get attachment %d", static_cast<int>(n));
        copy.name = attachment->GetFileName();
        // By value, or an embedded message (its own attachments follow it in the list and are read themselves).
        const long type = attachment->GetType();
        if (type == 1 || type == 5) {
          // The returned array belongs to this function, so every exit path below destroys it
          // before throwing or continuing.
          SAFEARRAY* array = attachment->GetAsArray();
          LONG lower = 0, upper = 0;
          HRESULT hr = SafeArrayGetUBound(array, 1, &upper);
          if (FAILED(hr)) {
            SafeArrayDestroy(array);
            throw replay::exception(
                "Can't get attachment %d size (u_bound). Possible attachment has null length, (0x%08X)",
                static_cast<int>(n), static_cast<unsigned>(hr));
          }
          hr = SafeArrayGetLBound(array, 1, &lower);
          if (FAILED(hr)) {
            SafeArrayDestroy(array);
            throw replay::exception(
                "Can't get attachment %d size (l_bound). Possible attachment has null length, (0x%08X)",
                static_cast<int>(n), static_cast<unsigned>(hr));
          }
          // With lower 0 and upper 9 the size is 10 bytes. With lower 0 and upper -1 it is 0,
          // which skips the copy but still marks the attachment read.
          const LONG size = upper - lower + 1;
          // An empty attachment is read (and scanned) like any other.
          if (size < 0) {
            SafeArrayDestroy(array);
            throw replay::exception("Attachment %d size incorrect (%d).", static_cast<int>(n), static_cast<int>(size));
          }
          if (size > 0) {
            void* data = nullptr;
            SafeArrayAccessData(array, &data);
            copy.bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
            SafeArrayUnaccessData(array);
          }
          SafeArrayDestroy(array);
          copy.read = true;
        }
      } catch (const replay::exception& e) {
        log().write(e.what(), 3);
      } catch (const _com_error& e) {
        log().print(3, "Can't read attachment %d (0x%08X)", static_cast<int>(n), static_cast<unsigned>(e.Error()));
      }
      out.push_back(std::move(copy));
    }
    listed = true;
  } catch (...) {
    global_log::report_exception("[rdmn_mng] Failed to get attachments.", log());
  }
  return out;
}

// Walks from the highest attachment number down, so deleting one cannot shift the number of any
// attachment still to be visited. infected_numbers must be ascending and must run parallel to
// infections and infected_names.
std::vector<std::int32_t> redemption_manager::remove_infected_attachments(IDispatch* item, const score_result& result) {
  log().write("[rdmn_mng] Removing infected attachments.", 0);
  CComPtr<ISafeMailItem> safe = safe_item(item);
  CComPtr<IAttachments> attachments = safe->GetAttachments();
  const auto total = static_cast<std::int32_t>(result.attachment_names.size());
  std::vector<std::int32_t> removed;
  std::vector<std::size_t> removed_at;                // index of each removed number in the result's infected lists
  std::size_t next = result.infected_numbers.size();  // walks the infected numbers from the last down
  for (std::int32_t n = total; n >= 1; --n) {
    // Matches from the back of infected_numbers. For total 4 and infected {2,4}: n=4 consumes
    // index 1, n=3 is skipped, n=2 consumes index 0, and n=1 finds next at 0.
    const bool infected = next > 0 && result.infected_numbers[next - 1] == n;
    const std::wstring& name = result.attachment_names[static_cast<std::size_t>(n - 1)];
    if (!infected) {
      if (result.status(n) == attachment_status::clean)
        log().print_w(0, L"[rdmn_mng] Attachment %d \"%s\" is Ok.", n, name.c_str());
      else
        log().print_w(3, L"[rdmn_mng] Attachment %d \"%s\" was not scanned.", n, name.c_str());
      continue;
    }
    --next;
    const std::wstring& infection = result.infections[next];
    try {
      const long count = attachments->GetCount();
      // An attachment count lower than the scan's means the mail lost attachments since the scan,
      // so this number cannot be addressed.
      if (n > count) {
        log().print_w(3,
                      L"[rdmn_mng] Can't remove attachment \"%s\", infected by \"%s\", because it's number (%d) is out "
                      L"of email summary attachments count (%d)",
                      name.c_str(), infection.c_str(), n, static_cast<int>(count));
        continue;
      }
      CComPtr<IAttachment> attachment = attachments->Item(n);
      if (!attachment || attachment->GetFileName() != name) {
        // The mail changed since the scan: deleting by number would hit another attachment.
        log().print_w(3, L"[rdmn_mng] Attachment %d is no longer \"%s\": not deleted.", n, name.c_str());
        continue;
      }
      log().print_w(0, L"[rdmn_mng] Attachment %d \"%s\" is infected by \"%s\" and will be deleted.", n, name.c_str(),
                    infection.c_str());
      attachment->Delete();
      log().print_w(0, L"[rdmn_mng] Attachment %d \"%s\" successfully deleted.", n, name.c_str());
      // Inserting at the front while n decreases keeps removed ascending. removed_at stays aligned
      // with it, holding each number's index into the infected lists.
      removed.insert(removed.begin(), n);
      removed_at.insert(removed_at.begin(), next);
    } catch (...) {
      global_log::report_exception_w(L"[rdmn_mng] Failed to delete infected attachment.", log());
    }
    // Only reachable after the deletion succeeded or threw, because the out-of-range and mismatch
    // cases continue past it. A front different from n therefore means the delete threw.
    if (removed.empty() || removed.front() != n)
      log().print_w(3, L"[rdmn_mng] Attachment %d \"%s\" is infected by \"%s\" and stays in the mail.", n, name.c_str(),
                    infection.c_str());
  }
  CComPtr<_MailItem> mail;
  com_check(item->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&mail)));
  // Deletions take effect only on Save. If Save throws, the whole call throws and no tray notice
  // is sent.
  mail->Save();
  // Only now are the deletions done: one notice names them all, in the mail's order (one tray process per mail).
  if (!removed.empty()) {
    std::vector<tray::MsgAttachDeleted::entry> deleted;
    for (std::size_t at : removed_at) deleted.push_back({result.infected_names[at], result.infections[at]});
    tray::exec(tray::MsgAttachDeleted(std::move(deleted)));
  }
  // Compares counts only. Each infected number either lands in removed or was logged above as
  // kept.
  if (removed.size() == result.infected_numbers.size())
    log().write("[rdmn_mng] Infected attachments successfully removed.", 0);
  else
    log().print(3, "[rdmn_mng] %d of %d infected attachments removed.", static_cast<int>(removed.size()),
                static_cast<int>(result.infected_numbers.size()));
  return removed;
}

void redemption_manager::prefix_subject(IDispatch* item, const std::wstring& prefix, const std::wstring& other,
                                        const std::wstring& replaced) {
  CComPtr<_MailItem> mail;
  com_check(item->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&mail)));
  std::wstring subject = mail->GetSubject();
  // rfind with position 0 is a starts-with test. With replaced "[A]", the subject "[A] hi" becomes
  // "hi" before the checks below.
  if (!replaced.empty() && subject.rfind(replaced + L" ", 0) == 0) subject.erase(0, replaced.size() + 1);
  // A mail marked before (a second pass over it) is not marked again.
  for (const std::wstring* p : {&prefix, &other})
    if (!p->empty() && subject.rfind(*p + L" ", 0) == 0) return;
  // An empty prefix falls back to the other prefix. For prefix "[X]" and subject "hi", the wanted
  // subject is "[X] hi".
  const std::wstring wanted = (prefix.empty() ? other : prefix) + L" " + subject;
  mail->PutSubject(wanted);
  // The client may store a different subject than the one put. Reading it back detects that, and
  // the other prefix is used instead.
  if (mail->GetSubject() != wanted) mail->PutSubject(other + L" " + subject);
  mail->Save();
}

std::int32_t redemption_manager::recipient_renovation_method() {
  try {
    // The key is HKCU; opening it or reading the value may throw, which the catch turns into
    // method 1.
    const std::wstring path =
        L"SOFTWARE\\" + config::company_name() + L"\\" + config::suite(config::suite_cfg_path()).product_id();
    replay::registry2::key key(HKEY_CURRENT_USER, path, false);
    // A missing value reads as 0, which the next line maps to method 1.
    const DWORD method = key.get_dword_or_default(L"RecipientRenovationMethod", 0, false);
    // A value other than the two known methods would store nothing and then lose every recipient on import.
    return method == 2 ? 2 : 1;
  } catch (...) {
    return 1;
  }
}

void redemption_manager::log_recipient(const char* label, const std::wstring& name, const std::wstring& address,
                                       std::int32_t type, const std::wstring& address_type) {
  log().print(0, "[rdmn_mng] %s: %s, address: %s, type: %d, addressType: %s", label, utf8(name).c_str(),
              utf8(address).c_str(), type, utf8(address_type).c_str());
}

// Clears both outputs first, so a caller never restores stale data. Method 1 with a session fills
// entries only. Every other case fills records only. A false answer leaves both empty.
bool redemption_manager::store_recipients(IDispatch* item, address_entries& entries, safe_recipients& records) {
  entries.clear();
  records.clear();
  const std::int32_t method = recipient_renovation_method();
  if (method == 1 && session_) {
    try {
      log().write("[rdmn_mng] store RDOAddressEntries", 0);
      CComPtr<IRDOMail> mail = session_->GetRDOObjectFromOutlookObject(item);
      CComPtr<IRDORecipients> recipients = mail ? mail->GetRecipients() : CComPtr<IRDORecipients>();
      if (!recipients) {
        log().write("[rdmn_mng] failed to obtain Redemption RDORecipients interface", 3);
        throw replay::exception("no recipients");
      }
      const long count = recipients->GetCount();
      log().print(0, "[rdmn_mng] addresses count: %d", static_cast<int>(count));
      for (long i = 1; i <= count; ++i) {
        CComPtr<IRDORecipient> r = recipients->Item(i);
        // Keeps the address entry object itself together with the recipient type, so renew can
        // re-add the same entry rather than a text address.
        entries.emplace_back(r->GetAddressEntry(), static_cast<std::int32_t>(r->GetType()));
        log_recipient("recipient stored", r->GetName(), r->GetAddress(), static_cast<std::int32_t>(r->GetType()),
                      r->GetAddressType());
      }
      return true;
    } catch (...) {
      global_log::report_exception("[rdmn_mng] Can't store RDOAddresses, try store RecipList", log());
      // Discards a partial list so the safe form starts from nothing and only one list ends up
      // filled.
      entries.clear();
    }
  }
  // The safe form: method 2, or method 1 when the session's form failed or there is no session.
  try {
    log().write("[rdmn_mng] store SafeRecipients", 0);
    CComPtr<ISafeRecipients> recipients = safe_item(item)->GetRecipients();
    if (!recipients) {
      log().write("[rdmn_mng] failed to obtain Outlook Recipients interface", 3);
      return false;
    }
    const long count = recipients->GetCount();
    log().print(0, "[rdmn_mng] addresses count: %d", static_cast<int>(count));
    for (long i = 1; i <= count; ++i) {
      CComPtr<ISafeRecipient> r = recipients->Item(i);
      CComPtr<ISafeAddressEntry> entry = r->GetAddressEntry();
      // A distribution list aborts the whole safe store, and the catch below turns it into false
      // with no records.
      if (entry && entry->GetType() == L"MAPIPDL") throw replay::exception("Can't support distribution list in OL2000");
      records.push_back({r->GetName(), r->GetAddress(), r->GetAddressType(), static_cast<std::int32_t>(r->GetType())});
    }
    return true;
  } catch (...) {
    global_log::report_exception("[rdmn_mng] Can't store RecipList - skip footer", log());
    records.clear();
    return false;
  }
}

// Session entries take precedence when a session exists. Otherwise records are used. With nothing
// to restore the answer is true and the mail is left untouched.
bool redemption_manager::renew_recipients(IDispatch* item, const address_entries& entries,
                                          const safe_recipients& records) {
  if (!entries.empty() && session_) {
    try {
      log().write("[rdmn_mng] renew RDOAddressEntries", 0);
      CComPtr<IRDOMail> mail = session_->GetRDOObjectFromOutlookObject(item);
      CComPtr<IRDORecipients> recipients = mail ? mail->GetRecipients() : CComPtr<IRDORecipients>();
      if (!recipients) {
        log().write("[rdmn_mng] failed to obtain Redemption RDORecipients interface", 3);
        throw replay::exception("no recipients");
      }
      log().write("[rdmn_mng] remove recipients", 0);
      // Removes from the last index down, so each Remove leaves the lower indices valid. Removing
      // 1 upward would skip every other recipient.
      for (long i = recipients->GetCount(); i >= 1; --i) recipients->Remove(i);
      log().print(0, "[rdmn_mng] addresses count: %d", static_cast<int>(entries.size()));
      int k = 0;
      for (const auto& [entry, type] : entries) {
        log().print(0, "[rdmn_mng] adding recipient %d", ++k);
        log_recipient("adding recipient", entry->GetName(), entry->GetAddress(), type, entry->GetType());
        log().write("[rdmn_mng] cast to variant", 0);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_DISPATCH;
        v.pdispVal = entry.get();
        log().write("[rdmn_mng] adding to recipients", 0);
        // The entry object is passed as a dispatch variant, so the client adds that exact address
        // entry. Type and resolution are then applied to the new recipient.
        CComPtr<IRDORecipient> added = recipients->Add(v);
        log().write("[rdmn_mng] setup type", 0);
        added->PutType(type);
        log().write("[rdmn_mng] resolving", 0);
        added->Resolve();
        log_recipient("recipient successfully added", added->GetName(), added->GetAddress(), type,
                      added->GetAddressType());
      }
      // Without this Save the removals and additions stay unsaved on the session's object.
      mail->Save();
      log().write("[rdmn_mng] RDOAddressEntries was successfully renovated.", 0);
      return true;
    } catch (...) {
      global_log::report_exception("[rdmn_mng] Can't renew RDOAddresses", log());
      return false;
    }
  }
  if (!records.empty()) {
    try {
      log().write("[rdmn_mng] renew SafeRecipients", 0);
      CComPtr<ISafeRecipients> recipients = safe_item(item)->GetRecipients();
      for (long i = recipients->GetCount(); i >= 1; --i) recipients->Remove(i);
      for (const auto& r : records) {
        // Rebuilds each recipient from its saved name, address, address type and type. Because
        // removal came first, the final list is exactly the stored one.
        CComPtr<ISafeRecipient> added = recipients->AddEx(r.name, r.address, r.address_type, r.type);
        log().print(0, "[rdmn_mng] add recipient: %s, address: %s, AddressType: %s, type: %d",
                    utf8(added->GetName()).c_str(), utf8(added->GetAddress()).c_str(),
                    utf8(added->GetAddressType()).c_str(), static_cast<int>(added->GetType()));
        added->Resolve();
      }
      log().write("[rdmn_mng] SafeRecipients was successfully renovated.", 0);
      return true;
    } catch (...) {
      global_log::report_exception("[rdmn_mng] Can't renew SafeRecipients", log());
      return false;
    }
  }
  // Neither list held anything, so there was nothing to restore and nothing was changed.
  return true;
}
