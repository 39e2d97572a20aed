// The installed user-interface library of each edition, loaded into this process as its host loads it. This
// program carries the Win32 layer and exports it, as a host does, so the library's windows are this process's;
// it carries no HTML engine: each library binds trhtml.dll from its own folder, and the test reaches the pages
// through that same engine, with window messages for the user's clicks.
#include <gtest/gtest.h>
#include <libloaderapi.h>
#include <platform/gravik/engine.h>
#include <platform/message_box_journal.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "htmlayout.h"
#include "htmlayout_dom.h"
#include "platform/programs/host/ui_library.h"
#include "platform/programs/setup/setup.h"

namespace {

// An engine function of the trhtml.dll that a library loaded, by its declared type.
#define ENGINE_FUNCTION(module, name) reinterpret_cast<decltype(&name)>(GetProcAddress(module, #name))

class installed_library : public platform::testing::machine_test,
                          public ::testing::WithParamInterface<std::size_t> {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    platform::message_boxes::clear_journal();
  }
  void TearDown() override {
    platform::gravik::stop_service();
    machine_test::TearDown();
  }

  static bool pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  static HWND make_parent() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"InstalledLibraryHost";
    RegisterClassExW(&wc);
    return CreateWindowExW(0, L"InstalledLibraryHost", L"", WS_OVERLAPPEDWINDOW, 0, 0, 1000, 760, nullptr, nullptr,
                           nullptr, nullptr);
  }

  // The pages as the library's engine has them.
  struct pages {
    HMODULE engine;
    HWND view;

    HELEMENT find(const char* selector) const {
      HELEMENT root = nullptr;
      if (ENGINE_FUNCTION(engine, HTMLayoutGetRootElement)(view, &root) != HLDOM_OK || !root) return nullptr;
      HELEMENT found = nullptr;
      ENGINE_FUNCTION(engine, HTMLayoutSelectElements)
      (
          root, selector,
          [](HELEMENT he, LPVOID p) -> BOOL {
            *static_cast<HELEMENT*>(p) = he;
            return TRUE;
          },
          &found);
      return found;
    }
    std::wstring display(const char* selector) const {
      const wchar_t* v = nullptr;
      ENGINE_FUNCTION(engine, HTMLayoutGetStyleAttribute)(find(selector), "display", &v);
      return v ? v : L"";
    }
    std::wstring text(const char* selector) const {
      LPWSTR words = nullptr;
      ENGINE_FUNCTION(engine, HTMLayoutGetElementInnerText16)(find(selector), &words);
      return words ? words : L"";
    }
    // A click of the main button at the element's centre, as the window receives it.
    void click(const char* selector) const {
      RECT box{};
      ASSERT_EQ(ENGINE_FUNCTION(engine, HTMLayoutGetElementLocation)(find(selector), &box, VIEW_RELATIVE | BORDER_BOX),
                HLDOM_OK);
      const LPARAM at = MAKELPARAM((box.left + box.right) / 2, (box.top + box.bottom) / 2);
      SendMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, at);
      SendMessageW(view, WM_LBUTTONUP, 0, at);
    }
  };
};

}  // namespace

// One edition per test process, as a host loads one library (ctest runs each test alone). The editions' copies
// of trhtml.dll are links to one file on this machine, which the loader takes for one module: in a process that
// already holds one edition's engine, the other's folder cannot be told apart.
TEST_P(installed_library, shows_its_overview_and_its_pages_answer_the_navigation) {
  if (GetModuleHandleW(L"trhtml.dll")) GTEST_SKIP() << "another edition's engine is loaded in this process";
  const auto& e = platform::programs::setup::editions().at(GetParam());
  const std::wstring folder = platform::programs::setup::program_folder(e);
  HMODULE library = LoadLibraryW((folder + e.module_name + L".dll").c_str());
  ASSERT_NE(library, nullptr) << GetLastError();
  auto create = reinterpret_cast<create_application_function>(GetProcAddress(library, "create_application"));
  auto shutdown = reinterpret_cast<shutdown_application_function>(GetProcAddress(library, "shutdown_application"));
  ASSERT_TRUE(create && shutdown);
  htmlayout_product::application* app = create();
  ASSERT_NE(app, nullptr);

  HWND parent = make_parent();
  htmlayout_product::gui_interface* gui = app->get_gui_interface();
  ASSERT_NE(gui, nullptr);
  HWND view = gui->create_view(parent);
  ASSERT_NE(view, nullptr);
  MoveWindow(view, 0, 0, 1000, 760, TRUE);
  EXPECT_EQ(std::wstring(gui->get_title()), e.product_name);

  // The library's engine is the trhtml.dll of its own folder.
  const pages shown{GetModuleHandleW((folder + L"trhtml.dll").c_str()), view};
  EXPECT_NE(shown.engine, nullptr);
  if (shown.engine) {
    // The engine reports its state: the overview is shown and the navigation works.
    EXPECT_TRUE(pump_until(
        [&] { return shown.display("#overview-page") == L"" && shown.display("#waiting-page") == L"none"; }));
    shown.click("#navigation_panel li[name=scan]");
    EXPECT_TRUE(pump_until([&] { return shown.display("#scan-page") == L""; }));
    EXPECT_EQ(shown.display("#overview-page"), L"none");
    // The about box shows the suite's version.
    EXPECT_FALSE(shown.text("#version_number").empty());
  }

  shutdown(app);
  DestroyWindow(parent);
  UnregisterClassW(L"InstalledLibraryHost", nullptr);
  FreeLibrary(library);
  EXPECT_TRUE(platform::message_boxes::read_journal().empty());
}

INSTANTIATE_TEST_SUITE_P(each_edition, installed_library,
                         ::testing::Range<std::size_t>(0, platform::programs::setup::editions().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           const wchar_t* name = platform::programs::setup::editions().at(info.param).module_name;
                           return std::string(name, name + wcslen(name));
                         });

// Without trhtml.dll in its folder the library has no engine: one on the search path (the system folder, the
// host's folder) is not taken in its place; the first call of the engine fails as a delayed import fails, and
// the library answers the host with no view.
using installed_library_without_engine = installed_library;

TEST_F(installed_library_without_engine, takes_no_engine_from_the_search_path) {
  const auto& e = platform::programs::setup::editions().front();
  const std::wstring folder = platform::programs::setup::program_folder(e);
  const auto own = platform::paths::to_host(folder + L"trhtml.dll").host;
  std::filesystem::copy_file(own, drive_c() / "Windows" / "System32" / "trhtml.dll");
  std::filesystem::remove(own);

  HMODULE library = LoadLibraryW((folder + e.module_name + L".dll").c_str());
  ASSERT_NE(library, nullptr) << GetLastError();
  auto create = reinterpret_cast<create_application_function>(GetProcAddress(library, "create_application"));
  auto shutdown = reinterpret_cast<shutdown_application_function>(GetProcAddress(library, "shutdown_application"));
  htmlayout_product::application* app = create();
  ASSERT_NE(app, nullptr);
  HWND parent = make_parent();
  EXPECT_EQ(app->get_gui_interface()->create_view(parent), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"trhtml.dll"), nullptr);
  shutdown(app);
  DestroyWindow(parent);
  UnregisterClassW(L"InstalledLibraryHost", nullptr);
  FreeLibrary(library);
}
