// Class activation: GUID texts, ProgIDs and in-process servers found through the registry, class objects
// registered by the process, and connection points.
#include <gtest/gtest.h>
#include <objbase.h>
#include <platform/com/object.h>
#include <platform/testing/test_machine.h>
#include <winreg.h>

#include <filesystem>
#include <string>

namespace {

// Arbitrary CLSID whose text form is written into the registry values below.
constexpr CLSID test_clsid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// The byte size includes the terminator.
void set_class_value(const std::wstring& path, const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class classes_test : public platform::testing::machine_test {};

// __uuidof reads the static iid member.
class event_sink_interface : public IUnknown {
 public:
  static constexpr IID iid = {0xAAAA0001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  virtual void happened(int value) = 0;
};

class sink : public platform::com::object<sink, event_sink_interface> {
 public:
  void happened(int value) override { seen += value; }
  int seen = 0;
};

}  // namespace

TEST(guid_text, round_trips_and_refuses_other_forms) {
  wchar_t text[39];
  ASSERT_EQ(StringFromGUID2(test_clsid, text, 39), 39);
  EXPECT_EQ(std::wstring(text), L"{12345678-9ABC-DEF0-0123-456789ABCDEF}");
  // 38 leaves no room for the terminator, so nothing is written and 0 comes back.
  EXPECT_EQ(StringFromGUID2(test_clsid, text, 38), 0);
  CLSID back{};
  // Lower-case hex digits are accepted.
  ASSERT_EQ(CLSIDFromString(L"{12345678-9abc-def0-0123-456789abcdef}", &back), S_OK);
  EXPECT_TRUE(IsEqualGUID(back, test_clsid));
  // Refused in turn: no braces, the non-hex 'G', a missing fourth hyphen, and empty text.
  for (const wchar_t* bad : {L"12345678-9ABC-DEF0-0123-456789ABCDEF", L"{12345678-9ABC-DEF0-0123-456789ABCDEG}",
                             L"{12345678-9ABC-DEF0-0123456789ABCDEF0}", L""})
    EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING) << testing::PrintToString(std::wstring(bad));
}

TEST_F(classes_test, creates_through_the_registry_and_unloads_only_when_the_server_agrees) {
  CLSID clsid{};
  // Nothing is registered yet: the ProgID lookup fails and creation reports the class as not
  // registered.
  EXPECT_EQ(CLSIDFromProgID(L"Test.Counted", &clsid), CO_E_CLASSSTRING);
  IDispatch* object = nullptr;
  EXPECT_EQ(CoCreateInstance(test_clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);

  const auto installed = drive_c() / "Program Files" / "Test" / "server.dll";
  std::filesystem::create_directories(installed.parent_path());
  std::filesystem::copy_file(TEST_SERVER_PATH, installed);
  set_class_value(L"Test.Counted\\CLSID", L"{12345678-9ABC-DEF0-0123-456789ABCDEF}");
  set_class_value(L"CLSID\\{12345678-9ABC-DEF0-0123-456789ABCDEF}\\InprocServer32",
                  L"C:\\Program Files\\Test\\server.dll");

  // The ProgID is written in another case here.
  ASSERT_EQ(CLSIDFromProgID(L"test.counted", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&object)), S_OK);
  ASSERT_NE(object, nullptr);
  IDispatch* other = nullptr;
  // A local-server context is refused even though the class is now registered.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&other)),
            REGDB_E_CLASSNOTREG);

  CoFreeUnusedLibraries();  // an object lives: the server stays
  EXPECT_NE(GetModuleHandleW(L"C:\\Program Files\\Test\\server.dll"), nullptr);
  object->Release();
  // With no object alive the server answers S_OK, so it is unloaded and no longer found.
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleW(L"C:\\Program Files\\Test\\server.dll"), nullptr);

  // The path now names no file, so loading fails with CO_E_DLLNOTFOUND.
  set_class_value(L"CLSID\\{12345678-9ABC-DEF0-0123-456789ABCDEF}\\InprocServer32", L"C:\\nowhere\\gone.dll");
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&object)),
            CO_E_DLLNOTFOUND);
}

TEST(connection_point, advises_fires_and_unadvises_by_cookie) {
  auto point = platform::com::make<platform::com::connection_point<event_sink_interface>>();
  auto first = platform::com::make<sink>();
  auto second = platform::com::make<sink>();
  DWORD a = 0, b = 0;
  ASSERT_EQ(point->Advise(first->unknown(), &a), S_OK);
  ASSERT_EQ(point->Advise(second->unknown(), &b), S_OK);
  EXPECT_NE(a, b);
  point->for_each([&](event_sink_interface& s) {
    s.happened(1);
    point->Unadvise(b);  // the second one leaves during the event: it gets nothing more
  });
  EXPECT_EQ(first->seen, 1);
  EXPECT_EQ(second->seen, 0);
  // b was already removed during the event.
  EXPECT_EQ(point->Unadvise(b), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(a), S_OK);
  EXPECT_EQ(point->count(), 0u);
  auto not_a_sink = platform::com::make<platform::com::connection_point<event_sink_interface>>();
  // An object that does not offer event_sink_interface cannot connect.
  EXPECT_EQ(point->Advise(not_a_sink->unknown(), &a), CONNECT_E_CANNOTCONNECT);
}
