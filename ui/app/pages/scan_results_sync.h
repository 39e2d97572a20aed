// Both editions may be installed on one computer, each with its main window, scanning the same files with the
// same engine. When a scan starts in one edition, the results the other edition's scan page still shows are
// old: each edition waits on a named event of its own ("DNV_SCAN_COMPLETED" for the spyware edition,
// "KS_SCAN_COMPLETED" for the virus edition, in the logon session) and sets the other edition's event when it
// starts a scan. The waiting thread turns the signal into CLEAN_PREV_SCAN_RESULTS for its main window, which
// clears its scan results without signalling back.
#pragma once

#include <windows.h>

// The events of this edition and of the other one.
const wchar_t* own_scan_completed_event();
const wchar_t* other_scan_completed_event();

// Sets the other edition's event when that edition's window waits on it. Only opens the event: probing never
// creates it, so a window of the other edition starting at that moment still becomes its owner.
void clean_previous_scanning_result_in_opposite_product();

// The thread that waits on this edition's event for one main window. Only the first window of an edition in a
// logon session owns the event; a later one logs that it exists and is not told. The destructor stops the
// thread and closes the event, so a window made later in the same process owns it again.
class scan_results_sync {
 public:
  explicit scan_results_sync(HWND window);
  ~scan_results_sync();
  scan_results_sync(const scan_results_sync&) = delete;
  scan_results_sync& operator=(const scan_results_sync&) = delete;

  struct shared;  // what the thread reads: the window and the stop event

 private:
  shared* state_;
  HANDLE thread_ = nullptr;
};
