// The helper objects the add-in reaches mail through (under the ProgIDs DNOLTOOL.DNRDOSession,
// DNOLTOOL.DNMAPIUtils and DNOLTOOL.DNMailItem): a session over the client's MAPI session with its stores and
// their new-mail events, safe access to one item's fields, attachments and recipients, and the export and import
// of a whole message as MIME text.
//
// Stand-in: typed C++ interfaces; operations throw _com_error with the failing HRESULT. Event interfaces are
// reached through connection points (ocidl.h) on the object that raises them. Every object belongs to the
// client's user-interface thread.
#pragma once

#include <atlbase.h>
#include <oaidl.h>
#include <objidl.h>
#include <safearray.h>

#include <string>

// {00000000-...}: interfaces of our own, events as the add-in names them.
#define DNOLTOOL_IID(n)                                                         \
  {                                                                             \
    0x7E3A0B10, 0x51C2, 0x4F7D, { 0x8B, 0x6E, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, n } \
  }

class IRDOAccount : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x01);
  virtual long GetAccountType() = 0;  // 0 POP3, 1 IMAP, 2 HTTP, 3 Exchange, 4 MAPI, 5 LDAP, 6 other
};

class IRDOAddressEntry : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x02);
  virtual std::wstring GetName() = 0;
  virtual std::wstring GetAddress() = 0;
  virtual std::wstring GetType() = 0;  // "SMTP", "EX", "MAPIPDL" for a distribution list
};

class IRDORecipient : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x03);
  virtual std::wstring GetName() = 0;
  virtual std::wstring GetAddress() = 0;
  virtual std::wstring GetAddressType() = 0;
  virtual long GetType() = 0;  // 1 to, 2 cc, 3 bcc
  virtual void PutType(long type) = 0;
  virtual CComPtr<IRDOAddressEntry> GetAddressEntry() = 0;
  virtual void Resolve() = 0;
};

class IRDORecipients : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x04);
  virtual long GetCount() = 0;
  virtual CComPtr<IRDORecipient> Item(long index) = 0;  // from 1
  virtual void Remove(long index) = 0;
  // An address entry (VT_DISPATCH) or an address text (VT_BSTR).
  virtual CComPtr<IRDORecipient> Add(const VARIANT& entry) = 0;
};

class IRDOMail : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x05);
  virtual std::wstring GetEntryID() = 0;
  virtual CComPtr<IRDORecipients> GetRecipients() = 0;
  virtual void Save() = 0;
};

class IRDOStore : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x06);
  virtual std::wstring GetName() = 0;
  virtual long GetStoreKind() = 0;                     // 0 to 6
  virtual CComPtr<IRDOAccount> GetStoreAccount() = 0;  // empty when the store has none
  virtual CComPtr<IDispatch> GetMessageFromID(const std::wstring& entry_id) = 0;
  virtual std::wstring GetEntryID() = 0;  // the store's entry id (MAPIFolder's StoreID of its folders)
};

class IRDOStores : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x07);
  virtual long GetCount() = 0;
  virtual CComPtr<IRDOStore> Item(long index) = 0;  // from 1
};

class IRDOSession : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x08);
  // Empty profile: the default one. Throws when no profile can be had.
  virtual void Logon(const std::wstring& profile, const std::wstring& password, bool show_dialog, bool new_session,
                     long parent_window) = 0;
  virtual void PutMAPIOBJECT(IUnknown* session) = 0;
  virtual CComPtr<IRDOStores> GetStores() = 0;  // empty when not logged on
  virtual std::wstring GetProfileName() = 0;
  virtual CComPtr<IRDOMail> GetRDOObjectFromOutlookObject(IDispatch* item) = 0;
};

class IMAPIUtils : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x09);
  virtual std::wstring GetCurrentProfileName() = 0;
  virtual void Cleanup() = 0;
};

class ISafeAddressEntry : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x0A);
  virtual std::wstring GetType() = 0;
};

class ISafeRecipient : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x0B);
  virtual std::wstring GetName() = 0;
  virtual std::wstring GetAddress() = 0;
  virtual std::wstring GetAddressType() = 0;
  virtual long GetType() = 0;
  virtual CComPtr<ISafeAddressEntry> GetAddressEntry() = 0;
  virtual void Resolve() = 0;
};

class ISafeRecipients : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x0C);
  virtual long GetCount() = 0;
  virtual CComPtr<ISafeRecipient> Item(long index) = 0;  // from 1
  virtual void Remove(long index) = 0;
  virtual CComPtr<ISafeRecipient> AddEx(const std::wstring& name, const std::wstring& address,
                                        const std::wstring& address_type, long type) = 0;
};

class IAttachment : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x0D);
  virtual long GetType() = 0;  // 1 by value, 5 an embedded message, ...
  // The contents as a new VT_UI1 vector, owned by the caller (SafeArrayDestroy).
  virtual SAFEARRAY* GetAsArray() = 0;
  virtual std::wstring GetFileName() = 0;
  virtual long GetSize() = 0;
  virtual void Delete() = 0;
};

class IAttachments : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x0E);
  virtual long GetCount() = 0;
  virtual CComPtr<IAttachment> Item(long index) = 0;  // from 1; empty when there is none
};

class ISafeMailItem : public IDispatch {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x0F);
  virtual void PutItem(IDispatch* item) = 0;
  virtual VARIANT GetFields(long property_tag) = 0;  // the caller clears it; VT_EMPTY when the item has none
  // Sets a property of the item; kept by the item's next Save. Throws _com_error (MAPI_E_NO_SUPPORT) for a
  // property the store cannot keep.
  virtual void PutFields(long property_tag, const VARIANT& value) = 0;
  virtual CComPtr<IAttachments> GetAttachments() = 0;
  virtual CComPtr<ISafeRecipients> GetRecipients() = 0;
};

#define PR_INTERNET_MESSAGE_ID 0x1035001E
#define PT_BOOLEAN 0x000B
#define PROP_TYPE(tag) ((tag)&0xFFFF)
#define PROP_ID(tag) (((tag) >> 16) & 0xFFFF)
#define MAPI_E_NO_SUPPORT static_cast<HRESULT>(0x80040102L)
#define olRFC822 1024

// The whole message as MIME text (format olRFC822). Export writes at the stream's current position and leaves
// it at the end of what it wrote, Import reads from the stream's current position to its end, as a stream
// does; an import replaces the message's headers, bodies and attachments, and drops its recipients.
class IMessageImportExport : public IUnknown {
 public:
  static constexpr IID iid = DNOLTOOL_IID(0x10);
  virtual HRESULT STDMETHODCALLTYPE Export(IStream* stream, long format) = 0;
  virtual HRESULT STDMETHODCALLTYPE Import(IStream* stream, long format) = 0;
};

// Events.
class IRDOStoresEvents : public IUnknown {
 public:
  static constexpr IID iid = {0x002DACC3, 0xFE8F, 0x44CE, {0xA8, 0x77, 0x24, 0xBA, 0x0C, 0xEB, 0x90, 0x57}};
  virtual void StoreAdd(IRDOStore* store) = 0;
};

class IRDOStoreEvents : public IUnknown {
 public:
  static constexpr IID iid = {0x4304377A, 0x587C, 0x4CB0, {0xA9, 0x51, 0x03, 0x49, 0x1A, 0x74, 0x46, 0x7D}};
  virtual void OnNewMail(const std::wstring& entry_id) = 0;
};

class IMAPIUtilsEvents : public IUnknown {
 public:
  static constexpr IID iid = {0x359A062F, 0xCDA8, 0x4A9C, {0x9B, 0x28, 0x58, 0x84, 0x46, 0xD3, 0x50, 0x98}};
  virtual void NewMail(IDispatch* message) = 0;
};
