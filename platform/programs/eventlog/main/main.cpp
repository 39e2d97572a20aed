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

namespace {

std::string utf8(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) {
    auto u = static_cast<char32_t>(c);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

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
    std::cout << when << "  " << type_name(e.type) << "  " << utf8(e.source) << "  " << e.id << "  " << e.pid << "  ";
    for (size_t k = 0; k < e.strings.size(); ++k) std::cout << (k ? " | " : "") << utf8(e.strings[k]);
    std::cout << "\n";
  }
  return 0;
}
