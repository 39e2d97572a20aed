// Loading the client's MAPI library: where it is looked for, what a missing entry point does, and sessions that
// share the process-wide library.
#include "mailaddin/addin/mapi_loader.h"

#include <gtest/gtest.h>
#include <platform/testing/test_machine.h>
#include <winreg.h>

#include <filesystem>

#include "foundation/exception.h"

namespace {

class mapi_loader_test : public platform::testing::machine_test {
 protected:
  std::filesystem::path install(const char* built, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(built, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }
  void set_dll_path_ex(const std::wstring& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Clients\\Mail\\Microsoft Outlook", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"DLLPathEx", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  int initialised() {
    HMODULE m = GetModuleHandleW(L"C:\\Windows\\System32\\mapi32.dll");
    if (m == nullptr) return -1;
    return reinterpret_cast<int (*)()>(GetProcAddress(m, "mapi_initialised"))();
  }
};

}  // namespace

TEST_F(mapi_loader_test, loads_the_system_library_and_shares_it_between_sessions) {
  EXPECT_THROW(mapi_session(), replay::exception) << "no MAPI library at all";
  install(MAPI32_STANDIN, drive_c() / "Windows" / "System32" / "mapi32.dll");
  EXPECT_TRUE(mapi_loader::dll_path_ex().empty());
  {
    auto first = std::make_unique<mapi_session>();
    EXPECT_EQ(first->initialise_result(), S_OK);
    mapi_session second;
    EXPECT_EQ(initialised(), 2);
    first.reset();  // the first one going must not pull the library from under the second
    EXPECT_EQ(initialised(), 1);
  }
  EXPECT_EQ(initialised(), -1) << "the last session frees the library";
}

TEST_F(mapi_loader_test, a_library_without_an_entry_point_fails_the_session) {
  install(MAPI32_STANDIN, drive_c() / "Windows" / "System32" / "mapi32.dll");
  install(MAPI32_INCOMPLETE, drive_c() / "Program Files" / "Client" / "msmapi32.dll");
  set_dll_path_ex(L"C:\\Program Files\\Client\\msmapi32.dll");
  try {
    mapi_session session;
    FAIL() << "FreeProws@4 is missing";
  } catch (const replay::exception& e) {
    EXPECT_STREQ(e.message(), "mapi32.dll loading failed");
  }
  // The client's DLLPathEx that cannot be loaded falls back to the system library.
  set_dll_path_ex(L"C:\\Program Files\\Client\\gone.dll");
  mapi_session session;
  EXPECT_EQ(initialised(), 1);
}
