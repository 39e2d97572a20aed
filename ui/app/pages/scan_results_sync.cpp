/*
 * Keeps the scan pages of two editions in step through a pair of named events. For each window, a
 * background thread creates this edition's manual-reset event and, each time the event is set,
 * posts main_view's clean-previous-results message to that window.
 * clean_previous_scanning_result_in_opposite_product sets the other edition's event, but only if
 * it already exists. scan_results_sync owns the thread and a shared block holding the window and
 * an unnamed stop event, and its destructor signals stop and waits for the thread before freeing
 * that block.
 */
#include "ui/app/pages/scan_results_sync.h"

#include <string>

#include "foundation/log/dispatcher.h"
#include "foundation/util.h"
#include "ui/app/edition.h"
#include "ui/app/main_view.h"

namespace {

replay::log::dispatcher& log() { return replay::log::module_dispatcher(); }

std::string narrow(const wchar_t* text) { return util::to_narrow(std::wstring(text)); }

// Reads GetLastError when called, so it goes straight after the message for the failing call.
void log_last_error(int level) {
  log().print(level, "%s", util::to_narrow(util::system_error_text_w(GetLastError())).c_str());
}

}  // namespace

// The two functions mirror each other, so one edition's own event is always the other edition's
// other event.
const wchar_t* own_scan_completed_event() {
  return edition::is_virus_edition() ? L"KS_SCAN_COMPLETED" : L"DNV_SCAN_COMPLETED";
}
const wchar_t* other_scan_completed_event() {
  return edition::is_virus_edition() ? L"DNV_SCAN_COMPLETED" : L"KS_SCAN_COMPLETED";
}

void clean_previous_scanning_result_in_opposite_product() {
  const std::string name = narrow(other_scan_completed_event());
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, other_scan_completed_event());
  if (!event) {
    log().print(0, "clean_previous_scanning_result_in_opposite_product(): event %s doesn't exist or can't be open",
                name.c_str());
    return;
  }
  log().print(0, "clean_previous_scanning_result_in_opposite_product(): event %s exists", name.c_str());
  if (!SetEvent(event)) {
    log().print(3,
                "clean_previous_scanning_result_in_opposite_product(): Error setting sync event w name %s to signaled "
                "state",
                name.c_str());
    log_last_error(3);
  }
  CloseHandle(event);
}

// Allocated and freed by scan_results_sync; the thread reads it until it returns, which the
// destructor waits for before deleting it.
struct scan_results_sync::shared {
  HWND window;
  HANDLE stop;  // set by the destructor
};

namespace {

DWORD WINAPI ScanResultsSyncThread(LPVOID parameter) {
  auto* state = static_cast<scan_results_sync::shared*>(parameter);
  const std::string name = narrow(own_scan_completed_event());
  log().print(0, "ScanResultsSyncThread");
  // Manual-reset and initially unsignaled; the name makes it reachable from the other edition's
  // process.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, own_scan_completed_event());
  if (!event) {
    log().print(3, "ScanResultsSyncThread(): Error creating scan sync event w name %s", name.c_str());
    log_last_error(3);
    log().print(3, "ScanResultsSyncThread(): bailing out");
    return 1;
  }
  // CreateEventW succeeds and hands back the existing event here; this thread closes it and quits,
  // so only the event's first creator waits on it.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    log().print(3, "ScanResultsSyncThread(): Tried to create sync event w name %s, but it already exists",
                name.c_str());
    log().print(3, "ScanResultsSyncThread(): bailing out");
    CloseHandle(event);
    return 1;
  }
  // When both events are set at once, the wait reports the lower index, so a pending scan signal
  // is delivered before the stop.
  const HANDLE waits[] = {event, state->stop};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) {
      log().print(0, "ScanResultsSyncThread: scan's done");
      // Posting does not wait for the window's thread, which may itself be inside the destructor
      // waiting for this thread.
      PostMessageW(state->window, main_view::clean_previous_scan_results_message(), 0, 0);
      // A manual-reset event stays signaled, so without this the next wait would return at once
      // and post again in a loop.
      ResetEvent(event);
    } else if (result == WAIT_OBJECT_0 + 1) {
      break;
    } else if (result == WAIT_FAILED || result == WAIT_TIMEOUT || result >= WAIT_ABANDONED_0) {
      log().print(3, "ScanResultsSyncThread(): Error waiting. Will sleep and retry.");
      // The retry waits on the stop event, so that closing the window is not held up by it.
      if (WaitForSingleObject(state->stop, 10000) == WAIT_OBJECT_0) break;
    }
  }
  CloseHandle(event);
  return 0;
}

}  // namespace

scan_results_sync::scan_results_sync(HWND window)
    : state_(new shared{window, CreateEventW(nullptr, TRUE, FALSE, nullptr)}) {
  thread_ = CreateThread(nullptr, 0, ScanResultsSyncThread, state_, 0, nullptr);
  if (!thread_) log().print(3, "ScanResultsSyncThread could not be started");
}

scan_results_sync::~scan_results_sync() {
  if (thread_) {
    // Sets stop first so the thread leaves its infinite wait; only then is it safe to join and
    // delete state_.
    SetEvent(state_->stop);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  if (state_->stop) CloseHandle(state_->stop);
  delete state_;
}
