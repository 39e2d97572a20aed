// Calls a function when one of a set of files has been changed and then left alone for the quiet period (2 s):
// a file written several times in a row is reported once, after its last write.
//
// A worker thread of the watcher's own waits on one change notification per watched folder (not its
// sub-folders) and compares each file's last-write time with the one it recorded. The quiet period runs on a
// monotonic clock from the moment the worker saw the last change, so the system clock being set, or a file
// time in the future or the past, never delays or hurries a report. A file that disappears keeps its recorded
// time and is not reported.
//
// Threads: add, start and stop belong to the owner's thread. Callbacks run on the worker thread and should only
// post a message; stop waits until the worker has ended, so a callback must not wait for the owner's thread.
// The constructor throws replay::exception_w "CreateEvent error.", start "CreateThread error.".
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <windows.h>

class folder_watcher {
 public:
  struct entry;
  using callback = void (*)(const entry& changed, ULONG_PTR user_value);

  struct entry {
    std::wstring path;    // full path of the file
    std::wstring folder;  // the path up to its last backslash, without it
    bool reported = true;
    ULONGLONG modification_time = 0;  // the file's last-write time (FILETIME units); 0 when it cannot be read
    callback function = nullptr;
    ULONG_PTR user_value = 0;
    std::chrono::steady_clock::time_point changed_at{};  // when the worker saw the change
  };

  static constexpr std::chrono::seconds quiet_period{2};

  folder_watcher();
  ~folder_watcher();
  folder_watcher(const folder_watcher&) = delete;
  folder_watcher& operator=(const folder_watcher&) = delete;

  // Ignored for an empty path or a null callback. A running worker is stopped, and started again afterwards so
  // that it watches the new entry's folder too.
  void add(const std::wstring& path, callback function, ULONG_PTR user_value);
  // Nothing when the worker runs already or there is no entry.
  void start();
  // Nothing when there is no worker; otherwise ends it and waits for it.
  void stop();

 private:
  static DWORD WINAPI thread_main(LPVOID self);
  void run();

  bool running_ = false;
  HANDLE stop_event_ = nullptr;
  HANDLE worker_ = nullptr;
  std::vector<entry> entries_;
};
