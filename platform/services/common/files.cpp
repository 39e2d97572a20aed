/*
 * Maps an endpoint to a file-name stem, finds or creates the service's data folder on the host,
 * and reads and writes the state file as key=value lines. escape and unescape are inverses, so
 * keys and values survive holding '%', '=', CR or LF.
 */
#include "files.h"

#include <platform/paths.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/services/local_service.h"

namespace platform::services::files {

// Keeps the text after the last backslash, so L"\pipe\a.b" gives "a_b"; '/', NUL, '.' and control
// characters become '_' so the stem stays one file name.
std::string pipe_stem(const std::wstring& endpoint) {
  const auto slash = endpoint.find_last_of(L'\\');
  std::string stem = platform::paths::host_name(slash == std::wstring::npos ? endpoint : endpoint.substr(slash + 1));
  for (char& c : stem)
    if (c == '/' || c == '\0' || c == '.' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return stem.empty() ? std::string("_") : stem;
}

std::filesystem::path data_folder_host() {
  const auto m = platform::paths::to_host(data_folder);
  if (m.error != 0 || m.host.empty()) throw std::runtime_error("the service's data folder cannot be mapped");
  std::filesystem::create_directories(m.host);
  ::chmod(m.host.c_str(), 0700);
  return m.host;
}

std::string escape(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Only these four are encoded, as '%' and two upper-case hex digits: '=' gives "%3D".
    if (c == '%' || c == '=' || c == '\r' || c == '\n') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' not followed by two hex digits is kept as it is.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> read_state(const std::filesystem::path& file) {
  std::map<std::string, std::string> entries;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // The first '=' is the separator because escape encodes every '=' inside a key; lines without
    // one are skipped, and a repeated key keeps its last value.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    entries[unescape(line.substr(0, eq))] = unescape(line.substr(eq + 1));
  }
  return entries;
}

bool write_state(const std::filesystem::path& file, const std::map<std::string, std::string>& entries) {
  const auto pending = file.string() + ".new";
  {
    std::ofstream out(pending, std::ios::binary | std::ios::trunc);
    for (const auto& [key, value] : entries) out << escape(key) << '=' << escape(value) << '\n';
    // False when the pending file could not be opened or written; the rename is then skipped and
    // the old state stays.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(pending, file, ec);
  return !ec;
}

}  // namespace platform::services::files
