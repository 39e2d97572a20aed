// The installed user-interface library of each edition, loaded into this process as its host loads it, with its
// pages driven through the HTML engine's test driver. This program carries the Win32 layer and the HTML engine
// and exports them, as a host does, so the library's windows and documents are this process's.
#include <gtest/gtest.h>
#include <libloaderapi.h>
#include <platform/gravik/engine.h>
#include <platform/message_box_journal.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "htmlayout.h"
#include "htmlayout_dom.h"
#include "htmlayout_test.h"
#include "platform/programs/host/ui_library.h"
#include "platform/programs/setup/setup.h"

// The library carries its own copy of the HTML engine, whose two global variables bind to this program's copy
// (one engine per process, as trhtml.dll is on Windows): the address sanitizer's one-definition check would take
// that intended binding for a fault.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=0"; }

namespace {

namespace drive = platform::htmlayout::test;

class installed_library : public platform::testing::machine_test {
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
  static HELEMENT find(HWND view, const char* selector) {
    HELEMENT root = nullptr;
    if (HTMLayoutGetRootElement(view, &root) != HLDOM_OK || !root) return nullptr;
    HELEMENT found = nullptr;
    HTMLayoutSelectElements(
        root, selector,
        [](HELEMENT he, LPVOID p) -> BOOL {
          *static_cast<HELEMENT*>(p) = he;
          return TRUE;
        },
        &found);
    return found;
  }
  static std::wstring display(HWND view, const char* selector) {
    const wchar_t* v = nullptr;
    HTMLayoutGetStyleAttribute(find(view, selector), "display", &v);
    return v ? v : L"";
  }
};

}  // namespace

TEST_F(installed_library, each_edition_shows_its_overview_and_its_pages_answer_the_navigation) {
  for (const auto& e : platform::programs::setup::editions()) {
    SCOPED_TRACE(std::string(e.module_name, e.module_name + wcslen(e.module_name)));
    const std::wstring path = platform::programs::setup::program_folder(e) + e.module_name + L".dll";
    HMODULE library = LoadLibraryW(path.c_str());
    ASSERT_NE(library, nullptr) << GetLastError();
    auto create = reinterpret_cast<create_application_function>(GetProcAddress(library, "create_application"));
    auto shutdown = reinterpret_cast<shutdown_application_function>(GetProcAddress(library, "shutdown_application"));
    ASSERT_TRUE(create && shutdown);
    htmlayout_product::application* app = create();
    ASSERT_NE(app, nullptr);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"InstalledLibraryHost";
    RegisterClassExW(&wc);
    HWND parent = CreateWindowExW(0, L"InstalledLibraryHost", L"", WS_OVERLAPPEDWINDOW, 0, 0, 1000, 760, nullptr,
                                  nullptr, nullptr, nullptr);
    htmlayout_product::gui_interface* gui = app->get_gui_interface();
    ASSERT_NE(gui, nullptr);
    HWND view = gui->create_view(parent);
    ASSERT_NE(view, nullptr);
    MoveWindow(view, 0, 0, 1000, 760, TRUE);
    EXPECT_EQ(std::wstring(gui->get_title()), e.product_name);

    // The engine reports its state: the overview is shown and the navigation works.
    EXPECT_TRUE(pump_until(
        [&] { return display(view, "#overview-page") == L"" && display(view, "#waiting-page") == L"none"; }));
    drive::click(find(view, "#navigation_panel li[name=scan]"));
    EXPECT_TRUE(pump_until([&] { return display(view, "#scan-page") == L""; }));
    EXPECT_EQ(display(view, "#overview-page"), L"none");
    // The about box shows the suite's version.
    EXPECT_FALSE(drive::dump(find(view, "#version_number")).empty());

    shutdown(app);
    DestroyWindow(parent);
    UnregisterClassW(L"InstalledLibraryHost", nullptr);
    FreeLibrary(library);
  }
  EXPECT_TRUE(platform::message_boxes::read_journal().empty());
}
