// GetWindowsDirectoryW and GetSystemDirectoryW (see sysinfoapi.h and platform/system_folders.h).
#include <errhandlingapi.h>
#include <platform/system_folders.h>
#include <sysinfoapi.h>
#include <winerror.h>

#include <cwchar>
#include <mutex>

namespace {

// The lock guards the folder text, which can be changed by set_windows_directory while other
// threads read it.
std::mutex folder_lock;
std::wstring windows_folder = L"C:\\Windows";

// Empty text fails with ERROR_PATH_NOT_FOUND. A null or too-small buffer gets the size needed
// including the terminator. For "C:\Windows" (10 characters), a size of 10 returns 11, while a
// size of 11 copies the text and returns 10.
UINT answer(const std::wstring& text, LPWSTR buffer, UINT size) {
  if (text.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (!buffer || size <= text.size()) return static_cast<UINT>(text.size() + 1);
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<UINT>(text.size());
}

// Returns a copy taken under the lock, so callers never read the shared string unguarded.
std::wstring current() {
  std::lock_guard guard(folder_lock);
  return windows_folder;
}

}  // namespace

namespace platform {

void set_windows_directory(const std::wstring& windows_path) {
  std::lock_guard guard(folder_lock);
  windows_folder = windows_path;
}

void reset_windows_directory() { set_windows_directory(L"C:\\Windows"); }

}  // namespace platform

UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) { return answer(current(), lpBuffer, uSize); }

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  const std::wstring w = current();
  // An empty Windows folder stays empty, so the call fails instead of answering "\System32".
  return answer(w.empty() ? w : w + L"\\System32", lpBuffer, uSize);
}
