/*
 * Builds the registry entries of the add-in's COM server under HKEY_CLASSES_ROOT, removes them
 * again, and hands out the class factory that makes OutlookAddIn objects. Registration first
 * removes the old class key, then writes each entry in turn and stops at the first one that fails.
 * Unregistration tries every key even after a failure. Both set the thread's locale to the system
 * default for their whole run through system_locale_scope. The class factory and the module object
 * share the module's lock count through LockServer.
 */
#include "mailaddin/addin/dnoutlook_module.h"

#include <platform/com/object.h>
#include <winnls.h>
#include <winreg.h>

#include <vector>

#include "mailaddin/addin/dnoutlook_ids.h"
#include "mailaddin/addin/outlook_addin.h"

namespace {

// A buffer of 40 holds the 38-character braced form of a GUID plus its terminator, so the text
// always fits.
std::wstring text_of(REFGUID g) {
  wchar_t text[40];
  StringFromGUID2(g, text, 40);
  return text;
}

// One value to write: key under HKEY_CLASSES_ROOT, value name (empty: the default value), data (none: the key
// only).
struct entry {
  std::wstring key;
  std::wstring name;
  std::wstring data;
  bool has_data = true;
};

HRESULT as_hresult(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

// Opens the key, creating it when it is missing. With has_data false only the key is made, and the
// result is the create's success. The byte count includes the terminating null: the data "0" is
// written as (1 + 1) * 2 = 4 bytes.
HRESULT write(const entry& e) {
  HKEY key = nullptr;
  LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, e.key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (error != ERROR_SUCCESS) return as_hresult(error);
  if (e.has_data)
    error = RegSetValueExW(key, e.name.empty() ? nullptr : e.name.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(e.data.c_str()),
                           static_cast<DWORD>((e.data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return as_hresult(error);
}

// Deletes the key together with all of its subkeys.
HRESULT remove_tree(const std::wstring& path) {
  const LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  return error == ERROR_FILE_NOT_FOUND ? S_OK : as_hresult(error);  // never registered, or removed already
}

std::wstring class_key() { return L"CLSID\\" + text_of(dnoutlook::clsid_outlook_addin); }
std::wstring app_id_key() { return L"AppID\\" + text_of(dnoutlook::app_id); }
std::wstring type_library_key() { return L"TypeLib\\" + text_of(dnoutlook::libid); }
std::wstring interface_key() { return L"Interface\\" + text_of(IConnect::iid); }

// Registration runs with the system's default locale, as the registrar expects, and restores the thread's.
class system_locale_scope {
 public:
  system_locale_scope() : previous_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~system_locale_scope() { SetThreadLocale(previous_); }

 private:
  LCID previous_;
};

class class_factory : public platform::com::object<class_factory, IClassFactory> {
 public:
  // The aggregation check comes before any object is made, so a refused call creates nothing.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    try {
      CComPtr<OutlookAddIn> addin = platform::com::make<OutlookAddIn>();
      return addin->QueryInterface(riid, ppv);
    } catch (...) {
      return E_FAIL;  // nothing crosses into the mail client
    }
  }
  // Feeds the same counter that every live add-in uses, so can_unload_now answers S_FALSE while a
  // LockServer(TRUE) is still open.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      CDNOutlookModule::instance().Lock();
    else
      CDNOutlookModule::instance().Unlock();
    return S_OK;
  }
};

}  // namespace

CDNOutlookModule& CDNOutlookModule::instance() {
  static auto* module = new CDNOutlookModule;  // never destroyed: objects may outlive static destruction
  return *module;
}

HRESULT CDNOutlookModule::register_server(const std::wstring& module_path) {
  system_locale_scope locale;
  const std::wstring app_id = text_of(dnoutlook::app_id);
  const std::wstring clsid = text_of(dnoutlook::clsid_outlook_addin);
  const std::wstring libid = text_of(dnoutlook::libid);
  const std::wstring progid = dnoutlook::progid;
  const std::wstring independent = dnoutlook::version_independent_progid;
  const std::wstring description = dnoutlook::class_description;

  // The class key is written anew: nothing of an earlier registration stays behind.
  if (HRESULT hr = remove_tree(class_key()); FAILED(hr)) return hr;
  // Entries are written in this order. A failure partway leaves the earlier entries in place.
  // InprocServer32 appears twice: once for its default value, the module path, and once for the
  // named ThreadingModel value. Programmable gets only its key.
  const std::vector<entry> entries = {
      {app_id_key(), L"", L"DNOutlook"},
      {L"AppID\\DNOutlook.DLL", L"AppID", app_id},
      {class_key(), L"", description},
      {class_key() + L"\\ProgID", L"", progid},
      {class_key() + L"\\VersionIndependentProgID", L"", independent},
      {class_key() + L"\\Programmable", L"", L"", false},
      {class_key() + L"\\InprocServer32", L"", module_path},
      {class_key() + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {class_key(), L"AppID", app_id},
      {class_key() + L"\\TypeLib", L"", libid},
      {progid, L"", description},
      {progid + L"\\CLSID", L"", clsid},
      {independent, L"", description},
      {independent + L"\\CLSID", L"", clsid},
      {independent + L"\\CurVer", L"", progid},
      {type_library_key() + L"\\1.0", L"", L"DNOutlook 1.0 Type Library"},
      {type_library_key() + L"\\1.0\\0\\win32", L"", module_path},
      {type_library_key() + L"\\1.0\\FLAGS", L"", L"0"},
      {interface_key(), L"", L"IConnect Interface"},
      {interface_key() + L"\\TypeLib", L"", libid},
  };
  for (const auto& e : entries)
    if (HRESULT hr = write(e); FAILED(hr)) return hr;
  return S_OK;
}

HRESULT CDNOutlookModule::unregister_server() {
  system_locale_scope locale;
  HRESULT first = S_OK;
  // The keys are removed in this order, and a failure does not stop the removal of the keys after
  // it.
  for (const std::wstring& key :
       {class_key(), std::wstring(dnoutlook::progid), std::wstring(dnoutlook::version_independent_progid),
        type_library_key(), interface_key(), app_id_key(), std::wstring(L"AppID\\DNOutlook.DLL")}) {
    const HRESULT hr = remove_tree(key);
    // Only the first failure is kept. For example, if the class key fails with access denied and
    // the later keys succeed, the result is still that access-denied HRESULT.
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

HRESULT CDNOutlookModule::get_class_object(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Only the add-in's own class is served; any other CLSID is refused before a factory is made.
  if (!IsEqualGUID(clsid, dnoutlook::clsid_outlook_addin)) return CLASS_E_CLASSNOTAVAILABLE;
  // Each call makes a new factory and returns the interface that the caller asked for.
  return platform::com::make<class_factory>()->QueryInterface(iid, object);
}
