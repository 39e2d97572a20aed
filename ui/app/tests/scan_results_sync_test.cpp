// The editions tell each other of a scan start through their named events: the thread of the first window of
// an edition owns its event and turns a signal into CLEAN_PREV_SCAN_RESULTS; the other edition is played by a
// child process.
#include "ui/app/pages/scan_results_sync.h"

#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>

#include <chrono>
#include <functional>
#include <thread>

#include "log_capture.h"
#include "page_fixture.h"
#include "ui/app/main_view.h"

namespace {

using platform::testing::child_process;

bool wait_until(const std::function<bool()>& done, HWND pump = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (pump) {
      MSG m;
      while (PeekMessageW(&m, pump, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool event_exists(const wchar_t* name) {
  HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, name);
  if (h) CloseHandle(h);
  return h != nullptr;
}

// The other edition sets our event, as its scan start does.
int set_from_other_process(const wchar_t* name) {
  child_process other([name](child_process&) {
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    const bool set = e && SetEvent(e);
    if (e) CloseHandle(e);
    return set ? 0 : 1;
  });
  return other.wait();
}

class scan_results_sync_test : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"ScanSyncTest";
    RegisterClassExW(&wc);
    for (HWND& w : windows)
      w = CreateWindowExW(0, L"ScanSyncTest", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    for (HWND w : windows) DestroyWindow(w);
    UnregisterClassW(L"ScanSyncTest", nullptr);
    machine_test::TearDown();
  }
  // Takes one CLEAN_PREV_SCAN_RESULTS of the window, waiting for it.
  bool told(HWND window) {
    const UINT clean = main_view::clean_previous_scan_results_message();
    return wait_until([&] {
      MSG m;
      return PeekMessageW(&m, window, clean, clean, PM_REMOVE) != FALSE;
    });
  }
  bool untold(HWND window) {
    const UINT clean = main_view::clean_previous_scan_results_message();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    MSG m;
    return PeekMessageW(&m, window, clean, clean, PM_REMOVE) == FALSE;
  }
  HWND windows[3] = {};
};

using scan_results_page_test = page_testing::page_window_test;

}  // namespace

TEST_F(scan_results_sync_test, the_first_window_of_an_edition_is_told_and_a_later_one_takes_over_when_it_goes) {
  log_capture log;
  EXPECT_STREQ(own_scan_completed_event(), L"DNV_SCAN_COMPLETED");  // the tests run as the spyware edition
  auto first = std::make_unique<scan_results_sync>(windows[0]);
  ASSERT_TRUE(wait_until([] { return event_exists(L"DNV_SCAN_COMPLETED"); }));
  {
    // A second window of the edition in this session is not told.
    scan_results_sync second(windows[1]);
    ASSERT_TRUE(wait_until([&] { return log.contains("3 ScanResultsSyncThread(): bailing out"); }));
    EXPECT_TRUE(log.contains(
        "3 ScanResultsSyncThread(): Tried to create sync event w name DNV_SCAN_COMPLETED, but it already exists"));
    ASSERT_EQ(set_from_other_process(L"DNV_SCAN_COMPLETED"), 0);
    EXPECT_TRUE(told(windows[0]));
    EXPECT_TRUE(untold(windows[1]));
    // Two starts in a row give at least one message; the event is ready again afterwards.
    ASSERT_EQ(set_from_other_process(L"DNV_SCAN_COMPLETED"), 0);
    EXPECT_TRUE(told(windows[0]));
  }
  // The first window's page goes: the event goes with it, and a window made later owns it again.
  first.reset();
  EXPECT_FALSE(event_exists(L"DNV_SCAN_COMPLETED"));
  scan_results_sync third(windows[2]);
  ASSERT_TRUE(wait_until([] { return event_exists(L"DNV_SCAN_COMPLETED"); }));
  ASSERT_EQ(set_from_other_process(L"DNV_SCAN_COMPLETED"), 0);
  EXPECT_TRUE(told(windows[2]));
}

TEST_F(scan_results_sync_test, the_probe_sets_the_other_editions_event_only_when_it_waits_and_never_creates_it) {
  log_capture log;
  clean_previous_scanning_result_in_opposite_product();
  EXPECT_TRUE(
      log.contains("0 clean_previous_scanning_result_in_opposite_product(): event KS_SCAN_COMPLETED doesn't exist or "
                   "can't be open"));
  EXPECT_FALSE(event_exists(L"KS_SCAN_COMPLETED")) << "nothing left behind";

  // The other edition's window waits on its event in another process.
  child_process other([](child_process& self) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, L"KS_SCAN_COMPLETED");
    if (!e || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
    self.signal();
    return WaitForSingleObject(e, 20000) == WAIT_OBJECT_0 ? 0 : 2;
  });
  ASSERT_TRUE(other.wait_signal());
  clean_previous_scanning_result_in_opposite_product();
  EXPECT_EQ(other.wait(), 0);
  EXPECT_TRUE(log.contains("0 clean_previous_scanning_result_in_opposite_product(): event KS_SCAN_COMPLETED exists"));
}

TEST_F(scan_results_page_test, a_scan_started_by_the_other_edition_empties_the_page_without_changing_its_view) {
  log_capture log;
  scan_page& page = start();
  view->switch_to_page(L"scan");
  page.on_scanning_drives_begin();
  page.on_infection_found(threat(L"C:\\old", 1));
  page.on_scan_progress(av::scan_settings{}, 65, 12, L"C:\\old");
  page.on_scan_finished();
  ASSERT_EQ(page.current_sub_page(), "report");
  ASSERT_TRUE(pump_until([] { return event_exists(L"DNV_SCAN_COMPLETED"); }));

  // The other edition waits on its own event: our clearing from its signal must not set it.
  child_process other([](child_process& self) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, L"KS_SCAN_COMPLETED");
    if (!e) return 1;
    self.signal();
    return WaitForSingleObject(e, 1500) == WAIT_TIMEOUT ? 0 : 2;
  });
  ASSERT_TRUE(other.wait_signal());
  ASSERT_EQ(set_from_other_process(L"DNV_SCAN_COMPLETED"), 0);
  ASSERT_TRUE(pump_until([&] { return page.threats().empty(); }));
  EXPECT_EQ(text("#scanned-objects"), L"0");
  EXPECT_EQ(text("#time-elapsed"), L"00:00:00");
  EXPECT_EQ(page.current_sub_page(), "report") << "the view stays as it is";
  EXPECT_EQ(other.wait(), 0) << "no signal back";
}
