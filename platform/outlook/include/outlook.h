// The mail client's object model, as far as the add-in calls it: the application, its MAPI namespace, mail
// items with their folder and subject.
//
// Stand-in: typed C++ interfaces. Operations throw _com_error with the failing HRESULT, as the wrappers the
// client's type library generates do; QueryInterface answers E_NOINTERFACE for an interface an object lacks (a
// meeting request is an item without _MailItem). Every object belongs to the client's user-interface thread.
#pragma once

#include <atlbase.h>
#include <oaidl.h>

#include <string>

class _NameSpace;

class MAPIFolder : public IDispatch {
 public:
  static constexpr IID iid = {0x5B1D0C21, 0x3E57, 0x4A0E, {0x9A, 0x10, 0x6D, 0x4E, 0x2C, 0x11, 0x70, 0x01}};
  virtual std::wstring GetName() = 0;
  // The entry id of the folder's store: the same for every session of the profile (RDOStore's EntryID).
  virtual std::wstring GetStoreID() = 0;
};

// Any item of a folder (mail, meeting request, ...): what GetItemFromID answers.
class _MailItem : public IDispatch {
 public:
  static constexpr IID iid = {0x5B1D0C21, 0x3E57, 0x4A0E, {0x9A, 0x10, 0x6D, 0x4E, 0x2C, 0x11, 0x70, 0x02}};
  // Writes the item back to its store (throws on failure; the stored message is then unchanged).
  virtual void Save() = 0;
  virtual std::wstring GetSubject() = 0;
  virtual void PutSubject(const std::wstring& subject) = 0;
  virtual CComPtr<IDispatch> GetParent() = 0;  // the folder (MAPIFolder)
  virtual std::wstring GetEntryID() = 0;
};

class _NameSpace : public IDispatch {
 public:
  static constexpr IID iid = {0x5B1D0C21, 0x3E57, 0x4A0E, {0x9A, 0x10, 0x6D, 0x4E, 0x2C, 0x11, 0x70, 0x03}};
  // The item of an entry id in the store of store_id (a folder's StoreID), or in any open store when store_id is
  // empty. An unknown id, or a store that is not open, throws _com_error (MAPI_E_NOT_FOUND).
  virtual CComPtr<IDispatch> GetItemFromID(const std::wstring& entry_id, const std::wstring& store_id = {}) = 0;
  // The MAPI session the helper objects share.
  virtual CComPtr<IUnknown> GetMAPIOBJECT() = 0;
};

class _Application : public IDispatch {
 public:
  static constexpr IID iid = {0x5B1D0C21, 0x3E57, 0x4A0E, {0x9A, 0x10, 0x6D, 0x4E, 0x2C, 0x11, 0x70, 0x04}};
  virtual std::wstring GetVersion() = 0;                                   // "12.0.6606.1000"
  virtual CComPtr<_NameSpace> GetNamespace(const std::wstring& type) = 0;  // only "MAPI"
  virtual CComPtr<_NameSpace> GetSession() = 0;
};

#define MAPI_E_NOT_FOUND static_cast<HRESULT>(0x8004010FL)
