// Binding a library on first use: the module's hook says where the library comes from (once per module), the
// function is found by name and kept, and what cannot be had raises the delayed-import failure.
#include <delayimp.h>
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <libloaderapi.h>
#include <platform/testing/test_machine.h>
#include <winerror.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What this test program's hook does for the current test.
std::function<FARPROC(unsigned, PDelayLoadInfo)> g_hook;

FARPROC WINAPI test_hook(unsigned note, PDelayLoadInfo info) { return g_hook ? g_hook(note, info) : nullptr; }

class delayed_import : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    fs::create_directories(drive_c() / "Program Files" / "Late");
    fs::copy_file(ENTRY_POINT_LIBRARY, drive_c() / "Program Files" / "Late" / "late.dll");
    g_hook = [this](unsigned note, PDelayLoadInfo info) -> FARPROC {
      notes.push_back(note);
      libraries.push_back(info->szDll);
      return reinterpret_cast<FARPROC>(answer ? LoadLibraryW(L"C:\\Program Files\\Late\\late.dll") : nullptr);
    };
  }
  void TearDown() override {
    g_hook = nullptr;
    machine_test::TearDown();
  }

  bool answer = true;
  std::vector<unsigned> notes;
  std::vector<std::string> libraries;
  std::atomic<HMODULE> module{nullptr};
  const ImgDelayDescr descriptor{"late.dll", &module};
};

}  // namespace

extern "C" const PfnDliHook __pfnDliNotifyHook2 = test_hook;

TEST_F(delayed_import, the_hook_gives_the_library_once_and_each_function_is_found_by_name_and_kept) {
  std::atomic<FARPROC> first{nullptr}, second{nullptr};
  const FARPROC bound = __delayLoadHelper2(&descriptor, &first, "DllMain");
  EXPECT_EQ(__delayLoadHelper2(&descriptor, &second, "DllMain"), bound);

  HMODULE loaded = LoadLibraryW(L"C:\\Program Files\\Late\\late.dll");
  EXPECT_EQ(bound, GetProcAddress(loaded, "DllMain"));
  EXPECT_EQ(first.load(), bound);
  EXPECT_EQ(second.load(), bound);
  EXPECT_EQ(module.load(), loaded);
  EXPECT_EQ(notes, std::vector<unsigned>{dliNotePreLoadLibrary});  // asked once, for the library as imported
  EXPECT_EQ(libraries, std::vector<std::string>{"late.dll"});
}

TEST_F(delayed_import, a_library_the_hook_cannot_give_fails_without_a_search_by_name_and_is_asked_for_again) {
  // A library of that name on the search path is not taken in the hook's place.
  fs::copy_file(ENTRY_POINT_LIBRARY, drive_c() / "Windows" / "System32" / "late.dll");
  answer = false;
  std::atomic<FARPROC> slot{nullptr};
  try {
    __delayLoadHelper2(&descriptor, &slot, "DllMain");
    ADD_FAILURE() << "no failure raised";
  } catch (const delayed_import_failure& e) {
    EXPECT_EQ(e.code(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_STREQ(e.info().szDll, "late.dll");
    EXPECT_NE(std::string(e.what()).find("late.dll"), std::string::npos) << e.what();
  }
  EXPECT_EQ(slot.load(), nullptr);
  EXPECT_EQ(module.load(), nullptr);

  answer = true;
  EXPECT_NE(__delayLoadHelper2(&descriptor, &slot, "DllMain"), nullptr);
  EXPECT_EQ(notes.size(), 2u);
}

TEST_F(delayed_import, a_function_the_library_lacks_fails_with_its_name_and_leaves_the_slot_empty) {
  std::atomic<FARPROC> slot{nullptr};
  try {
    __delayLoadHelper2(&descriptor, &slot, "NoSuchFunction");
    ADD_FAILURE() << "no failure raised";
  } catch (const delayed_import_failure& e) {
    EXPECT_EQ(e.code(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_NE(e.info().hmodCur, nullptr);
    EXPECT_STREQ(e.info().dlp.szProcName, "NoSuchFunction");
    EXPECT_NE(std::string(e.what()).find("NoSuchFunction"), std::string::npos) << e.what();
  }
  EXPECT_EQ(slot.load(), nullptr);
  EXPECT_NE(module.load(), nullptr);  // the library itself was had
}
