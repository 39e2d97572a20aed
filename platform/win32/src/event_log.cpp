// The event log (winbase.h, platform/eventlog.h): events appended to a file of the machine per log.
#include <errhandlingapi.h>
#include <fcntl.h>
#include <platform/eventlog.h>
#include <platform/machine.h>
#include <unistd.h>
#include <winbase.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>

#include "journal_text.h"
#include "utf8_text.h"

namespace platform::eventlog {
namespace {

// Set through set_registration_failure; while it is true, every RegisterEventSourceW call fails
// with ERROR_ACCESS_DENIED.
std::atomic<bool> registration_fails{false};

// An event source handle is a pointer to one of these. A handle counts as valid only while its
// pointer is in sources().
struct source {
  std::wstring name;
};

// Guards sources() and every read of a source's name.
std::mutex sources_lock;
// Allocated once and never freed, so the set stays usable while statics are being destroyed.
std::set<source*>& sources() {
  static auto* s = new std::set<source*>();
  return *s;
}

// Builds one file per log under the machine's private "eventlog" folder. L"Application" maps to
// "Application.log".
std::filesystem::path log_path(const std::wstring& log) {
  return platform::machine::private_folder(platform::machine::root(), "eventlog") /
         (platform::win32::to_utf8(log) + ".log");
}

using platform::win32::journal::escape;
using platform::win32::journal::unescape;

}  // namespace

// Parses each line written by ReportEventW. The fields are time, escaped source, type, category,
// id and pid, followed by the escaped insert strings. A missing file yields an empty result. A
// line with fewer than six fields, or with a number that fails to parse, is skipped rather than
// failing the read.
std::vector<event> read(const std::wstring& log) {
  std::vector<event> out;
  std::ifstream in(log_path(log), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Empty fields are kept, so a report with an empty string still counts toward its field. A
    // line without a tab gives a single field.
    std::vector<std::string_view> f;
    std::string_view rest(line);
    while (true) {
      const auto tab = rest.find('\t');
      f.push_back(rest.substr(0, tab));
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    if (f.size() < 6) continue;
    try {
      event e;
      e.time = std::stoll(std::string(f[0]));
      e.source = unescape(f[1]);
      e.type = static_cast<unsigned>(std::stoul(std::string(f[2])));
      e.category = static_cast<unsigned>(std::stoul(std::string(f[3])));
      e.id = static_cast<unsigned>(std::stoul(std::string(f[4])));
      e.pid = std::stoi(std::string(f[5]));
      for (size_t k = 6; k < f.size(); ++k) e.strings.push_back(unescape(f[k]));
      out.push_back(std::move(e));
    } catch (...) {
      continue;
    }
  }
  return out;
}

void clear(const std::wstring& log) {
  std::error_code ec;
  std::filesystem::remove(log_path(log), ec);
}

void set_registration_failure(bool fail) { registration_fails = fail; }

bool is_source(HANDLE h) {
  std::lock_guard guard(sources_lock);
  return sources().count(static_cast<source*>(h)) != 0;
}

}  // namespace platform::eventlog

using namespace platform::eventlog;

// Only the local machine is accepted, meaning a null or empty server. Each call allocates a new
// source, even for a name already registered.
HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR name) {
  if ((server && *server) || !name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (registration_fails) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto* s = new source{name};
  std::lock_guard guard(sources_lock);
  sources().insert(s);
  return s;
}

// The pointer is erased from the set before it is deleted, both under the lock. A concurrent
// ReportEventW therefore either copies the name first or sees the handle as invalid.
BOOL DeregisterEventSource(HANDLE h) {
  std::lock_guard guard(sources_lock);
  if (!sources().erase(static_cast<source*>(h))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete static_cast<source*>(h);
  return TRUE;
}

// Every source writes to the Application log, whatever its name. The name is copied under the lock
// so that deregistration can proceed during the file write.
BOOL ReportEventW(HANDLE h, WORD type, WORD category, DWORD id, PSID, WORD count, DWORD, LPCWSTR* strings, LPVOID) {
  std::wstring name;
  {
    std::lock_guard guard(sources_lock);
    if (!sources().count(static_cast<source*>(h))) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    name = static_cast<source*>(h)->name;
  }
  std::string line = std::to_string(static_cast<long long>(std::time(nullptr))) + "\t" + escape(name) + "\t" +
                     std::to_string(type) + "\t" + std::to_string(category) + "\t" + std::to_string(id) + "\t" +
                     std::to_string(::getpid());
  // A null array or a null entry is written as an empty field, so the field count always matches
  // count.
  for (WORD k = 0; k < count; ++k) line += "\t" + escape(strings && strings[k] ? strings[k] : L"");
  line += "\n";
  int fd = -1;
  // Opened for each report with O_APPEND, so every line lands at the current end of the file, even
  // when several processes share it.
  try {
    fd = ::open(log_path(L"Application").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } catch (...) {
  }
  // This also covers a failure thrown while building the path.
  if (fd < 0) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  ssize_t r;
  do {
    r = ::write(fd, line.data(), line.size());
  } while (r < 0 && errno == EINTR);
  ::close(fd);
  // A short write returns FALSE.
  return r == static_cast<ssize_t>(line.size()) ? TRUE : FALSE;
}
