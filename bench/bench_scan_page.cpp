// The scan and quarantine pages in the main window (real pages, framework.html, a machine made by setup) on the
// window's thread: the engine's reports of a scan as main_view hands them to the scan page (object reports,
// infections, running-scan reports), and the lists with 10,000 rows (threats, quarantined items): moving
// through them with the keyboard, and the quarantine's mirror taking 10,000 items and one more.
#include <benchmark/benchmark.h>
#include <platform/gravik/engine.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "htmlayout_test.h"
#include "platform/programs/setup/setup.h"
#include "ui/app/main_view.h"
#include "ui/app/pages/quarantine_page.h"
#include "ui/app/pages/scan_page.h"

namespace {

namespace drive = platform::htmlayout::test;
constexpr UINT vk_next = 0x22, vk_home = 0x24;

HMODULE this_module() { return reinterpret_cast<HMODULE>(&this_module); }

LRESULT CALLBACK host_procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

struct keeping_factory : page_factory {
  std::unique_ptr<scan_page_controller> scan(const page_context& c) override {
    auto page = page_factory::scan(c);
    scan_made = dynamic_cast<scan_page*>(page.get());
    return page;
  }
  std::unique_ptr<quarantine_page_controller> quarantine(const page_context& c) override {
    auto page = page_factory::quarantine(c);
    quarantine_made = dynamic_cast<quarantine_page*>(page.get());
    return page;
  }
  scan_page* scan_made = nullptr;
  quarantine_page* quarantine_made = nullptr;
};

// One main window for the whole program, on this (the window's) thread.
struct window {
  window() {
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    config::initialize(this_module());
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = host_procedure;
    wc.lpszClassName = L"ScanPageBenchHost";
    RegisterClassExW(&wc);
    parent = CreateWindowExW(0, L"ScanPageBenchHost", L"", WS_OVERLAPPEDWINDOW, 0, 0, 900, 700, nullptr, nullptr,
                             nullptr, nullptr);
    auto made = std::make_unique<keeping_factory>();
    pages = made.get();
    view = std::make_unique<main_view>(
        std::move(made), platform::programs::setup::program_folder(platform::programs::setup::editions()[0]));
    hwnd = view->create_view(parent);
    MoveWindow(hwnd, 0, 0, 900, 700, TRUE);
    // The engine's first report shows the overview; then the window is ready.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end && !overview_shown()) pump();
  }
  ~window() {
    view.reset();
    DestroyWindow(parent);
    platform::gravik::stop_service();
  }
  void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool overview_shown() {
    HELEMENT li = find("#navigation_panel li[current]");
    const wchar_t* name = nullptr;
    if (li) HTMLayoutGetAttributeByName(li, "name", &name);
    return name && std::wstring(name) == L"overview";
  }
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

  platform::testing::scoped_machine machine;
  HWND parent = nullptr;
  HWND hwnd = nullptr;
  keeping_factory* pages = nullptr;
  std::unique_ptr<main_view> view;
};

window& the_window() {
  static window w;
  return w;
}

std::vector<std::wstring> object_names(int n) {
  std::vector<std::wstring> out;
  for (int i = 0; i < n; ++i)
    out.push_back(L"C:\\Users\\Public\\Documents\\folder " + std::to_wstring(i / 100) + L"\\file " +
                  std::to_wstring(i) + L".dat");
  return out;
}

av::infection threat(const std::wstring& object, int i) {
  av::infection found;
  found.object = object;
  found.name = L"Test.Threat." + std::to_wstring(i);
  found.kind = 1 + i % 3;
  found.action = 1;
  found.object_type = 1;
  return found;
}

// A scan of 10,000 objects with 1,000 infections among them, as the engine reports it: each report handed to
// the page on the window's thread (main_view's dispatch calls these handlers). The counters move at most every
// 200 ms, so most object reports only count.
void BM_ScanPage_10000ObjectsWith1000Infections(benchmark::State& state) {
  window& w = the_window();
  scan_page& page = *w.pages->scan_made;
  w.view->switch_to_page(L"scan");
  const auto names = object_names(10000);
  for (auto _ : state) {
    page.clear_previous_scanning_result(true);
    page.on_scanning_drives_begin();
    for (int i = 0; i < 10000; ++i) {
      page.on_object_scanned(names[static_cast<std::size_t>(i)], i + 1);
      if (i % 10 == 9) page.on_infection_found(threat(names[static_cast<std::size_t>(i)], i));
    }
    page.on_scan_finished();
  }
  state.SetItemsProcessed(state.iterations() * 11000);
  state.counters["us_per_report"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 11000,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ScanPage_10000ObjectsWith1000Infections)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The report that always reaches the page's texts (the engine's once-a-second running-scan report): the
// counters, the current object, the header and the elapsed time.
void BM_ScanPage_RunningScanReport(benchmark::State& state) {
  window& w = the_window();
  scan_page& page = *w.pages->scan_made;
  av::scan_settings settings;
  settings.detect_viruses = true;
  settings.detect_spyware = true;
  const auto names = object_names(1000);
  int i = 0;
  for (auto _ : state) {
    page.on_scan_progress(settings, i / 10, i + 1, names[static_cast<std::size_t>(i % 1000)]);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanPage_RunningScanReport)->Unit(benchmark::kMicrosecond);

// One infection more in a table of 10,000: the newest row made current and shown.
void BM_ScanPage_InfectionInto10000(benchmark::State& state) {
  window& w = the_window();
  scan_page& page = *w.pages->scan_made;
  w.view->switch_to_page(L"scan");
  page.clear_previous_scanning_result(true);
  page.on_scanning_drives_begin();
  const auto names = object_names(10000);
  for (int i = 0; i < 10000; ++i) page.on_infection_found(threat(names[static_cast<std::size_t>(i)], i));
  int i = 0;
  for (auto _ : state) {
    page.on_infection_found(threat(names[static_cast<std::size_t>(i % 10000)], i));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  page.clear_previous_scanning_result(true);
}
BENCHMARK(BM_ScanPage_InfectionInto10000)->Unit(benchmark::kMicrosecond);

// Page Down through the threats table of 10,000 rows, back to the top every 100 pages.
void BM_ThreatsTable_PageDownIn10000(benchmark::State& state) {
  window& w = the_window();
  scan_page& page = *w.pages->scan_made;
  w.view->switch_to_page(L"scan");
  page.clear_previous_scanning_result(true);
  page.on_scanning_drives_begin();
  const auto names = object_names(10000);
  for (int i = 0; i < 10000; ++i) page.on_infection_found(threat(names[static_cast<std::size_t>(i)], i));
  HELEMENT table = w.find("#threats-table");
  drive::key(table, vk_home);
  int n = 0;
  for (auto _ : state) {
    drive::key(table, ++n % 100 == 0 ? vk_home : vk_next);
  }
  state.SetItemsProcessed(state.iterations());
  page.clear_previous_scanning_result(true);
}
BENCHMARK(BM_ThreatsTable_PageDownIn10000)->Unit(benchmark::kMicrosecond);

std::vector<av::quarantine_item> quarantine_items(int n, int first = 0) {
  std::vector<av::quarantine_item> items;
  for (int i = first; i < first + n; ++i) {
    av::quarantine_item q;
    q.folder = L"C:\\Users\\Public\\Documents\\folder " + std::to_wstring(i / 100);
    q.file_name = L"file " + std::to_wstring(i) + L".dat";
    q.infection_name = L"Test.Threat." + std::to_wstring(i);
    q.size = 1000 + i;
    q.time = 1700000000 + i;
    q.id = L"q" + std::to_wstring(i);
    items.push_back(q);
  }
  return items;
}

// The quarantine's mirror taking a list of 10,000 items (the engine's first report) and giving them back.
void BM_Quarantine_10000ItemsArriveAndGo(benchmark::State& state) {
  window& w = the_window();
  quarantine_page& page = *w.pages->quarantine_made;
  w.view->switch_to_page(L"quarantine");
  const auto items = quarantine_items(10000);
  for (auto _ : state) {
    page.on_quarantine_changed(av::quarantine_added, items);
    page.on_quarantine_changed(av::quarantine_deleted, items);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Quarantine_10000ItemsArriveAndGo)->Unit(benchmark::kMillisecond);

// One item quarantined while 10,000 are listed (each scan's infection, with automatic quarantine), and Page
// Down through that list.
void BM_Quarantine_OneMoreInto10000(benchmark::State& state) {
  window& w = the_window();
  quarantine_page& page = *w.pages->quarantine_made;
  w.view->switch_to_page(L"quarantine");
  page.on_quarantine_changed(av::quarantine_added, quarantine_items(10000));
  int next = 10000;
  for (auto _ : state) {
    const auto one = quarantine_items(1, next++);
    page.on_quarantine_changed(av::quarantine_added, one);
    state.PauseTiming();
    page.on_quarantine_changed(av::quarantine_deleted, one);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
  page.on_quarantine_changed(av::quarantine_deleted, quarantine_items(10000));
}
BENCHMARK(BM_Quarantine_OneMoreInto10000)->Unit(benchmark::kMicrosecond);

void BM_QuarantineTable_PageDownIn10000(benchmark::State& state) {
  window& w = the_window();
  quarantine_page& page = *w.pages->quarantine_made;
  w.view->switch_to_page(L"quarantine");
  page.on_quarantine_changed(av::quarantine_added, quarantine_items(10000));
  HELEMENT table = w.find("#quarantine-table");
  drive::key(table, vk_home);
  int n = 0;
  for (auto _ : state) drive::key(table, ++n % 100 == 0 ? vk_home : vk_next);
  state.SetItemsProcessed(state.iterations());
  page.on_quarantine_changed(av::quarantine_deleted, quarantine_items(10000));
}
BENCHMARK(BM_QuarantineTable_PageDownIn10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
