// redemption_manager: the long-lived helper objects (MAPI utilities, the session over the client's MAPI
// session) and every operation the add-in makes on one mail through them: its message id, a copy of its
// attachments, the deletion of infected attachments, the subject prefix, and the saving and restoring of its
// recipients around a message import.
//
// Hardened against a mail that changed since it was scanned: an attachment is deleted only when the mail's
// attachment at that number still has the scanned name; otherwise the mismatch is logged and nothing is
// deleted for it. remove_infected_attachments answers the numbers it really deleted, and the tray is told of the
// deletions only after they happened, in one notice per mail; an attachment without a verdict is logged as not
// scanned, never as Ok. An empty attachment is read as such (and scanned). Recipients are stored in a form that
// can be restored (an unknown method, or the session's form without a session, falls back to the safe form);
// store_recipients answers false when they could not be stored, and then the mail must not be imported over.
//
// One per process, created on first use, never destroyed; the mail client's thread only.
#pragma once

#include <atlbase.h>
#include <outlook.h>
#include <redemption.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mailaddin/addin/score_result.h"

class redemption_manager {
 public:
  struct safe_recipient_record {
    std::wstring name;
    std::wstring address;
    std::wstring address_type;
    std::int32_t type = 1;
  };
  using address_entries = std::vector<std::pair<CComPtr<IRDOAddressEntry>, std::int32_t>>;
  using safe_recipients = std::vector<safe_recipient_record>;

  static redemption_manager& instance();

  bool rdo_logon();
  std::wstring current_profile();
  std::wstring message_id(IDispatch* item);
  // Every attachment, read or not, in the mail's order. listed is set false when the list itself could not be
  // read (whole or in part).
  std::vector<attachment_copy> get_attachments(IDispatch* item, bool& listed);
  // The numbers of the infected attachments that were deleted and saved (ascending). Throws when the mail
  // could not be had or saved (then none counts as deleted).
  std::vector<std::int32_t> remove_infected_attachments(IDispatch* item, const score_result& result);
  // Puts the prefix (or, when the client does not take it, the other one) before the subject, unless the subject
  // starts with either already. A subject that starts with `replaced` loses that prefix first.
  void prefix_subject(IDispatch* item, const std::wstring& prefix, const std::wstring& other_prefix,
                      const std::wstring& replaced = {});
  bool store_recipients(IDispatch* item, address_entries& entries, safe_recipients& records);
  bool renew_recipients(IDispatch* item, const address_entries& entries, const safe_recipients& records);
  void log_recipient(const char* label, const std::wstring& name, const std::wstring& address, std::int32_t type,
                     const std::wstring& address_type);

  // The method of HKCU "SOFTWARE\<company>\<product id>" "RecipientRenovationMethod": 1 or 2 (1 when the value
  // is missing, unreadable or neither).
  static std::int32_t recipient_renovation_method();

  // A new safe mail item for the client's item; throws "failed to initialize Redemption::ISafeMailItem, (0x%08X)".
  CComPtr<ISafeMailItem> safe_item(IDispatch* item);

  CComPtr<IMAPIUtils> mapi_utils() { return mapi_utils_; }
  CComPtr<IRDOSession> session() { return session_; }
  void set_namespace(const CComPtr<_NameSpace>& ns) { namespace_ = ns; }
  CComPtr<_NameSpace> name_space() { return namespace_; }
  void set_major_version(unsigned version) { major_version_ = version; }
  unsigned major_version() const { return major_version_; }
  // Makes the helper objects anew (a new connection of the add-in).
  void reset();
  // Lets go of every object of the mail client (the add-in's disconnection).
  void clear();

 private:
  redemption_manager();

  CComPtr<IMAPIUtils> mapi_utils_;
  CComPtr<IRDOSession> session_;
  CComPtr<_NameSpace> namespace_;
  unsigned major_version_ = 0;
};

// CoCreateInstance of a ProgID with the context 0x17; E_NOINTERFACE answers an empty pointer, every other
// failure throws _com_error, and a missing object throws _com_error (E_POINTER).
template <class T>
CComPtr<T> create_by_progid(const wchar_t* progid);
