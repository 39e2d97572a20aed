// The mail client's objects and the helper objects over them (platform/outlook_client.h).
#include <fcntl.h>
#include <objbase.h>
#include <platform/outlook_client.h>
#include <platform/outlook_message.h>
#include <platform/paths.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winreg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace platform::outlook {

// CLSIDs of the three helper classes, registered as class objects by register_helper_classes and
// named under their ProgIDs by register_helper_progids; they differ only in their last byte.
const CLSID clsid_session = {0x7E3A0B20, 0x51C2, 0x4F7D, {0x8B, 0x6E, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x01}};
const CLSID clsid_mapi_utils = {0x7E3A0B20, 0x51C2, 0x4F7D, {0x8B, 0x6E, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x02}};
const CLSID clsid_safe_mail_item = {0x7E3A0B20, 0x51C2, 0x4F7D, {0x8B, 0x6E, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x03}};

#define MAPI_E_LOGON_FAILED static_cast<HRESULT>(0x80040111L)
#define MAPI_E_CALL_FAILED E_FAIL
#define MAPI_E_CORRUPT_DATA static_cast<HRESULT>(0x8004011BL)

namespace {

// The application the helper objects serve: set by register_helper_classes and cleared when that
// application revokes its classes or is destroyed. rdo_session::Logon and mapi_utils read it at
// the time of each call.
application* current = nullptr;
// Each counter fails that many of the next calls of its kind and is decremented by each failure;
// at zero every call goes through.
int failing_recipient_adds = 0;     // the next additions of a recipient that fail (application::fail_recipient_adds)
int failing_attachment_lists = 0;   // the next reads of an item's attachments that fail (fail_attachment_lists)
int failing_entry_ids = 0;          // the next reads of a mail item's entry id that fail (fail_entry_ids)
int failing_saves = 0;              // the next saves with changes that are refused (fail_saves)
int failing_item_lookups = 0;       // the next look-ups of an item that fail (fail_item_lookups)
std::wstring refused_subject_text;  // a subject holding it is not taken (application::refuse_subjects_with)

// Consumes one failure before any recipient list is read or written, so a failed addition leaves
// the item untouched.
void maybe_fail_recipient_add() {
  if (failing_recipient_adds > 0) {
    --failing_recipient_adds;
    throw _com_error(E_FAIL);
  }
}

// What every item object of the client offers its helpers: the stored message and its saving.
class IClientItem : public IDispatch {
 public:
  // client_item_of reaches this interface through QueryInterface, so every helper refuses with
  // E_INVALIDARG an IDispatch that is not one of this client's items.
  static constexpr IID iid = {0x7E3A0B30, 0x51C2, 0x4F7D, {0x8B, 0x6E, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x01}};
  virtual message& content() = 0;
  virtual void changed() = 0;
  virtual void save() = 0;
  virtual std::wstring entry_id() = 0;
  // The item's properties kept outside its text (see keeps_property).
  virtual bool property(long tag) = 0;
  virtual void set_property(long tag, bool value) = 0;
};

// The MAPI session object the namespace hands out (MAPIOBJECT).
class IClientSession : public IUnknown {
 public:
  static constexpr IID iid = {0x7E3A0B30, 0x51C2, 0x4F7D, {0x8B, 0x6E, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x02}};
  virtual application* owner() = 0;
};

// Handed out by application::GetMAPIOBJECT; rdo_session::PutMAPIOBJECT calls owner() to bind a
// session to the application that made it, and the reference held here keeps that application
// alive as long as the session object.
class session_object : public platform::com::object<session_object, IClientSession> {
 public:
  explicit session_object(application* a) : app_(a) {}
  application* owner() override { return app_; }

 private:
  CComPtr<application> app_;
};

// Reads the whole file in 64 KiB chunks after reserving its stat size; a file that cannot be
// opened or read is reported as MAPI_E_NOT_FOUND.
std::string read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw _com_error(MAPI_E_NOT_FOUND);
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      ::close(fd);
      throw _com_error(MAPI_E_NOT_FOUND);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Widens each byte to the code unit of the same value, so bytes 0x80 to 0xFF become U+0080 to
// U+00FF.
std::wstring to_wide(const std::string& s) {
  std::wstring out;
  for (unsigned char c : s) out += static_cast<wchar_t>(c);
  return out;
}

std::string to_narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += c < 0x80 ? static_cast<char>(c) : '_';
  return out;
}

// Properties of an item that are not part of its text: booleans of the user-defined, non-transmittable range
// (never sent with a mail, so no sender can set one). Each is kept as a keyword in the Maildir information of the
// message's file name (":2,<flags>"), its letter assigned in the Maildir's "dovecot-keywords" file as common
// Maildir tools do; an import, which replaces the text, keeps them.
bool keeps_property(long tag) {
  // The tag's ID is its high 16 bits and its type its low 16: 0x6001000B (ID 0x6001, type 0x000B)
  // is kept, while PR_INTERNET_MESSAGE_ID 0x1035001E (type 0x001E) is not.
  return PROP_TYPE(tag) == PT_BOOLEAN && PROP_ID(tag) >= 0x6000 && PROP_ID(tag) <= 0x65FF;
}

// The keyword's letter ('a' + its number), assigned when asked; 0 when it has none (or all 26 are taken).
char keyword_letter(const std::filesystem::path& maildir, long tag, bool assign) {
  char name[24];
  // The keyword's name is the tag in eight upper-case hex digits: tag 0x6001000B gives
  // "property-6001000B".
  std::snprintf(name, sizeof(name), "property-%08lX", static_cast<unsigned long>(tag) & 0xFFFFFFFFul);
  const auto file = maildir / "dovecot-keywords";
  std::string text;
  if (std::ifstream in(file, std::ios::binary); in) {
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  bool taken[26] = {};
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto blank = line.find(' ');
    // Each line is "<number> <name>" with a one- or two-digit number; other lines and numbers
    // outside 0 to 25 are skipped. With the lines "0 x" and "1 property-6001000B", tag 0x6001000B
    // answers 'b', and number 0 is marked taken.
    if (blank == std::string::npos || blank == 0 || blank > 2) continue;
    const int number = std::atoi(line.substr(0, blank).c_str());
    if (number < 0 || number >= 26) continue;
    if (line.substr(blank + 1) == name) return static_cast<char>('a' + number);
    taken[number] = true;
  }
  // Without assign, an unlisted keyword answers 0. With it, the lowest free number is appended and
  // the file rewritten through the Maildir's tmp folder; in the example above a new keyword gets
  // 2, letter 'c'.
  if (!assign) return 0;
  const auto free = std::find(std::begin(taken), std::end(taken), false);
  if (free == std::end(taken)) return 0;
  const int number = static_cast<int>(free - std::begin(taken));
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += std::to_string(number) + " " + name + "\n";
  write_atomically(maildir / "tmp", file, text);
  return static_cast<char>('a' + number);
}

// The parent folder of every item: its name is always "Inbox", and its store id ties it to the
// item's store.
class folder : public platform::com::object<folder, MAPIFolder> {
 public:
  explicit folder(std::wstring store_id) : store_id_(std::move(store_id)) {}
  std::wstring GetName() override { return L"Inbox"; }
  std::wstring GetStoreID() override { return store_id_; }

 private:
  std::wstring store_id_;
};

// One message of a store; mail items add _MailItem.
template <class Derived, class... More>
class item_base : public platform::com::object<Derived, More..., IClientItem> {
 public:
  // Each item object carries its own parsed copy of the file; mail_store::item makes a new object
  // on every look-up, so two objects for one entry id do not see each other's unsaved changes.
  item_base(std::filesystem::path file, std::filesystem::path tmp, std::wstring entry_id, message content,
            std::wstring store_id)
      : file_(std::move(file)),
        tmp_(std::move(tmp)),
        entry_id_(std::move(entry_id)),
        store_id_(std::move(store_id)),
        content_(std::move(content)) {}
  message& content() override { return content_; }
  void changed() override { dirty_ = true; }
  void save() override {
    if (!dirty_ && !flags_dirty_) return;  // an unchanged item is never written
    // The injected failure is taken only by a save that has something to write.
    if (failing_saves > 0) {
      --failing_saves;
      throw _com_error(MAPI_E_CALL_FAILED);
    }
    try {
      // dirty_ is cleared only after the write succeeded, and flags_dirty_ only after the rename,
      // so a save that throws leaves its pending work for the next save.
      if (dirty_) write_atomically(tmp_, file_, content_.raw());
      dirty_ = false;
      // The text first, then the properties: a crash in between leaves a property unset, never set over a text
      // that lacks what it records.
      if (flags_dirty_) {
        const std::string name = file_.filename().string();
        // The name up to its first ':' is kept and the Maildir information written anew: "1.x:2,a"
        // with the flags "ab" becomes "1.x:2,ab". file_ follows the rename so later saves and flag
        // reads use the new name.
        const auto renamed = file_.parent_path() / (name.substr(0, name.find(':')) + ":2," + flags());
        std::filesystem::rename(file_, renamed);
        file_ = renamed;
        flags_dirty_ = false;
      }
    } catch (const std::exception&) {
      // Filesystem errors, including those of std::filesystem::rename, reach the caller as
      // MAPI_E_CALL_FAILED.
      throw _com_error(MAPI_E_CALL_FAILED);
    }
  }
  std::wstring entry_id() override { return entry_id_; }
  // A property reads as set when its keyword has a letter and that letter is among the flags, the
  // pending ones before a save; an unlisted keyword or a tag that is not kept reads as false. The
  // keywords file lives in the Maildir, the parent of tmp.
  bool property(long tag) override {
    if (!keeps_property(tag)) return false;
    const char letter = keyword_letter(tmp_.parent_path(), tag, false);
    return letter != 0 && flags().find(letter) != std::string::npos;
  }
  void set_property(long tag, bool value) override {
    if (!keeps_property(tag)) throw _com_error(MAPI_E_NO_SUPPORT);
    // A letter is assigned only when setting to true, so clearing a property that never had a
    // letter finds nothing to do.
    char letter = 0;
    try {
      letter = keyword_letter(tmp_.parent_path(), tag, value);
    } catch (const std::exception&) {
      throw _com_error(MAPI_E_CALL_FAILED);
    }
    if (letter == 0) {
      if (value) throw _com_error(MAPI_E_NO_SUPPORT);  // no keyword left
      return;
    }
    std::string f = flags();
    const auto at = f.find(letter);
    // Setting the value the item already has marks nothing, so it costs no save.
    if (value == (at != std::string::npos)) return;
    if (value)
      f += letter;
    else
      f.erase(at, 1);
    std::sort(f.begin(), f.end());  // Maildir flags stand in ASCII order
    // The new flags wait here until save renames the file; flags() answers them in the meantime.
    pending_flags_ = f;
    flags_dirty_ = true;
  }

 protected:
  std::filesystem::path file_;
  std::filesystem::path tmp_;
  std::wstring entry_id_;
  std::wstring store_id_;
  message content_;
  bool dirty_ = false;

 private:
  std::string flags() const {
    if (flags_dirty_) return pending_flags_;
    const std::string name = file_.filename().string();
    const auto info = name.find(":2,");
    return info == std::string::npos ? std::string() : name.substr(info + 3);
  }
  std::string pending_flags_;
  bool flags_dirty_ = false;
};

class mail_item : public item_base<mail_item, _MailItem> {
 public:
  using item_base::item_base;
  void Save() override { save(); }
  std::wstring GetSubject() override { return content_.header("Subject"); }
  // A subject holding the refused text is dropped without an error: the item keeps its subject and
  // is not marked changed.
  void PutSubject(const std::wstring& subject) override {
    if (!refused_subject_text.empty() && subject.find(refused_subject_text) != std::wstring::npos) return;
    content_.set_header("Subject", subject);
    changed();
  }
  // A new folder object on each call, carrying the store's entry id.
  CComPtr<IDispatch> GetParent() override { return CComPtr<IDispatch>(platform::com::make<folder>(store_id_).get()); }
  // Only this method takes injected entry-id failures; IClientItem::entry_id, which rdo_mail uses,
  // never does.
  std::wstring GetEntryID() override {
    if (failing_entry_ids > 0) {
      --failing_entry_ids;
      throw _com_error(MAPI_E_CALL_FAILED);
    }
    return entry_id_;
  }
};

// Made by the store for text/calendar messages: it lacks _MailItem, so the helpers reach it only
// through IClientItem.
class other_item : public item_base<other_item> {
 public:
  using item_base::item_base;
};

CComPtr<IClientItem> client_item_of(IUnknown* item) {
  CComPtr<IClientItem> out;
  if (item == nullptr || FAILED(item->QueryInterface(IClientItem::iid, reinterpret_cast<void**>(&out))))
    throw _com_error(E_INVALIDARG);
  return out;
}

// Recipients of an item, edited through its message.
std::vector<recipient> recipients_of(IClientItem& item) { return item.content().recipients(); }
// Every recipient change rewrites To, Cc and Bcc through the message and marks the item changed,
// so it is written by the item's next save.
void store_recipients_of(IClientItem& item, const std::vector<recipient>& list) {
  item.content().set_recipients(list);
  item.changed();
}

class address_entry : public platform::com::object<address_entry, IRDOAddressEntry, ISafeAddressEntry> {
 public:
  // Built from a copy of the recipient at the time of the call, so it does not follow later
  // changes; its type is always "SMTP".
  explicit address_entry(recipient r) : r_(std::move(r)) {}
  std::wstring GetName() override { return r_.name; }
  std::wstring GetAddress() override { return r_.address; }
  std::wstring GetType() override { return L"SMTP"; }

 private:
  recipient r_;
};

// A recipient of an item by its position, read afresh on every call.
class recipient_ref {
 public:
  // Holds a position, not a recipient: each call reads the list anew, so after an earlier
  // recipient is removed the same object names the one that moved into its place, and past the end
  // every call throws MAPI_E_NOT_FOUND.
  recipient_ref(IClientItem* item, std::size_t index) : item_(item), index_(index) {}
  recipient get() {
    auto list = recipients_of(*item_);
    if (index_ >= list.size()) throw _com_error(MAPI_E_NOT_FOUND);
    return list[index_];
  }
  void set_type(long type) {
    auto list = recipients_of(*item_);
    if (index_ >= list.size()) throw _com_error(MAPI_E_NOT_FOUND);
    list[index_].type = type;
    store_recipients_of(*item_, list);
  }

 protected:
  CComPtr<IClientItem> item_;
  std::size_t index_;
};

class rdo_recipient : public platform::com::object<rdo_recipient, IRDORecipient>, recipient_ref {
 public:
  using recipient_ref::recipient_ref;
  std::wstring GetName() override { return get().name; }
  std::wstring GetAddress() override { return get().address; }
  std::wstring GetAddressType() override { return L"SMTP"; }
  long GetType() override { return get().type; }
  void PutType(long type) override { set_type(type); }
  CComPtr<IRDOAddressEntry> GetAddressEntry() override { return platform::com::make<address_entry>(get()).get(); }
  void Resolve() override {}
};

class safe_recipient : public platform::com::object<safe_recipient, ISafeRecipient>, recipient_ref {
 public:
  using recipient_ref::recipient_ref;
  std::wstring GetName() override { return get().name; }
  std::wstring GetAddress() override { return get().address; }
  std::wstring GetAddressType() override { return L"SMTP"; }
  long GetType() override { return get().type; }
  CComPtr<ISafeAddressEntry> GetAddressEntry() override { return platform::com::make<address_entry>(get()).get(); }
  void Resolve() override {}
};

// Turns a 1-based index into a 0-based one: with three recipients, 1 to 3 give 0 to 2, while 0 or
// 4 throw E_INVALIDARG.
std::size_t checked_index(long index, std::size_t count) {
  if (index < 1 || static_cast<std::size_t>(index) > count) throw _com_error(E_INVALIDARG);
  return static_cast<std::size_t>(index - 1);
}

class rdo_recipients : public platform::com::object<rdo_recipients, IRDORecipients> {
 public:
  explicit rdo_recipients(IClientItem* item) : item_(item) {}
  long GetCount() override { return static_cast<long>(recipients_of(*item_).size()); }
  CComPtr<IRDORecipient> Item(long index) override {
    return platform::com::make<rdo_recipient>(item_.get(), checked_index(index, recipients_of(*item_).size())).get();
  }
  void Remove(long index) override {
    auto list = recipients_of(*item_);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(checked_index(index, list.size())));
    store_recipients_of(*item_, list);
  }
  // Accepts an address entry object, passed as IDispatch or IUnknown, whose name and address are
  // copied, or a text used as both name and address; anything else is E_INVALIDARG. The recipient
  // keeps the default type 1, and the object returned names the last position, where it was
  // appended.
  CComPtr<IRDORecipient> Add(const VARIANT& entry) override {
    maybe_fail_recipient_add();
    recipient r;
    if (entry.vt == VT_DISPATCH || entry.vt == VT_UNKNOWN) {
      CComPtr<IRDOAddressEntry> e;
      if (entry.punkVal == nullptr ||
          FAILED(entry.punkVal->QueryInterface(IRDOAddressEntry::iid, reinterpret_cast<void**>(&e))))
        throw _com_error(E_INVALIDARG);
      r.name = e->GetName();
      r.address = e->GetAddress();
    } else if (entry.vt == VT_BSTR) {
      r.address = std::wstring(entry.bstrVal, SysStringLen(entry.bstrVal));
      r.name = r.address;
    } else {
      throw _com_error(E_INVALIDARG);
    }
    auto list = recipients_of(*item_);
    list.push_back(r);
    store_recipients_of(*item_, list);
    return platform::com::make<rdo_recipient>(item_.get(), list.size() - 1).get();
  }

 private:
  CComPtr<IClientItem> item_;
};

class safe_recipients : public platform::com::object<safe_recipients, ISafeRecipients> {
 public:
  explicit safe_recipients(IClientItem* item) : item_(item) {}
  long GetCount() override { return static_cast<long>(recipients_of(*item_).size()); }
  CComPtr<ISafeRecipient> Item(long index) override {
    return platform::com::make<safe_recipient>(item_.get(), checked_index(index, recipients_of(*item_).size())).get();
  }
  void Remove(long index) override {
    auto list = recipients_of(*item_);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(checked_index(index, list.size())));
    store_recipients_of(*item_, list);
  }
  // The address type is not kept: every recipient of this client is answered as SMTP.
  CComPtr<ISafeRecipient> AddEx(const std::wstring& name, const std::wstring& address, const std::wstring&,
                                long type) override {
    maybe_fail_recipient_add();
    auto list = recipients_of(*item_);
    list.push_back({name, address, type});
    store_recipients_of(*item_, list);
    return platform::com::make<safe_recipient>(item_.get(), list.size() - 1).get();
  }

 private:
  CComPtr<IClientItem> item_;
};

class rdo_mail : public platform::com::object<rdo_mail, IRDOMail> {
 public:
  // Entry id and saving go straight to the item, so this wrapper takes no injected entry-id
  // failures.
  explicit rdo_mail(IClientItem* item) : item_(item) {}
  std::wstring GetEntryID() override { return item_->entry_id(); }
  CComPtr<IRDORecipients> GetRecipients() override { return platform::com::make<rdo_recipients>(item_.get()).get(); }
  void Save() override { item_->save(); }

 private:
  CComPtr<IClientItem> item_;
};

class attachment_object : public platform::com::object<attachment_object, IAttachment> {
 public:
  // info is the attachment as it was listed when the object was made; later calls compare against
  // it and never update it.
  attachment_object(IClientItem* item, std::size_t index, message::attachment info)
      : item_(item), index_(index), info_(std::move(info)) {}
  long GetType() override { return info_.type; }
  // Answers a new VT_UI1 vector that the caller destroys; an empty attachment gives a vector of
  // zero elements.
  SAFEARRAY* GetAsArray() override {
    const std::string bytes = current_bytes();
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (array == nullptr) throw _com_error(E_OUTOFMEMORY);
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
    return array;
  }
  std::wstring GetFileName() override { return info_.file_name; }
  // The size is that of the decoded bytes, so answering it reads and decodes the whole attachment.
  long GetSize() override { return static_cast<long>(current_bytes().size()); }
  void Delete() override {
    check_still_there();
    try {
      // After the cut the message lists its attachments anew, so other attachment objects of this
      // item may then fail check_still_there.
      item_->content().delete_attachment(index_);
    } catch (const std::exception&) {
      throw _com_error(MAPI_E_CALL_FAILED);
    }
    item_->changed();
  }

 private:
  // The attachment this object was made for must still be at its place.
  void check_still_there() {
    const auto& list = item_->content().attachments();
    // Positions move with every change: an object whose attachment was deleted or moved throws
    // MAPI_E_NOT_FOUND, unless an attachment with the same file name now stands at its index.
    if (index_ >= list.size() || list[index_].file_name != info_.file_name) throw _com_error(MAPI_E_NOT_FOUND);
  }
  std::string current_bytes() {
    check_still_there();
    try {
      return item_->content().attachment_bytes(index_);
    } catch (const unreadable_part&) {
      throw _com_error(MAPI_E_CORRUPT_DATA);  // nobody can say what it holds
    }
  }

  CComPtr<IClientItem> item_;
  std::size_t index_;
  message::attachment info_;
};

class attachments_object : public platform::com::object<attachments_object, IAttachments> {
 public:
  explicit attachments_object(IClientItem* item) : item_(item) {}
  long GetCount() override { return static_cast<long>(item_->content().attachments().size()); }
  CComPtr<IAttachment> Item(long index) override {
    const auto& list = item_->content().attachments();
    if (index < 1 || static_cast<std::size_t>(index) > list.size()) return {};
    const std::size_t i = static_cast<std::size_t>(index - 1);
    return platform::com::make<attachment_object>(item_.get(), i, list[i]).get();
  }

 private:
  CComPtr<IClientItem> item_;
};

class safe_mail_item : public platform::com::object<safe_mail_item, ISafeMailItem, IMessageImportExport> {
 public:
  // Only an item of this client is accepted; any other object throws E_INVALIDARG before the
  // assignment, so the item set earlier stays.
  void PutItem(IDispatch* item) override { item_ = client_item_of(item); }
  VARIANT GetFields(long tag) override {
    VARIANT v;
    VariantInit(&v);
    // The Internet message id comes from the Message-ID header, empty text when there is none; any
    // other tag is answered from the item's kept properties, and a property that is false or not
    // kept comes back VT_EMPTY.
    if (tag == PR_INTERNET_MESSAGE_ID) {
      const std::wstring id = item()->content().header("Message-ID");
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocStringLen(id.data(), static_cast<UINT>(id.size()));
    } else if (item()->property(tag)) {
      v.vt = VT_BOOL;
      v.boolVal = VARIANT_TRUE;
    }
    return v;
  }
  void PutFields(long tag, const VARIANT& value) override {
    // Only booleans can be kept; any non-zero boolVal counts as true.
    if (value.vt != VT_BOOL) throw _com_error(MAPI_E_NO_SUPPORT);
    item()->set_property(tag, value.boolVal != VARIANT_FALSE);
  }
  CComPtr<IAttachments> GetAttachments() override {
    if (failing_attachment_lists > 0) {
      --failing_attachment_lists;
      throw _com_error(E_FAIL);
    }
    return platform::com::make<attachments_object>(item()).get();
  }
  CComPtr<ISafeRecipients> GetRecipients() override { return platform::com::make<safe_recipients>(item()).get(); }

  HRESULT STDMETHODCALLTYPE Export(IStream* stream, long format) override {
    if (stream == nullptr) return E_POINTER;
    if (format != olRFC822 || !item_) return E_INVALIDARG;
    const std::string& raw = item_->content().raw();
    ULONG written = 0;
    const HRESULT hr = stream->Write(raw.data(), static_cast<ULONG>(raw.size()), &written);
    // The stored text goes out unchanged, in the store's line endings; a short write is E_FAIL.
    return FAILED(hr) ? hr : (written == raw.size() ? S_OK : E_FAIL);
  }
  HRESULT STDMETHODCALLTYPE Import(IStream* stream, long format) override {
    if (stream == nullptr) return E_POINTER;
    if (format != olRFC822 || !item_) return E_INVALIDARG;
    std::string text;
    char buffer[65536];
    for (;;) {
      ULONG read = 0;
      const HRESULT hr = stream->Read(buffer, sizeof(buffer), &read);
      if (FAILED(hr)) return hr;
      text.append(buffer, read);
      // Reads in 64 KiB chunks until a read returns fewer bytes than asked, which is how a stream
      // signals its end.
      if (read < sizeof(buffer)) break;
    }
    if (text.empty()) return E_INVALIDARG;  // an empty message is refused: the item stays as it was
    message& content = item_->content();
    // The store keeps its messages with bare line feeds (the Maildir convention); a message imported in the
    // canonical CR LF form is kept in the store's form, so that unchanged text parts stay byte for byte.
    const std::string& before = content.raw();
    const auto lf = before.find('\n');
    // The store's form is judged by the current text's first line feed: without a carriage return
    // before it, each CR LF pair of the import becomes LF and a lone CR stays, so "A\r\nB\r\n" is
    // kept as "A\nB\n". A current text with no line feed keeps the import as it came.
    if (lf != std::string::npos && (lf == 0 || before[lf - 1] != '\r')) {
      std::string bare;
      bare.reserve(text.size());
      for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) bare += text[i];
      text = std::move(bare);
    }
    content.replace(std::move(text));
    // An import brings the content only: the recipients are not taken over.
    content.set_recipients({});
    // Marks the item changed: the import reaches the file only with the item's next save.
    item_->changed();
    return S_OK;
  }

 private:
  // Every field call needs PutItem first and throws E_POINTER without it, while Export and Import
  // answer E_INVALIDARG instead.
  IClientItem* item() {
    if (!item_) throw _com_error(E_POINTER);
    return item_.get();
  }
  CComPtr<IClientItem> item_;
};

class account : public platform::com::object<account, IRDOAccount> {
 public:
  explicit account(long type) : type_(type) {}
  long GetAccountType() override { return type_; }

 private:
  long type_;
};

class rdo_stores : public platform::com::object<rdo_stores, IRDOStores, IConnectionPointContainer> {
 public:
  explicit rdo_stores(application* app) : app_(app) {}
  // Counts and items are read from the application at each call, so stores added later show up.
  long GetCount() override { return static_cast<long>(app_->stores().size()); }
  CComPtr<IRDOStore> Item(long index) override {
    const std::size_t i = checked_index(index, app_->stores().size());
    return app_->stores()[i].get();
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    if (!IsEqualGUID(riid, IRDOStoresEvents::iid)) return CONNECT_E_NOCONNECTION;
    *point = app_->stores_point().Detach();
    return S_OK;
  }

 private:
  CComPtr<application> app_;
};

class rdo_session : public platform::com::object<rdo_session, IRDOSession> {
 public:
  // Profile, password and window are ignored: the session binds to whichever application has
  // registered the helper classes.
  void Logon(const std::wstring&, const std::wstring&, bool, bool, long) override {
    // No profile to log on to (or no client): the log-on fails, as MAPI's does.
    if (current == nullptr || current->profile().empty()) throw _com_error(MAPI_E_LOGON_FAILED);
    app_ = current;
  }
  void PutMAPIOBJECT(IUnknown* session) override {
    CComPtr<IClientSession> s;
    if (session == nullptr || FAILED(session->QueryInterface(IClientSession::iid, reinterpret_cast<void**>(&s))))
      throw _com_error(E_INVALIDARG);
    // Binds the session to the application that made the session object, even when another one is
    // current.
    app_ = s->owner();
  }
  CComPtr<IRDOStores> GetStores() override {
    if (!app_) return {};
    return platform::com::make<rdo_stores>(app_.get()).get();
  }
  std::wstring GetProfileName() override { return app_ ? app_->profile() : std::wstring(); }
  // Only a log-on is checked; the item need not belong to the session's application.
  CComPtr<IRDOMail> GetRDOObjectFromOutlookObject(IDispatch* item) override {
    if (!app_) throw _com_error(MAPI_E_LOGON_FAILED);
    return platform::com::make<rdo_mail>(client_item_of(item).get()).get();
  }

 private:
  CComPtr<application> app_;
};

class mapi_utils : public platform::com::object<mapi_utils, IMAPIUtils, IConnectionPointContainer> {
 public:
  // Reads the current application at each call: with none, the profile name is empty and no event
  // connection is offered.
  std::wstring GetCurrentProfileName() override { return current ? current->profile() : std::wstring(); }
  void Cleanup() override {}
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    if (current == nullptr || !IsEqualGUID(riid, IMAPIUtilsEvents::iid)) return CONNECT_E_NOCONNECTION;
    *point = current->utils_point().get();
    (*point)->AddRef();
    return S_OK;
  }
};

template <class T>
class factory : public platform::com::object<factory<T>, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // Each call makes a fresh object and hands over the interface asked for; aggregation is
    // refused above.
    return platform::com::make<T>()->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

std::wstring clsid_text(REFCLSID clsid) {
  wchar_t text[40];
  // The CLSID in registry form with braces, 38 characters, so 40 hold it with its null.
  StringFromGUID2(clsid, text, 40);
  return text;
}

}  // namespace

void write_atomically(const std::filesystem::path& tmp_folder, const std::filesystem::path& path,
                      const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  // The temporary name is "<pid>.<counter>.save": the process id keeps processes apart and the
  // atomic counter keeps the calls of one process apart.
  const auto tmp = tmp_folder / (std::to_string(::getpid()) + "." + std::to_string(++counter) + ".save");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + tmp.string());
  // The new text takes the old file's place, not its rights: the owner and the mode go over to it. A file whose
  // owner cannot be kept is left as it is.
  struct stat old {};
  // A path that does not exist yet leaves the new file with its own mode 0600, less the umask.
  if (::stat(path.c_str(), &old) == 0) {
    struct stat now {};
    // The owner is changed only when it differs, so a process that cannot chown still replaces
    // files it already owns; a failure leaves the old file untouched and removes the temporary
    // one.
    const bool owner_kept = ::fstat(fd, &now) == 0 && ((now.st_uid == old.st_uid && now.st_gid == old.st_gid) ||
                                                       ::fchown(fd, old.st_uid, old.st_gid) == 0);
    if (!owner_kept || ::fchmod(fd, old.st_mode & 07777) != 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot keep the owner and mode of " + path.string());
    }
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; a zero or
    // failing write removes the temporary file and throws.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write " + tmp.string());
    }
    done += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the rename, so the name never points at a partly written
  // file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot flush " + tmp.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot replace " + path.string());
  }
  // The rename itself is made durable with the folder.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or synced does not fail the write.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

application* current_application() { return current; }

application::application(std::wstring version, std::wstring profile)
    : version_(std::move(version)), profile_(std::move(profile)) {
  stores_point_ = platform::com::make<connection_point<IRDOStoresEvents>>();
  utils_point_ = platform::com::make<connection_point<IMAPIUtilsEvents>>();
}

application::~application() {
  if (current == this) current = nullptr;
}

CComPtr<_NameSpace> application::GetNamespace(const std::wstring& type) {
  // Only the "MAPI" namespace exists, and it is the application itself.
  if (type != L"MAPI") throw _com_error(E_INVALIDARG);
  return this;
}

CComPtr<IDispatch> application::GetItemFromID(const std::wstring& entry_id, const std::wstring& store_id) {
  if (failing_item_lookups > 0) {
    --failing_item_lookups;
    throw _com_error(MAPI_E_CALL_FAILED);
  }
  // An empty store id searches every store in the order they were added and answers the first
  // match; otherwise only stores with that entry id are searched.
  for (auto& store : stores_)
    if (store_id.empty() || store->GetEntryID() == store_id)
      if (CComPtr<IDispatch> found = store->item(entry_id)) return found;
  throw _com_error(MAPI_E_NOT_FOUND);
}

// A new session object on each call, each holding a reference to the application.
CComPtr<IUnknown> application::GetMAPIOBJECT() { return platform::com::make<session_object>(this)->unknown(); }

HRESULT application::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  if (!IsEqualGUID(riid, IMAPIUtilsEvents::iid)) return CONNECT_E_NOCONNECTION;
  *point = utils_point_.get();
  (*point)->AddRef();
  return S_OK;
}

CComPtr<mail_store> application::add_store(const store_options& options) {
  CComPtr<mail_store> store = platform::com::make<mail_store>(*this, options);
  stores_.push_back(store);
  // The store is listed before the sinks hear of it, so a sink that reads the stores finds it
  // there.
  stores_point_->for_each([&](IRDOStoresEvents& sink) { sink.StoreAdd(store.get()); });
  return store;
}

void application::fail_recipient_adds(int count) { failing_recipient_adds = count; }
void application::fail_attachment_lists(int count) { failing_attachment_lists = count; }
void application::fail_entry_ids(int count) { failing_entry_ids = count; }
void application::fail_saves(int count) { failing_saves = count; }
void application::fail_item_lookups(int count) { failing_item_lookups = count; }
void application::refuse_subjects_with(const std::wstring& text) { refused_subject_text = text; }

int application::check_new_mail() {
  int delivered = 0;
  // Loops over a copy of the stores, so a sink that adds a store during the events leaves the loop
  // intact; a store added that way is checked by the next call.
  for (auto& store : std::vector<CComPtr<mail_store>>(stores_)) {
    for (const std::wstring& id : store->take_new_mail()) {
      // Every message moved out of new counts as delivered, even one whose item cannot be opened
      // afterwards.
      ++delivered;
      store->raise_new_mail(id);
      CComPtr<IDispatch> item;
      try {
        item = store->item(id);
      } catch (const _com_error&) {
      }
      // The store's sinks get the entry id first; the application's sinks then get the item
      // itself, and only when it could be opened.
      if (item) utils_point_->for_each([&](IMAPIUtilsEvents& sink) { sink.NewMail(item.get()); });
    }
  }
  return delivered;
}

std::size_t application::new_mail_sinks() {
  std::size_t n = utils_point_->count();
  // The application's own sinks plus those of every store.
  for (auto& s : stores_) n += s->new_mail_sinks();
  return n;
}

void application::register_helper_classes() {
  // Revoking first makes a second registration replace the first instead of adding more class
  // objects.
  revoke_helper_classes();
  current = this;
  const std::pair<const CLSID*, CComPtr<IUnknown>> classes[] = {
      {&clsid_session, platform::com::make<factory<rdo_session>>()->unknown()},
      {&clsid_mapi_utils, platform::com::make<factory<mapi_utils>>()->unknown()},
      {&clsid_safe_mail_item, platform::com::make<factory<safe_mail_item>>()->unknown()},
  };
  for (const auto& [clsid, f] : classes) {
    DWORD cookie = 0;
    // One class object per helper serves every creation; a failure throws with the classes
    // registered so far kept in class_cookies_, where revoke_helper_classes finds them.
    com_check(CoRegisterClassObject(*clsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
    class_cookies_.push_back(cookie);
  }
}

void application::revoke_helper_classes() {
  for (DWORD cookie : class_cookies_) CoRevokeClassObject(cookie);
  class_cookies_.clear();
  if (current == this) current = nullptr;
}

void application::register_helper_progids() {
  const std::pair<const wchar_t*, const CLSID*> entries[] = {{progid_session, &clsid_session},
                                                             {progid_mapi_utils, &clsid_mapi_utils},
                                                             {progid_safe_mail_item, &clsid_safe_mail_item}};
  for (const auto& [progid, clsid] : entries) {
    // HKEY_CLASSES_ROOT\<ProgID>\CLSID gets the CLSID text as its default value, which is where
    // CLSIDFromProgID looks the class up; writing there needs the elevated setting used by
    // install_mail_client.
    const std::wstring key = std::wstring(progid) + L"\\CLSID";
    const std::wstring value = clsid_text(*clsid);
    HKEY h = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
      throw std::runtime_error("cannot register the helper objects");
    RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  }
}

mail_store::mail_store(application& owner, store_options options) : owner_(owner), options_(std::move(options)) {
  // Every later look-up and save works on the host path of the Windows Maildir and assumes cur,
  // new and tmp, which are made here.
  folder_ = platform::paths::to_host(options_.maildir).host;
  for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(folder_ / sub);
  point_ = platform::com::make<connection_point<IRDOStoreEvents>>();
}

CComPtr<IRDOAccount> mail_store::GetStoreAccount() {
  // A negative account type means the store has no account.
  if (options_.account_type < 0) return {};
  return platform::com::make<account>(options_.account_type).get();
}

CComPtr<IDispatch> mail_store::GetMessageFromID(const std::wstring& entry_id) {
  CComPtr<IDispatch> found = item(entry_id);
  if (!found) throw _com_error(MAPI_E_NOT_FOUND);
  // An unknown id throws MAPI_E_NOT_FOUND; a found item is answered wrapped as an RDO mail.
  CComPtr<IClientItem> client = client_item_of(found.get());
  return CComPtr<IDispatch>(platform::com::make<rdo_mail>(client.get()).get());
}

std::wstring mail_store::GetEntryID() {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  std::wstring id = L"0000000038A1BB10";  // the provider's mark, then the store's own part
  for (wchar_t c : options_.maildir) {
    // Each UTF-16 code unit of the Maildir path adds four hex digits after the mark, so a path
    // beginning "C:" adds "0043003A". Distinct paths give distinct ids, and folder::GetStoreID
    // answers this text, so GetItemFromID can pick the store by it.
    const auto v = static_cast<unsigned>(c) & 0xFFFF;
    for (int shift = 12; shift >= 0; shift -= 4) id += digits[(v >> shift) & 0xF];
  }
  return id;
}

HRESULT mail_store::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  if (!IsEqualGUID(riid, IRDOStoreEvents::iid)) return CONNECT_E_NOCONNECTION;
  *point = point_.get();
  (*point)->AddRef();
  return S_OK;
}

std::vector<std::wstring> mail_store::entry_ids() const {
  std::vector<std::wstring> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder_ / "cur", ec)) {
    const std::string name = e.path().filename().string();
    // Entry ids are the file names in cur up to their first ':', sorted; a missing cur folder
    // gives an empty list.
    out.push_back(to_wide(name.substr(0, name.find(':'))));
  }
  std::sort(out.begin(), out.end());
  return out;
}

CComPtr<IDispatch> mail_store::item(const std::wstring& entry_id) {
  const std::string id = to_narrow(entry_id);
  // Empty ids, ids with '/' and ids beginning with '.' find nothing, so an id cannot leave cur or
  // name a hidden file; non-ASCII characters became '_' in the line above.
  if (id.empty() || id.find('/') != std::string::npos || id[0] == '.') return {};
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder_ / "cur", ec)) {
    const std::string name = e.path().filename().string();
    // A file matches when its name is the id or begins with the id and ':': "1.x" finds "1.x:2,ab"
    // but not "1.xy".
    if (name != id && name.rfind(id + ":", 0) != 0) continue;
    message content(read_file(e.path()));  // parsed once, for the item
    // A calendar message becomes an item without _MailItem; every other type, including text that
    // does not parse as MIME, becomes a mail item.
    if (content.root().type == "text/calendar")
      return CComPtr<IDispatch>(static_cast<IDispatch*>(
          platform::com::make<other_item>(e.path(), folder_ / "tmp", entry_id, std::move(content), GetEntryID())
              .get()));
    return CComPtr<IDispatch>(static_cast<IDispatch*>(static_cast<_MailItem*>(
        platform::com::make<mail_item>(e.path(), folder_ / "tmp", entry_id, std::move(content), GetEntryID()).get())));
  }
  return {};
}

std::vector<std::wstring> mail_store::take_new_mail() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder_ / "new", ec))
    if (e.is_regular_file(ec) && e.path().filename().string()[0] != '.') files.push_back(e.path());
  // Sorted so that mail is delivered in name order.
  std::sort(files.begin(), files.end());
  std::vector<std::wstring> ids;
  for (const auto& f : files) {
    std::string name = f.filename().string();
    const std::string id = name.substr(0, name.find(':'));
    // "5.x" moves to cur as "5.x:2," and is reported as "5.x", while a name that already has
    // Maildir information keeps it.
    if (name.find(":2,") == std::string::npos) name += ":2,";
    std::filesystem::rename(f, folder_ / "cur" / name, ec);
    // A file whose rename fails stays in new and is not reported, so the next call tries it again.
    if (!ec) ids.push_back(to_wide(id));
  }
  return ids;
}

void mail_store::raise_new_mail(const std::wstring& entry_id) {
  point_->for_each([&](IRDOStoreEvents& sink) { sink.OnNewMail(entry_id); });
}

}  // namespace platform::outlook
