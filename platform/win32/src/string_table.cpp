// String tables appended to binaries (platform/string_table.h) and LoadStringW (winres_strings.h).
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <platform/paths.h>
#include <platform/string_table.h>

#include "attached_block.h"
#include <winerror.h>
#include <winnls.h>
#include <winres_strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <sstream>

namespace {

// The tail is "\n;", a six-character tag, ":", eight hex digits and "\n": 2+6+1+8+1 = 18 bytes.
constexpr size_t tail_size = 18;
// Block text is capped at 1 MiB both when attaching and when reading, so a damaged length cannot
// trigger a huge read.
constexpr size_t max_block_text = 1 << 20;
constexpr char string_tag[] = "winstr";

// Reads the tail that ends at `end`; false when the bytes there are not a block tail.
bool read_tail(std::ifstream& in, size_t end, std::string& tag, size_t& length) {
  // Accepts only uppercase hex, as attach_string_table writes it. For example, a 10-byte text ends
  // in "\n;winstr:0000000A\n". The final check keeps the block start from falling before the
  // file's beginning.
  if (end < tail_size) return false;
  char tail[tail_size];
  in.seekg(static_cast<std::streamoff>(end - tail_size));
  if (!in.read(tail, tail_size)) return false;
  if (tail[0] != '\n' || tail[1] != ';' || tail[8] != ':' || tail[17] != '\n') return false;
  tag.assign(tail + 2, 6);
  length = 0;
  for (int i = 9; i < 17; ++i) {
    const char c = tail[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    length = length * 16 + static_cast<size_t>(digit);
  }
  return length <= max_block_text && length <= end - tail_size;
}

// Converts in two passes: first to size the output, then to convert. A conversion that reports
// zero or fewer characters gives an empty string.
std::wstring from_utf8(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Reads "id=text" lines; a trailing CR is dropped, and lines starting with ';' or lacking an id
// are skipped. The id must be at most nine decimal digits, so stoul never exceeds 999999999 and
// fits in UINT. A later line with the same id replaces an earlier one.
std::map<UINT, std::wstring> parse(const std::string& text) {
  std::map<UINT, std::wstring> table;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string id = line.substr(0, eq);
    if (id.find_first_not_of("0123456789") != std::string::npos || id.size() > 9) continue;
    table[static_cast<UINT>(std::stoul(id))] = from_utf8(line.substr(eq + 1));
  }
  return table;
}

}  // namespace

namespace platform {

// Appends the text and then its tail, so repeated attaches stack up and the latest one is found
// first. If the file cannot be opened, the writes fail and the flush result is false.
bool attach_string_table(const std::wstring& windows_path, std::string_view text) {
  const auto mapped = paths::to_host(windows_path);
  if (mapped.error || mapped.host.empty() || text.size() > max_block_text) return false;
  std::ofstream out(mapped.host, std::ios::binary | std::ios::app);
  char tail[32];
  std::snprintf(tail, sizeof(tail), "\n;%s:%08zX\n", string_tag, text.size());
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.write(tail, static_cast<std::streamsize>(std::strlen(tail)));
  return static_cast<bool>(out.flush());
}

namespace {

enum class block_lookup { found, no_file, no_block };

// The last block of `kind` appended to the module's file, looking from its end backwards past blocks of other kinds.
block_lookup find_block(const std::wstring& windows_path, std::string_view kind, std::string& text) {
  const auto mapped = paths::to_host(windows_path);
  if (mapped.error || mapped.host.empty()) return block_lookup::no_file;
  std::ifstream in(mapped.host, std::ios::binary);
  if (!in) return block_lookup::no_file;
  in.seekg(0, std::ios::end);
  size_t end = static_cast<size_t>(in.tellg());
  std::string tag;
  size_t length = 0;
  while (read_tail(in, end, tag, length)) {
    const size_t start = end - tail_size - length;
    if (tag == kind) {
      text.assign(length, '\0');
      in.seekg(static_cast<std::streamoff>(start));
      // A block whose text cannot be read in full counts as absent.
      if (!in.read(text.data(), static_cast<std::streamsize>(length))) return block_lookup::no_block;
      return block_lookup::found;
    }
    end = start;  // a block of another kind: look before it
  }
  // The walk stops at the first position that is not a valid tail, which includes reaching the
  // start of the file.
  return block_lookup::no_block;
}

}  // namespace

std::optional<std::string> read_attached_block(const std::wstring& windows_path, std::string_view kind) {
  std::string text;
  if (find_block(windows_path, kind, text) != block_lookup::found) return std::nullopt;
  return text;
}

// Last error is set only on failure: ERROR_MOD_NOT_FOUND when the file is missing,
// ERROR_RESOURCE_NAME_NOT_FOUND when no block exists.
std::optional<std::map<UINT, std::wstring>> read_string_table(const std::wstring& windows_path) {
  std::string text;
  switch (find_block(windows_path, string_tag, text)) {
    case block_lookup::found:
      return parse(text);
    case block_lookup::no_file:
      SetLastError(ERROR_MOD_NOT_FOUND);
      return std::nullopt;
    case block_lookup::no_block:
      break;
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return std::nullopt;
}

}  // namespace platform

// Only copies into the buffer; a zero size is rejected. The buffer is emptied first, so every
// failure leaves an empty string. A module name that fills the 32768-character buffer is treated
// as truncated.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  lpBuffer[0] = L'\0';
  std::wstring module(32768, L'\0');
  const DWORD n = GetModuleFileNameW(hInstance, module.data(), static_cast<DWORD>(module.size()));
  if (n == 0 || n >= module.size()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  module.resize(n);
  const auto table = platform::read_string_table(module);
  if (!table) return 0;
  const auto found = table->find(uID);
  // An empty string counts as missing, so 0 always means failure.
  if (found == table->end() || found->second.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // The copy is cut to leave room for the terminator; for example "Hello" with a size of 4 gives
  // "Hel" and returns 3.
  const size_t count = std::min(found->second.size(), static_cast<size_t>(cchBufferMax - 1));
  std::wmemcpy(lpBuffer, found->second.c_str(), count);
  lpBuffer[count] = L'\0';
  return static_cast<int>(count);
}
