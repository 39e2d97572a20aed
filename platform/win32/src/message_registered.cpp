// RegisterWindowMessageW: one table per logon session, a file in the session's run folder, so that every
// process of the session gets the same number for the same name (compared without case).
#include <errhandlingapi.h>
#include <fcntl.h>
#include <platform/machine.h>
#include <sys/file.h>
#include <unistd.h>
#include <winerror.h>
#include <winuser.h>

#include <cwctype>
#include <fstream>
#include <map>
#include <sstream>

#include "user_state.h"

namespace user = platform::win32::user;

namespace platform::win32::user {

std::string hex_encode(const std::wstring& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 8);
  for (wchar_t c : text) {
    const auto v = static_cast<std::uint32_t>(c);
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(digits[(v >> shift) & 0xF]);
  }
  return out;
}

std::optional<std::wstring> hex_decode(const std::string& hex) {
  if (hex.size() % 8) return std::nullopt;
  std::wstring out;
  for (std::size_t i = 0; i < hex.size(); i += 8) {
    std::uint32_t v = 0;
    for (std::size_t j = i; j < i + 8; ++j) {
      const char c = hex[j];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else
        return std::nullopt;
      v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<wchar_t>(v));
  }
  return out;
}

}  // namespace platform::win32::user

namespace {

constexpr UINT first_registered = 0xC000;
constexpr std::size_t table_capacity = 0x4000;

std::wstring folded(const std::wstring& name) {
  std::wstring out(name);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

struct cache {
  std::mutex m;
  std::string table;  // the file the entries came from: tests change machines
  std::map<std::wstring, UINT> ids;
};

cache& the_cache() {
  static auto* c = new cache;
  return *c;
}

}  // namespace

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name || std::wcslen(name) > 255) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::wstring key = folded(name);
  std::string path;
  try {
    path = (platform::machine::session_run_folder() / "window_messages").string();
  } catch (const std::filesystem::filesystem_error&) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  auto& c = the_cache();
  std::lock_guard guard(c.m);
  if (c.table != path) {
    c.table = path;
    c.ids.clear();
  }
  if (auto it = c.ids.find(key); it != c.ids.end()) return it->second;

  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string content;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<std::size_t>(n));
  std::istringstream lines(content);
  std::string line;
  std::size_t index = 0;
  UINT found = 0;
  while (std::getline(lines, line)) {
    if (auto entry = user::hex_decode(line)) {
      const UINT id = static_cast<UINT>(first_registered + index);
      c.ids[folded(*entry)] = id;
      if (!found && folded(*entry) == key) found = id;
    }
    ++index;  // a damaged line still holds its number
  }
  if (!found) {
    if (index >= table_capacity) {
      ::close(fd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    // A torn last line (a writer killed mid-write) was counted above: end it so the new name gets the next line.
    std::string record = (!content.empty() && content.back() != '\n') ? "\n" : "";
    record += user::hex_encode(name) + "\n";
    if (::lseek(fd, 0, SEEK_END) < 0 ||
        ::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
      ::close(fd);
      SetLastError(ERROR_DISK_FULL);
      return 0;
    }
    found = static_cast<UINT>(first_registered + index);
    c.ids[key] = found;
  }
  ::close(fd);  // releases the lock
  return found;
}
