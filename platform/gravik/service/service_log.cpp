/*
 * Appends one time-stamped line to the named file in the log folder on each write call, turning
 * wide text into UTF-8 first.
 */
#include "service_log.h"

#include <fcntl.h>
#include <platform/paths.h>
#include <unistd.h>

#include <ctime>

#include "../common/wire.h"

namespace gravik {

service_log::service_log(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
}

void service_log::write(const char* file, std::wstring_view line) { write(file, wire::to_utf8(line)); }

void service_log::write(const char* file, std::string_view line) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
  std::string text = stamp;
  for (char c : line) {
    // Only bytes below 0x20 are escaped, so the UTF-8 bytes of other characters pass through; a
    // newline becomes "\x0a".
    if (static_cast<unsigned char>(c) < 0x20) {
      static const char hex[] = "0123456789abcdef";
      text += "\\x";
      text += hex[(c >> 4) & 0xF];
      text += hex[c & 0xF];
    } else {
      text += c;
    }
  }
  text += "\r\n";
  // Each line opens, appends to and closes the file under the mutex, so lines from different
  // threads never interleave. If the file cannot be opened, the line is dropped.
  std::lock_guard lock(mutex_);
  const int fd = ::open((folder_ / file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t w = ::write(fd, text.data(), text.size());
  ::close(fd);
}

bool service_log::kept_open(std::wstring_view name) {
  for (const wchar_t* k : {L"ScanService.log", L"WatchService.log", L"ThreatsHistory.log"})
    if (platform::paths::names_equal(name, k)) return true;
  return false;
}

}  // namespace gravik
