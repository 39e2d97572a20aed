// A library's entry point: attached once on its first load, detached on its last free, and a refused attach
// fails the load.
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <libloaderapi.h>
#include <platform/testing/scoped_env.h>
#include <platform/testing/test_machine.h>
#include <winerror.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace {

class entry_point : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    fs::copy_file(ENTRY_POINT_LIBRARY, drive_c() / "Windows" / "System32" / "entry.dll");
    record_env_.emplace("ENTRY_POINT_RECORD", (machine_root() / "entry.txt").string());
  }
  std::string calls() {
    std::ifstream in(machine_root() / "entry.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // Optional because the variable can only be set in SetUp, once the machine exists; it stays set
  // until the fixture is destroyed.
  std::optional<platform::testing::scoped_env> record_env_;
};

}  // namespace

TEST_F(entry_point, is_attached_on_the_first_load_and_detached_on_the_last_free) {
  HMODULE first = LoadLibraryW(L"entry.dll");
  ASSERT_NE(first, nullptr);
  // A second load of the same name returns the same module and writes no second attach line.
  EXPECT_EQ(LoadLibraryW(L"entry.dll"), first);
  EXPECT_EQ(calls(), "attach\n");
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(calls(), "attach\n");
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(calls(), "attach\ndetach\n");
  // Two loads were matched by two frees, so a third free finds the module no longer loaded and
  // fails.
  EXPECT_FALSE(FreeLibrary(first));

  HMODULE again = LoadLibraryW(L"entry.dll");  // a new load attaches again
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(calls(), "attach\ndetach\nattach\n");
  FreeLibrary(again);
}

TEST_F(entry_point, a_refused_attach_fails_the_load) {
  {
    platform::testing::scoped_env refuse("ENTRY_POINT_REFUSE", "1");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(L"entry.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(GetModuleHandleW(L"entry.dll"), nullptr);
  }
  HMODULE loaded = LoadLibraryW(L"entry.dll");
  ASSERT_NE(loaded, nullptr);
  // The refused load left nothing loaded, so this load runs the entry point anew, which gives two
  // attach lines in all.
  EXPECT_EQ(calls(), "attach\nattach\n");
  FreeLibrary(loaded);
}
