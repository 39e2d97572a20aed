/*
 * Keeps a journal of launches as tab-separated lines in a file under the machine root: records are
 * appended one per line, read back whole and cleared. The launch mode is stored in an environment
 * variable. Each field is escaped before it is joined, so a kind, verb, program or argument never
 * splits a line or a column. A program is marked as needing elevation by a "<host file>.manifest"
 * file beside it.
 */
#include <platform/launch_journal.h>
#include <platform/machine.h>
#include <platform/paths.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "journal_text.h"
#include "process_start.h"

namespace platform::launch {
namespace fs = std::filesystem;

namespace {

constexpr const char* mode_variable = "MACHINE_LAUNCH_MODE";

fs::path journal_path() { return platform::machine::root() / "launch-journal.txt"; }

using platform::win32::journal::escape;
using platform::win32::journal::unescape;

}  // namespace

// An unset variable, or any value other than "record" and "record-urls", means start.
mode current_mode() {
  const char* v = std::getenv(mode_variable);
  if (!v) return mode::start;
  const std::string_view s(v);
  if (s == "record") return mode::record_only;
  if (s == "record-urls") return mode::record_urls;
  return mode::start;
}

void set_mode(mode m) {
  ::setenv(mode_variable, m == mode::record_only ? "record" : m == mode::record_urls ? "record-urls" : "start", 1);
}

// The line is built in full and sent with a single write on an O_APPEND descriptor; the write is
// retried only when a signal interrupts it.
void append(const record& r) {
  std::string line = escape(platform::win32::wide(r.kind)) + "\t" + escape(r.verb) + "\t" + escape(r.program);
  for (const auto& a : r.arguments) line += "\t" + escape(a);
  line += "\n";
  const int fd = ::open(journal_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // a machine without a journal still launches
  ssize_t r2;
  do {
    r2 = ::write(fd, line.data(), line.size());
  } while (r2 < 0 && errno == EINTR);
  ::close(fd);
}

std::vector<record> read_journal() {
  std::vector<record> out;
  std::ifstream in(journal_path(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    while (true) {
      const auto tab = rest.find('\t');
      fields.push_back(rest.substr(0, tab));
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    // Splitting keeps empty fields, so a trailing tab yields an empty last argument. A line with
    // fewer fields than kind, verb and program is skipped.
    if (fields.size() < 3) continue;
    record r;
    r.kind = platform::win32::utf8(unescape(fields[0]));
    r.verb = unescape(fields[1]);
    r.program = unescape(fields[2]);
    for (size_t k = 3; k < fields.size(); ++k) r.arguments.push_back(unescape(fields[k]));
    out.push_back(std::move(r));
  }
  return out;
}

void clear_journal() {
  std::error_code ec;
  fs::remove(journal_path(), ec);
}

bool set_requires_elevation(const std::wstring& windows_program, bool required) {
  const auto mapped = platform::paths::to_host(windows_program);
  if (mapped.error || mapped.host.empty()) return false;
  const fs::path manifest = mapped.host.string() + ".manifest";
  std::error_code ec;
  // Removing a manifest that does not exist still succeeds, because fs::remove then returns false
  // with no error code.
  if (!required) {
    fs::remove(manifest, ec);
    return !ec;
  }
  std::ofstream out(manifest, std::ios::trunc);
  out << "<requestedExecutionLevel level=\"requireAdministrator\"/>\n";
  return static_cast<bool>(out);
}

bool requires_elevation(const std::wstring& windows_program) {
  const auto mapped = platform::paths::to_host(windows_program);
  return !mapped.error && !mapped.host.empty() && platform::win32::requires_elevation(mapped.host);
}

}  // namespace platform::launch
