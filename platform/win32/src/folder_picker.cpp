// The folder browser of the machine: answers from the machine's folder-picker script, else from the person on
// the machine's screen.
#include "platform/folder_picker.h"

#include <fcntl.h>
#include <platform/screen/json.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/screen_link.h"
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

// ---- the folder browser on the machine's screen -----------------------------------------------------------------
// Each step is one question to the page: the folder shown ("" for the machine's drives) with its subfolders;
// the page answers with a folder to open, the folder picked, or nothing (the person cancelled, or no page).

constexpr std::size_t kMaxListed = 2000;

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// A folder of the machine the page named: its normalised Windows path, when it is one.
std::optional<std::wstring> machine_folder(const std::string& utf8) {
  if (utf8.empty() || utf8.size() > 4 * MAX_PATH) return std::nullopt;
  const auto m = platform::paths::to_host(platform::win32::from_utf8(utf8));
  std::error_code ec;
  if (m.error != 0 || m.host.empty() || !std::filesystem::is_directory(m.host, ec)) return std::nullopt;
  return m.windows;
}

std::vector<std::wstring> drives() {
  std::vector<std::wstring> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(platform::machine::root() / "dosdevices", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
    std::error_code ec2;
    if (!std::filesystem::is_directory(it->path(), ec2)) continue;
    out.push_back(std::wstring(1, static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(name[0])))) + L":\\");
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::wstring> subfolders(const std::wstring& folder) {
  std::vector<std::wstring> out;
  const auto m = platform::paths::to_host(folder);
  if (m.error != 0 || m.host.empty()) return out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(m.host, ec), end; !ec && it != end && out.size() < kMaxListed;
       it.increment(ec)) {
    std::error_code ec2;
    if (!it->is_directory(ec2)) continue;
    const std::wstring name = platform::win32::from_utf8(it->path().filename().string());
    out.push_back(folder + (folder.empty() || folder.back() == L'\\' ? L"" : L"\\") + name);
  }
  std::sort(out.begin(), out.end(), [](const std::wstring& a, const std::wstring& b) { return lower(a) < lower(b); });
  return out;
}

// The folder above ("" above a drive's root).
std::wstring parent_of(const std::wstring& folder) {
  if (folder.size() <= 3) return L"";
  const std::size_t cut = folder.find_last_of(L'\\');
  if (cut == std::wstring::npos) return L"";
  return cut <= 2 ? folder.substr(0, 3) : folder.substr(0, cut);
}

std::optional<std::wstring> browse_on_screen(const BROWSEINFOW& bi) {
  namespace json = platform::screen::json;
  std::wstring at;
  for (;;) {
    std::string members = "\"w\":\"" + std::to_string(reinterpret_cast<std::uintptr_t>(bi.hwndOwner)) + "\",\"title\":";
    json::append_quoted(&members, platform::win32::to_utf8(bi.lpszTitle ? bi.lpszTitle : L""));
    members += ",\"at\":";
    json::append_quoted(&members, platform::win32::to_utf8(at));
    if (!at.empty()) {
      members += ",\"up\":";
      json::append_quoted(&members, platform::win32::to_utf8(parent_of(at)));
    }
    members += ",\"folders\":[";
    bool first = true;
    for (const std::wstring& f : at.empty() ? drives() : subfolders(at)) {
      if (!first) members += ',';
      first = false;
      json::append_quoted(&members, platform::win32::to_utf8(f));
    }
    members += ']';
    auto answer = platform::screen_link::ask("folders", members);
    if (!answer) return std::nullopt;
    auto v = json::parse(*answer, 8);
    if (!v) return std::nullopt;
    if (v->get("pick")) return machine_folder(v->text("pick"));
    if (!v->get("open")) return std::nullopt;  // cancelled
    const std::string open = v->text("open");
    if (open.empty()) {
      at.clear();
    } else if (auto f = machine_folder(open)) {
      at = *f;
    }  // else: no such folder (any more): the same folder again
  }
}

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
  bool scripted = false;
  {
    script_lock lock;
    std::vector<std::wstring> answers = read_script();
    if (!answers.empty()) {
      scripted = true;
      answer = answers.front();
      answers.erase(answers.begin());
      write_script(answers);
    }
  }
  // Without a scripted answer the person chooses on the machine's screen (no screen: a cancel).
  if (!scripted) {
    if (!platform::screen_link::enabled()) return nullptr;
    auto picked = browse_on_screen(*lpbi);
    if (!picked) return nullptr;
    answer = *picked;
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
