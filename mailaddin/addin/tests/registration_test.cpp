// The add-in's COM server: registration written and removed cleanly, the class object, unloading only when no
// add-in object lives, and where the language texts are looked for.
#include <gtest/gtest.h>
#include <msaddndr.h>
#include <objbase.h>
#include <platform/testing/test_machine.h>
#include <winreg.h>

#include "core/config/folders.h"
#include "mailaddin/addin/dnoutlook_ids.h"
#include "mailaddin/addin/dnoutlook_module.h"
#include "mailaddin/addin/localization.h"

namespace {

// The default value (or the named one) of an HKEY_CLASSES_ROOT key; nullopt when the key is missing.
std::optional<std::wstring> class_value(const std::wstring& key, const wchar_t* name = nullptr) {
  // Opens the key read-only; a missing key gives nullopt, which is distinct from the empty string
  // returned when the key exists but the value cannot be read.
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return std::nullopt;
  wchar_t data[512] = {};
  // One wchar_t is held back from the size and the buffer starts zeroed, so the text stays
  // terminated even when the stored value has no terminating null.
  DWORD size = sizeof(data) - sizeof(wchar_t);
  const LONG r = RegQueryValueExW(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(h);
  return r == ERROR_SUCCESS ? std::wstring(data) : std::wstring();
}

// The machine fixture gives each test its own registry, so the keys written here start from
// nothing.
class registration_test : public platform::testing::machine_test {};

// The add-in's class key under HKEY_CLASSES_ROOT; it is used as the prefix of most rows of the
// expected table below.
const wchar_t clsid_key[] = L"CLSID\\{AAD5F4D1-488D-4E69-BF72-AB8D3BBD861D}";

}  // namespace

TEST_F(registration_test, writes_every_key_and_removes_exactly_its_own) {
  auto& module = CDNOutlookModule::instance();
  const std::wstring path = L"C:\\Program Files\\Corvanel\\Corvanel Helvanto\\Clients\\DNOutlook.dll";
  // Keys that another server owns beside ours stay.
  ASSERT_EQ(module.register_server(path), S_OK);
  // A sibling class key is made after our registration so the removal further down can be shown to
  // spare keys it did not write.
  HKEY other = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{00000000-0000-0000-0000-000000000001}", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &other, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(other);

  // Each row names a key, a value name (null for the default value) and the text it must hold
  // after registration; the same rows are checked for absence after unregistering.
  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  } expected[] = {
      {L"AppID\\{3702FAFB-2A9D-42CD-BF49-2E72E963A0E7}", nullptr, L"DNOutlook"},
      {L"AppID\\DNOutlook.DLL", L"AppID", L"{3702FAFB-2A9D-42CD-BF49-2E72E963A0E7}"},
      {clsid_key, nullptr, L"Kestrune OutlookAddIn Class"},
      {std::wstring(clsid_key) + L"\\ProgID", nullptr, L"DNOutlook.OutlookAddIn.1"},
      {std::wstring(clsid_key) + L"\\VersionIndependentProgID", nullptr, L"DNOutlook.OutlookAddIn"},
      {std::wstring(clsid_key) + L"\\Programmable", nullptr, L""},
      {std::wstring(clsid_key) + L"\\InprocServer32", nullptr, path},
      {std::wstring(clsid_key) + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {clsid_key, L"AppID", L"{3702FAFB-2A9D-42CD-BF49-2E72E963A0E7}"},
      {std::wstring(clsid_key) + L"\\TypeLib", nullptr, L"{3B338D16-3189-478B-82F0-5C93BC877964}"},
      {L"DNOutlook.OutlookAddIn.1\\CLSID", nullptr, L"{AAD5F4D1-488D-4E69-BF72-AB8D3BBD861D}"},
      {L"DNOutlook.OutlookAddIn", nullptr, L"Kestrune OutlookAddIn Class"},
      {L"DNOutlook.OutlookAddIn\\CurVer", nullptr, L"DNOutlook.OutlookAddIn.1"},
      {L"TypeLib\\{3B338D16-3189-478B-82F0-5C93BC877964}\\1.0", nullptr, L"DNOutlook 1.0 Type Library"},
      {L"Interface\\{8D7B6209-A1CD-4E92-B7A8-5918B8A085F4}", nullptr, L"IConnect Interface"},
  };
  for (const auto& e : expected)
    EXPECT_EQ(class_value(e.key, e.name), e.value) << std::string(e.key.begin(), e.key.end());
  // Resolving the version-independent ProgID through COM checks that the ProgID keys above point
  // to the add-in's class id.
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"DNOutlook.OutlookAddIn", &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, dnoutlook::clsid_outlook_addin));

  // Registering again replaces the class key: nothing of the first registration stays.
  ASSERT_EQ(module.register_server(L"C:\\elsewhere\\DNOutlook.dll"), S_OK);
  // The second registration must carry the new server path, not keep the first one.
  EXPECT_EQ(class_value(std::wstring(clsid_key) + L"\\InprocServer32"), L"C:\\elsewhere\\DNOutlook.dll");

  ASSERT_EQ(module.unregister_server(), S_OK);
  // The optional converts to false only when the key itself is gone, so an emptied but present key
  // would fail here.
  for (const auto& e : expected) EXPECT_FALSE(class_value(e.key)) << std::string(e.key.begin(), e.key.end());
  EXPECT_TRUE(class_value(L"CLSID\\{00000000-0000-0000-0000-000000000001}"));
  // The AppID root is shared with other servers and must survive, even though both AppID entries
  // written above are removed.
  EXPECT_TRUE(class_value(L"AppID"));
  EXPECT_EQ(module.unregister_server(), S_OK) << "removing what is not there is no failure";
  EXPECT_EQ(GetThreadLocale(), static_cast<LCID>(LOCALE_USER_DEFAULT)) << "the thread's locale is restored";
}

TEST_F(registration_test, the_library_stays_while_an_add_in_object_lives) {
  // Configuration is set up before the class factory is asked for an add-in object.
  config::initialize(GetModuleHandleW(nullptr));
  auto& module = CDNOutlookModule::instance();
  // With no add-in object alive, the module may be unloaded.
  EXPECT_EQ(module.can_unload_now(), S_OK);
  IClassFactory* factory = nullptr;
  // A class id that is not the add-in's is refused with CLASS_E_CLASSNOTAVAILABLE, and no factory
  // is handed out.
  const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(module.get_class_object(other, IClassFactory::iid, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(
      module.get_class_object(dnoutlook::clsid_outlook_addin, IClassFactory::iid, reinterpret_cast<void**>(&factory)),
      S_OK);
  _IDTExtensibility2* addin = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, _IDTExtensibility2::iid, reinterpret_cast<void**>(&addin)), S_OK);
  // Once the factory is released, only the add-in object is left, so the S_FALSE that follows
  // comes from that object being alive.
  factory->Release();
  EXPECT_EQ(module.can_unload_now(), S_FALSE);
  IConnect* connect = nullptr;
  EXPECT_EQ(addin->QueryInterface(IConnect::iid, reinterpret_cast<void**>(&connect)), S_OK);
  connect->Release();
  // Disconnecting an object that was never connected has no handler to take down and still
  // succeeds.
  EXPECT_EQ(addin->OnDisconnection(ext_dm_UserClosed, nullptr), S_OK) << "no handler: nothing to take down";
  addin->Release();
  // Releasing the last add-in object lets the module unload again.
  EXPECT_EQ(module.can_unload_now(), S_OK);
}

TEST(localization_folder, is_cut_before_clients) {
  const struct {
    const wchar_t* module;
    const wchar_t* folder;
  } cases[] = {
      {L"C:\\Program Files\\Corvanel\\Corvanel Helvanto\\Clients\\Outlook\\",
       L"C:\\Program Files\\Corvanel\\Corvanel Helvanto\\Languages\\"},
      {L"C:\\Add-in\\", L"C:\\Add-in\\Languages\\"},
      {L"C:\\clients\\", L"C:\\clients\\Languages\\"},  // the cut is case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(localization::language_folder(c.module), c.folder);
}
