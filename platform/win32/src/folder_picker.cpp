// The folder browser of the machine: answers from the machine's folder-picker script.
#include "platform/folder_picker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/machine.h"
#include "shlobj.h"
#include "utf8_text.h"
#include "windows.h"

namespace {

std::filesystem::path script_file() { return platform::machine::root() / "folder-picker.txt"; }

// Holds the script's lock (a flock on the script's own lock file) for one read-modify-write.
class script_lock {
 public:
  script_lock() {
    const auto path = platform::machine::root() / "folder-picker.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~script_lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  script_lock(const script_lock&) = delete;
  script_lock& operator=(const script_lock&) = delete;

 private:
  int fd_ = -1;
};

std::vector<std::wstring> read_script() {
  std::vector<std::wstring> answers;
  std::ifstream in(script_file(), std::ios::binary);
  for (std::string line; std::getline(in, line);) answers.push_back(platform::win32::from_utf8(line));
  return answers;
}

void write_script(const std::vector<std::wstring>& answers) {
  auto temporary = script_file();
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const auto& a : answers) out << platform::win32::to_utf8(a) << "\n";
  }
  std::filesystem::rename(temporary, script_file());
}

// An item: a marker and the path, in one CoTaskMem block.
constexpr std::uint32_t item_magic = 0x50494431;  // "PID1"
struct item {
  std::uint32_t magic;
  wchar_t path[1];
};

}  // namespace

namespace platform::folder_picker {

void script(const std::vector<std::wstring>& answers) {
  script_lock lock;
  write_script(answers);
}

std::vector<std::wstring> pending() {
  script_lock lock;
  return read_script();
}

}  // namespace platform::folder_picker

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW lpbi) {
  if (!lpbi) return nullptr;
  std::wstring answer;
  {
    script_lock lock;
    std::vector<std::wstring> answers = read_script();
    if (answers.empty()) return nullptr;  // the user cancels
    answer = answers.front();
    answers.erase(answers.begin());
    write_script(answers);
  }
  if (answer.empty()) return nullptr;
  if (answer == L"::") answer.clear();  // an item without a file-system path
  const std::size_t bytes = offsetof(item, path) + (answer.size() + 1) * sizeof(wchar_t);
  auto* picked = static_cast<item*>(std::malloc(bytes));
  if (!picked) return nullptr;
  picked->magic = item_magic;
  std::memcpy(picked->path, answer.c_str(), (answer.size() + 1) * sizeof(wchar_t));
  if (lpbi->pszDisplayName) {
    const std::wstring name = std::filesystem::path(answer).filename().wstring();
    const std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
    std::wmemcpy(lpbi->pszDisplayName, name.c_str(), n);
    lpbi->pszDisplayName[n] = 0;
  }
  return reinterpret_cast<PIDLIST_ABSOLUTE>(picked);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath) {
  const auto* picked = reinterpret_cast<const item*>(pidl);
  if (!pszPath) return FALSE;
  pszPath[0] = 0;
  if (!picked || picked->magic != item_magic) return FALSE;
  const std::size_t n = std::wcslen(picked->path);
  if (n == 0 || n >= MAX_PATH) return FALSE;
  std::wmemcpy(pszPath, picked->path, n + 1);
  return TRUE;
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }
