// The main window with the real pages on a machine made by setup, with the scanning engine made for tests (its
// journal answers which requests reached it): what the page tests share.
#pragma once

#include <gtest/gtest.h>
#include <platform/gravik/engine.h>
#include <platform/launch_journal.h>
#include <platform/paths.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "engine_fixture.h"
#include "htmlayout_test.h"
#include "platform/programs/setup/setup.h"
#include "ui/app/dialogs.h"
#include "ui/app/main_view.h"
#include "ui/app/pages/overview_page.h"
#include "ui/app/pages/scan_page.h"

namespace page_testing {

namespace drive = platform::htmlayout::test;

inline HMODULE this_module() { return reinterpret_cast<HMODULE>(&this_module); }

// The real pages; remembers the scan page it made.
struct keeping_factory : page_factory {
  // Builds the real page through the base factory and keeps a non-owning pointer to it for
  // start(); the dynamic_cast leaves made null if the base returns some other
  // scan_page_controller.
  std::unique_ptr<scan_page_controller> scan(const page_context& c) override {
    auto page = page_factory::scan(c);
    made = dynamic_cast<scan_page*>(page.get());
    return page;
  }
  std::unique_ptr<overview_page_controller> overview(const page_context& c) override {
    auto page = page_factory::overview(c);
    overview_made = dynamic_cast<overview_page*>(page.get());
    return page;
  }
  // Non-owning: the pages belong to whoever took the returned unique_ptr.
  scan_page* made = nullptr;
  overview_page* overview_made = nullptr;
};

// Default handling only; this window just parents the view and gives it a 900×700 area.
inline LRESULT CALLBACK host_procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

class page_window_test : public engine_testing::engine_test {
 protected:
  // Order matters: the base engine test comes first, then setup builds the machine, the test
  // engine replaces the installed one so its journal can be queried, and config is initialized
  // before any config file is read.
  void SetUp() override {
    engine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    platform::gravik::install_for_tests(machine_root());  // setup laid down the production engine: we ask its journal
    config::initialize(this_module());
    // The folder of the first edition that setup lists; start() hands it to main_view.
    folder = platform::programs::setup::program_folder(platform::programs::setup::editions()[0]);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = host_procedure;
    wc.lpszClassName = L"ScanPageTestHost";
    // Registered per test and unregistered in TearDown, so each test gets a fresh registration.
    RegisterClassExW(&wc);
    parent = CreateWindowExW(0, L"ScanPageTestHost", L"", WS_OVERLAPPEDWINDOW, 0, 0, 900, 700, nullptr, nullptr,
                             nullptr, nullptr);
    platform::launch::set_mode(platform::launch::mode::record_only);
  }
  void TearDown() override {
    // The view goes before its parent window and before the engine test's teardown, so it is
    // destroyed while both still exist.
    view.reset();
    if (parent) DestroyWindow(parent);
    // Done after DestroyWindow, once no window of the class is left.
    UnregisterClassW(L"ScanPageTestHost", nullptr);
    engine_test::TearDown();
  }

  // The main window with the real pages, once the engine has reported (the overview is shown).
  scan_page& start() {
    // The raw pointer is taken before ownership moves into the view; it is how the test reaches
    // the pages the view builds.
    auto factory = std::make_unique<keeping_factory>();
    keeping_factory* pages = factory.get();
    view = std::make_unique<main_view>(std::move(factory), folder);
    hwnd = view->create_view(parent);
    // EXPECT rather than ASSERT, because this function returns a reference.
    EXPECT_NE(hwnd, nullptr);
    MoveWindow(hwnd, 0, 0, 900, 700, TRUE);
    // Waits up to 60 seconds for the navigation to mark "overview" current; overview_made is read
    // only after that. The returned scan page requires that the view has asked the factory for one
    // by then.
    EXPECT_TRUE(pump_until([&] { return current_page() == "overview"; }));
    overview = pages->overview_made;
    return *pages->made;
  }
  // Dispatches every pending message on this thread, then tests done, then sleeps 2 ms, and
  // returns false once bound has passed. Because done is tested only after a pump, a predicate
  // that is already true still costs exactly one round of dispatching.
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Yields the first element matching the selector, because a TRUE return from the callback ends
  // the enumeration. It yields null when nothing matches.
  HELEMENT find(const char* selector) {
    HELEMENT found = nullptr;
    HTMLayoutSelectElements(
        view->root_element(), selector,
        [](HELEMENT he, LPVOID p) -> BOOL {
          *static_cast<HELEMENT*>(p) = he;
          return TRUE;
        },
        &found);
    return found;
  }
  // Each wchar_t of the name is narrowed to a char. "(none)" covers both a missing current item
  // and a missing name attribute.
  std::string current_page() {
    HELEMENT li = find("#navigation_panel li[current]");
    const wchar_t* name = nullptr;
    if (li) HTMLayoutGetAttributeByName(li, "name", &name);
    return li && name ? std::string(name, name + wcslen(name)) : "(none)";
  }
  // unchecked_ref accepts a null element, so a selector that matches nothing gives "(missing)".
  std::wstring text(const char* selector) {
    htmlaux::element e = htmlaux::unchecked_ref(find(selector));
    return e.is_valid() ? e.text() : L"(missing)";
  }
  // An unset style, or no element at all, gives an empty string.
  std::wstring style(const char* selector, const char* name) {
    const wchar_t* v = nullptr;
    HTMLayoutGetStyleAttribute(find(selector), name, &v);
    return v ? v : L"";
  }
  // The start_scanning requests the engine received, one line each.
  std::vector<std::string> scans() {
    std::vector<std::string> out;
    std::istringstream lines(journal());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("GRV_start_scanning", 0) == 0) out.push_back(line);
    return out;
  }
  // Writes under the config lock and commits; mask() reads under the same lock without committing.
  void set_mask(std::int32_t mask) {
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    product.record().m_detect_spyware_mask = mask;
    scope.commit();
  }
  std::int32_t mask() {
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    return product.record().m_detect_spyware_mask;
  }
  // Ticks folders of the custom tree as the tree does (an element with "check" and "path", then the tree's
  // selection change).
  void tick(const std::vector<std::wstring>& paths) {
    htmlaux::element tree = htmlaux::element_ref(find("#custom_scan_tree"));
    for (const std::wstring& path : paths) {
      htmlaux::element option = htmlaux::element::create("option", path.c_str());
      option.set_attribute("path", path.c_str());
      option.set_attribute("check", L"on");
      tree.append(option);
      option.send_event(SELECT_SELECTION_CHANGED, 0, option);
    }
  }
  // The node of the custom tree with that path.
  HELEMENT tree_node(const std::wstring& path) {
    std::string selector = "#custom_scan_tree [path=\"";
    for (wchar_t c : path) {
      if (c == L'\\') selector += '\\';
      selector += static_cast<char>(c);
    }
    return find((selector + "\"]").c_str());
  }
  // The paths of a tree node's children, in order ("" for the tree itself).
  std::vector<std::wstring> tree_children(const std::wstring& path) {
    htmlaux::element node = htmlaux::element_ref(path.empty() ? find("#custom_scan_tree") : tree_node(path));
    std::vector<std::wstring> out;
    for (unsigned i = 0; i < node.children_count(); ++i)
      if (const wchar_t* p = node.child(i).get_attribute("path")) out.push_back(p);
    return out;
  }
  // Only object and kind vary; the name is always Test.Threat.
  av::infection threat(const std::wstring& object, std::int32_t kind) {
    av::infection i;
    i.object = object;
    i.name = L"Test.Threat";
    i.kind = kind;
    return i;
  }

  std::wstring folder;
  HWND parent = nullptr;
  HWND hwnd = nullptr;
  std::unique_ptr<main_view> view;
  // Set by start() once the overview is current.
  overview_page* overview = nullptr;
};

}  // namespace page_testing
