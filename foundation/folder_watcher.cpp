/*
 * Watches single files through change notifications on their folders and calls each file's
 * callback on a worker thread once its last-write time has changed and then stayed unchanged for
 * quiet_period. run reads and updates entries_ without a lock, so add stops the worker, appends,
 * and restarts it only if it was running. run opens one notification per distinct folder and waits
 * on them, with the stop event at index 0.
 */
#include "foundation/folder_watcher.h"

#include <algorithm>

#include "foundation/exception.h"

namespace {

ULONGLONG last_write_time(const std::wstring& path, bool* readable) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  *readable = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != FALSE;
  if (!*readable) return 0;
  // The two halves of the FILETIME make one 64-bit count, which is only ever compared for change.
  return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

std::wstring folder_of(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

folder_watcher::folder_watcher() {
  stop_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!stop_event_) throw replay::exception_w(L"CreateEvent error.");
}

folder_watcher::~folder_watcher() {
  stop();
  CloseHandle(stop_event_);
}

void folder_watcher::add(const std::wstring& path, callback function, ULONG_PTR user_value) {
  if (path.empty() || !function) return;
  const bool was_running = worker_ != nullptr;
  stop();
  entry e;
  e.path = path;
  e.folder = folder_of(path);
  bool readable = false;
  // The time at adding is the baseline, so only a later, different time counts as a change; an
  // unreadable file starts at 0.
  e.modification_time = last_write_time(path, &readable);
  e.function = function;
  e.user_value = user_value;
  entries_.push_back(std::move(e));
  if (was_running) start();
}

void folder_watcher::start() {
  if (worker_ || entries_.empty()) return;
  running_ = true;
  // Clears a signal left by a stop whose worker had already ended, which would otherwise end the
  // new worker at once.
  ResetEvent(stop_event_);
  worker_ = CreateThread(nullptr, 0, &folder_watcher::thread_main, this, 0, nullptr);
  if (!worker_) {
    running_ = false;
    throw replay::exception_w(L"CreateThread error.");
  }
}

void folder_watcher::stop() {
  if (!worker_) return;
  SetEvent(stop_event_);
  // The worker reads the entries and its handles until it ends: it must be gone before anything changes them.
  // Callbacks only post, so the wait is short; it has no limit so that nothing is ever freed under the worker.
  WaitForSingleObject(worker_, INFINITE);
  CloseHandle(worker_);
  worker_ = nullptr;
  running_ = false;
}

DWORD WINAPI folder_watcher::thread_main(LPVOID self) {
  static_cast<folder_watcher*>(self)->run();
  return 0;
}

void folder_watcher::run() {
  std::vector<HANDLE> handles{stop_event_};
  std::vector<std::wstring> folders;  // folders[i] is watched by handles[i + 1]
  for (const auto& e : entries_) {
    if (std::find(folders.begin(), folders.end(), e.folder) != folders.end()) continue;
    HANDLE change = FindFirstChangeNotificationW(e.folder.c_str(), FALSE,
                                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (change == INVALID_HANDLE_VALUE) continue;  // a folder that cannot be watched is skipped
    handles.push_back(change);
    folders.push_back(e.folder);
  }

  using clock = std::chrono::steady_clock;
  DWORD timeout = INFINITE;
  for (;;) {
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
    if (result == WAIT_FAILED || result == WAIT_OBJECT_0) break;

    std::chrono::milliseconds next = std::chrono::milliseconds::max();
    for (size_t h = 1; h < handles.size(); ++h) {
      // Only a signalled handle is rearmed, but the files of every watched folder are reread on
      // each wake.
      if (WaitForSingleObject(handles[h], 0) == WAIT_OBJECT_0) FindNextChangeNotification(handles[h]);
      const auto now = clock::now();
      for (auto& e : entries_) {
        if (e.folder == folders[h - 1]) {
          bool readable = false;
          const ULONGLONG time = last_write_time(e.path, &readable);
          // A new time restarts the wait: the entry becomes unreported and its quiet clock starts
          // now, so a file written repeatedly is reported once, after the writes stop.
          if (readable && time != e.modification_time) {
            e.modification_time = time;
            e.reported = false;
            e.changed_at = now;
            next = std::min<std::chrono::milliseconds>(next, quiet_period);
            continue;
          }
        }
        if (e.reported) continue;
        const auto quiet_for = std::chrono::duration_cast<std::chrono::milliseconds>(now - e.changed_at);
        // With a quiet period of, say, 500 ms and the last change 200 ms ago, the report waits and
        // next becomes 300 ms.
        if (quiet_for >= quiet_period) {
          e.function(e, e.user_value);
          e.reported = true;
        } else {
          next = std::min(next, std::chrono::duration_cast<std::chrono::milliseconds>(quiet_period - quiet_for));
        }
      }
    }
    // The wait is never longer than the quiet period, and never 0 while a report is due.
    timeout = next == std::chrono::milliseconds::max()
                  ? INFINITE
                  : static_cast<DWORD>(std::clamp<long long>(next.count(), 1, 2000));
  }
  // handles[0] is the stop event, which belongs to the object and is closed by the destructor.
  for (size_t h = 1; h < handles.size(); ++h) FindCloseChangeNotification(handles[h]);
}
