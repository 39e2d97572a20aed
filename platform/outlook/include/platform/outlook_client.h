// The mail client's own objects: the application with its MAPI namespace, message stores kept as Maildirs, and
// the helper objects (DNOLTOOL.*) that reach the same messages. The mail-client program builds these; tests
// build them in-process.
//
// A store is a Maildir (cur, new, tmp): a file that appears in new/ is new mail. check_new_mail moves each such
// file to cur/ (adding the ":2," info), then raises the store's OnNewMail (entry id: the file's unique name,
// without the info) and the MAPI utilities' NewMail. An item changed through the object model is written back
// only by Save and only when something changed, atomically: the whole new text goes to tmp/ (flushed), then is
// renamed over the message in cur/, so a crash leaves either the old or the new message. A message that cannot
// be read is left where it is.
//
// A message whose root type is text/calendar is a meeting request: it is an item without _MailItem.
//
// Threads: everything on the thread that made the application (the client's user-interface thread).
#pragma once

#include <atlbase.h>
#include <outlook.h>
#include <platform/com/object.h>
#include <redemption.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::outlook {

using platform::com::connection_point;

class mail_store;

struct store_options {
  std::wstring name = L"Personal Folders";
  std::wstring maildir;   // Windows path of the Maildir
  long kind = 2;          // skPstUnicode
  long account_type = 0;  // atPOP3; -1: the store has no account
};

// ProgIDs and class ids of the helper objects.
inline constexpr wchar_t progid_session[] = L"DNOLTOOL.DNRDOSession";
inline constexpr wchar_t progid_mapi_utils[] = L"DNOLTOOL.DNMAPIUtils";
inline constexpr wchar_t progid_safe_mail_item[] = L"DNOLTOOL.DNMailItem";
extern const CLSID clsid_session;
extern const CLSID clsid_mapi_utils;
extern const CLSID clsid_safe_mail_item;

class application : public platform::com::object<application, _Application, _NameSpace, IConnectionPointContainer> {
 public:
  explicit application(std::wstring version = L"12.0.6606.1000", std::wstring profile = L"Outlook");
  ~application() override;

  // _Application
  std::wstring GetVersion() override { return version_; }
  CComPtr<_NameSpace> GetNamespace(const std::wstring& type) override;
  CComPtr<_NameSpace> GetSession() override { return this; }
  // _NameSpace
  CComPtr<IDispatch> GetItemFromID(const std::wstring& entry_id, const std::wstring& store_id = {}) override;
  CComPtr<IUnknown> GetMAPIOBJECT() override;
  // The MAPI utilities' NewMail point.
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  // The client's side.
  CComPtr<mail_store> add_store(const store_options& options);  // raises StoreAdd
  const std::vector<CComPtr<mail_store>>& stores() const { return stores_; }
  int check_new_mail();  // messages delivered
  const std::wstring& profile() const { return profile_; }
  std::size_t new_mail_sinks();  // advised NewMail sinks of the MAPI utilities, for tests
  // The next `count` additions of a recipient (RDORecipients.Add, SafeRecipients.AddEx) fail, for tests.
  static void fail_recipient_adds(int count);
  // The next `count` reads of an item's attachments (SafeMailItem.Attachments) fail, for tests.
  static void fail_attachment_lists(int count);
  // The next `count` reads of a mail item's entry id (_MailItem.EntryID) fail, for tests.
  static void fail_entry_ids(int count);
  // The next `count` saves of an item that has changes to write (_MailItem.Save, RDOMail.Save) are refused
  // (MAPI_E_CALL_FAILED, the stored message unchanged and the item's changes still unsaved), for tests.
  static void fail_saves(int count);
  // The next `count` look-ups of an item (GetItemFromID) fail with MAPI_E_CALL_FAILED, whether the item is there
  // or not, for tests.
  static void fail_item_lookups(int count);
  // A subject holding the text is silently not taken (as a client may keep its own), for tests; empty: all are.
  static void refuse_subjects_with(const std::wstring& text);

  // Registers the helper classes as this process's class objects, for this application (one at a time).
  void register_helper_classes();
  void revoke_helper_classes();
  // Writes the helper ProgIDs' CLSID keys under HKEY_CLASSES_ROOT (what an installation does).
  static void register_helper_progids();

  CComPtr<connection_point<IRDOStoresEvents>> stores_point() { return stores_point_; }
  CComPtr<connection_point<IMAPIUtilsEvents>> utils_point() { return utils_point_; }

 private:
  std::wstring version_;
  std::wstring profile_;
  std::vector<CComPtr<mail_store>> stores_;
  CComPtr<connection_point<IRDOStoresEvents>> stores_point_;
  CComPtr<connection_point<IMAPIUtilsEvents>> utils_point_;
  std::vector<DWORD> class_cookies_;
};

// The application whose helper classes are registered, or null.
application* current_application();

class mail_store : public platform::com::object<mail_store, IRDOStore, IConnectionPointContainer> {
 public:
  mail_store(application& owner, store_options options);

  std::wstring GetName() override { return options_.name; }
  long GetStoreKind() override { return options_.kind; }
  CComPtr<IRDOAccount> GetStoreAccount() override;
  CComPtr<IDispatch> GetMessageFromID(const std::wstring& entry_id) override;
  // Made from the Maildir's path: the same in every session.
  std::wstring GetEntryID() override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  // Host path of the Maildir, made when missing.
  const std::filesystem::path& folder() const { return folder_; }
  // The item of an entry id, or empty when the store has no such message.
  CComPtr<IDispatch> item(const std::wstring& entry_id);
  // Entry ids of the messages in cur/, by name.
  std::vector<std::wstring> entry_ids() const;
  // New files moved to cur/; answers their entry ids (the caller raises the events).
  std::vector<std::wstring> take_new_mail();
  std::size_t new_mail_sinks() { return point_->count(); }
  void raise_new_mail(const std::wstring& entry_id);

 private:
  application& owner_;
  store_options options_;
  std::filesystem::path folder_;
  CComPtr<connection_point<IRDOStoreEvents>> point_;
};

// Writes bytes to path atomically through the Maildir's tmp folder (the tmp folder must be on the same file
// system). A file that exists keeps its owner and mode (a new one is 0600); when its owner cannot be kept the
// file is left unchanged. Throws std::runtime_error.
void write_atomically(const std::filesystem::path& tmp_folder, const std::filesystem::path& path,
                      const std::string& bytes);

}  // namespace platform::outlook
