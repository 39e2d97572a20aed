// eventlog: prints the machine's event log, one event a line.
//
//   eventlog [--log <name>] [--source <name>]
//
// Each line: local time, type (error, warning, information, success), source, event id, process id, and the
// insertion strings separated by " | ". Exit code 0, or 2 on bad arguments.
#include <platform/eventlog.h>

#include <ctime>
#include <iostream>
#include <string>

#include "utf8_text.h"

namespace {

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

const char* type_name(unsigned t) {
  switch (t) {
    case 1:
      return "error";
    case 2:
      return "warning";
    case 4:
      return "information";
    default:
      return "success";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::wstring log = L"Application", source;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--log" || a == "--source") && i + 1 < argc) {
      (a == "--log" ? log : source) = wide(argv[++i]);
    } else {
      std::cerr << "usage: eventlog [--log <name>] [--source <name>]\n";
      return 2;
    }
  }
  for (const auto& e : platform::eventlog::read(log)) {
    if (!source.empty() && e.source != source) continue;
    char when[32] = "";
    const std::time_t t = static_cast<std::time_t>(e.time);
    if (std::tm tm{}; ::localtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    std::cout << when << "  " << type_name(e.type) << "  " << platform::win32::to_utf8(e.source) << "  " << e.id << "  "
              << e.pid << "  ";
    for (size_t k = 0; k < e.strings.size(); ++k)
      std::cout << (k ? " | " : "") << platform::win32::to_utf8(e.strings[k]);
    std::cout << "\n";
  }
  return 0;
}
