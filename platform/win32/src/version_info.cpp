// Version blocks: read from the text appended to a binary (platform/version_block.h), laid out for
// VerQueryValueW (winver.h).
#include <errhandlingapi.h>
#include <fcntl.h>
#include <platform/paths.h>
#include <platform/version_block.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winerror.h>
#include <winver.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "process_start.h"

namespace {

// Each tagged block ends in an 18-byte tail: these nine bytes, eight upper-case hex digits giving
// the text's length, and a newline. Only the first nine bytes are compared, so the string's
// terminating null plays no part.
constexpr char tail_prefix[] = "\n;winver:";
constexpr size_t tail_size = 18;
// Block text longer than 1 MiB is refused both when it is attached and when a tail is read.
constexpr size_t max_block_text = 1 << 20;
constexpr DWORD block_magic = 0x4B4C4256;  // "VBLK"

// Start of the laid-out block, followed by the VS_FIXEDFILEINFO, the translation DWORDs and the
// string entries; size counts every byte of the block, this header included.
struct block_header {
  DWORD magic;
  DWORD size;
  DWORD translations;
  DWORD strings;
};

// Laid out as three DWORDs (translation, name length, value length, counted in WCHARs without
// terminator), then the name and the value, each followed by a null.
struct string_entry {
  DWORD translation;  // language << 16 | code page, as the section's name reads
  std::wstring name, value;
};

struct parsed_block {
  VS_FIXEDFILEINFO fixed{};
  std::vector<DWORD> translations;  // WORD language, WORD code page in memory order
  std::vector<string_entry> strings;
};

// Strips iswspace characters at both ends; this also removes the '\r' that getline leaves on CRLF
// lines, and all-blank text becomes empty.
std::wstring trim(std::wstring s) {
  while (!s.empty() && std::iswspace(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::iswspace(s[i])) ++i;
  return s.substr(i);
}

bool iequals(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// Base 0, so "0x3F" reads as hex, "017" as octal and the rest as decimal; text that does not parse
// gives 0.
DWORD number(const std::wstring& text) { return static_cast<DWORD>(std::wcstoul(text.c_str(), nullptr, 0)); }

void version(const std::wstring& text, DWORD* ms, DWORD* ls) {
  unsigned parts[4] = {0, 0, 0, 0};
  std::swscanf(text.c_str(), L"%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
  *ms = (parts[0] & 0xFFFF) << 16 | (parts[1] & 0xFFFF);
  *ls = (parts[2] & 0xFFFF) << 16 | (parts[3] & 0xFFFF);
}

// Reads `size` bytes at `at` of the file open at fd; false when fewer come.
bool read_at(int fd, char* into, size_t size, size_t at) {
  // pread may return fewer bytes than asked, so the loop continues from where it stopped; EINTR
  // retries, and end of file (0) or any other error fails.
  for (size_t done = 0; done < size;) {
    const ssize_t got = ::pread(fd, into + done, size - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// The version block's text from the tails at the end of the file open at fd, `size` bytes long.
std::optional<std::string> read_block_tail(int fd, size_t size, DWORD* error) {
  *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  // Tagged blocks may follow one another (a string table "\n;winstr:..." before or after this one): walk back
  // over the tails until the version block.
  size_t end = size;
  // Example: text "ABC" followed by "\n;winver:00000003\n" at the end of the file: the tail is
  // read at size-18, length is 3 and the text starts at size-21.
  while (end >= tail_size) {
    char tail[tail_size];
    // Any file whose last bytes do not have the tail's shape, a plain binary for instance, ends
    // here with the error still ERROR_RESOURCE_TYPE_NOT_FOUND.
    if (!read_at(fd, tail, tail_size, end - tail_size) || tail[0] != '\n' || tail[1] != ';' || tail[8] != ':' ||
        tail[17] != '\n')
      return std::nullopt;
    size_t length = 0;
    for (int i = 9; i < 17; ++i) {
      const char c = tail[i];
      // Only upper-case hex digits count, which matches the %08zX that attach_version_block
      // writes.
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      length = length * 16 + static_cast<size_t>(digit);
    }
    // Checking against end - tail_size keeps start from wrapping below zero when a length is
    // larger than the bytes in front of its tail.
    if (length > max_block_text || length > end - tail_size) return std::nullopt;
    const size_t start = end - tail_size - length;
    // A tail with another tag is skipped by moving end to the start of its text, so the next tail
    // is looked for just in front of it.
    if (std::memcmp(tail, tail_prefix, 9) != 0) {
      end = start;
      continue;
    }
    std::string text(length, '\0');
    if (!read_at(fd, text.data(), length, start)) return std::nullopt;
    *error = 0;
    return text;
  }
  return std::nullopt;
}

// The block text appended to a host file, or nullopt (error set) when there is none.
std::optional<std::string> read_block_text(LPCWSTR windows_path, DWORD* error) {
  if (!windows_path) {
    *error = ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  const auto mapped = platform::paths::to_host(windows_path);
  // A failed mapping passes its own error on; an empty host path counts as a missing file.
  if (mapped.error || mapped.host.empty()) {
    *error = mapped.error ? mapped.error : ERROR_FILE_NOT_FOUND;
    return std::nullopt;
  }
  // Opened without waiting and read only when it is a regular file: a FIFO put at the name never stalls the caller.
  const int fd = ::open(mapped.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st {};
  // A descriptor that opened but is not a regular file (a directory or a FIFO) gives
  // ERROR_ACCESS_DENIED rather than ERROR_FILE_NOT_FOUND.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    *error = fd < 0 ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    return std::nullopt;
  }
  const auto text = read_block_tail(fd, static_cast<size_t>(st.st_size), error);
  ::close(fd);
  return text;
}

parsed_block parse_block(const std::string& text) {
  parsed_block b;
  // These defaults hold unless the text overrides them; dwFileOS can be replaced by a FileOS line.
  b.fixed.dwSignature = VS_FFI_SIGNATURE;
  b.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  b.fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  b.fixed.dwFileOS = VOS_NT_WINDOWS32;
  // Unset until the first [section] line. From then on every name=value line becomes a string
  // entry, so the fixed keys below are recognised only before any section.
  std::optional<DWORD> section;
  std::istringstream lines(text);
  std::string raw;
  while (std::getline(lines, raw)) {
    const std::wstring line = trim(platform::win32::wide(raw));
    if (line.empty() || line[0] == L';') continue;
    if (line.front() == L'[' && line.back() == L']') {
      // The section name is read as hex: "[00010002]" gives 0x00010002, language 1 in the high
      // word and code page 2 in the low word.
      section = static_cast<DWORD>(std::wcstoul(line.substr(1, line.size() - 2).c_str(), nullptr, 16));
      continue;
    }
    const auto eq = line.find(L'=');
    // Lines without '=' are ignored, as are unknown names outside a section.
    if (eq == std::wstring::npos) continue;
    const std::wstring name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (section) {
      b.strings.push_back({*section, name, value});
    } else if (iequals(name, L"FileVersion")) {
      version(value, &b.fixed.dwFileVersionMS, &b.fixed.dwFileVersionLS);
    } else if (iequals(name, L"ProductVersion")) {
      version(value, &b.fixed.dwProductVersionMS, &b.fixed.dwProductVersionLS);
    } else if (iequals(name, L"FileFlags")) {
      b.fixed.dwFileFlags = number(value);
    } else if (iequals(name, L"FileOS")) {
      b.fixed.dwFileOS = number(value);
    } else if (iequals(name, L"FileType")) {
      b.fixed.dwFileType = number(value);
    } else if (iequals(name, L"FileSubtype")) {
      b.fixed.dwFileSubtype = number(value);
    } else if (iequals(name, L"Translation")) {
      // Commas become spaces and tokens are read in pairs: "1,2 3,4" gives 0x00020001 and
      // 0x00040003. A token left without a partner at the end is dropped.
      std::wstring v = value;
      for (auto& c : v)
        if (c == L',') c = L' ';
      std::wistringstream pairs(v);
      std::wstring language, codepage;
      while (pairs >> language >> codepage) {
        const DWORD lang = static_cast<DWORD>(std::wcstoul(language.c_str(), nullptr, 16)) & 0xFFFF;
        const DWORD cp = static_cast<DWORD>(std::wcstoul(codepage.c_str(), nullptr, 16)) & 0xFFFF;
        b.translations.push_back(lang | cp << 16);
      }
    }
  }
  return b;
}

// Room for the header is reserved first and the header is written last, because its size field is
// known only once every part has been appended.
std::vector<unsigned char> layout(const parsed_block& b) {
  std::vector<unsigned char> out(sizeof(block_header) + sizeof(VS_FIXEDFILEINFO));
  auto put = [&out](const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    out.insert(out.end(), p, p + bytes);
  };
  std::memcpy(out.data() + sizeof(block_header), &b.fixed, sizeof b.fixed);
  put(b.translations.data(), b.translations.size() * sizeof(DWORD));
  for (const auto& s : b.strings) {
    const DWORD fields[3] = {s.translation, static_cast<DWORD>(s.name.size()), static_cast<DWORD>(s.value.size())};
    put(fields, sizeof fields);
    // The lengths in fields leave out the terminators, and the +1 here writes them, so
    // VerQueryValueW can hand back null-terminated values in place.
    put(s.name.c_str(), (s.name.size() + 1) * sizeof(WCHAR));
    put(s.value.c_str(), (s.value.size() + 1) * sizeof(WCHAR));
  }
  const block_header h{block_magic, static_cast<DWORD>(out.size()), static_cast<DWORD>(b.translations.size()),
                       static_cast<DWORD>(b.strings.size())};
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

// On failure the last error is set from read_block_text. Success leaves the last error untouched.
std::optional<std::vector<unsigned char>> load(LPCWSTR path) {
  DWORD error = 0;
  const auto text = read_block_text(path, &error);
  if (!text) {
    SetLastError(error);
    return std::nullopt;
  }
  return layout(parse_block(*text));
}

}  // namespace

namespace platform {

// Appends the text and then a tail giving its length. Attaching again adds another block, and the
// reader finds the one nearest the end of the file. The result is the stream state after the
// writes, so a file that did not open gives false.
bool attach_version_block(const std::wstring& windows_path, std::string_view text) {
  const auto mapped = platform::paths::to_host(windows_path);
  if (mapped.error || mapped.host.empty() || text.size() > max_block_text) return false;
  std::ofstream out(mapped.host, std::ios::binary | std::ios::app);
  char length[9];
  std::snprintf(length, sizeof length, "%08zX", text.size());
  out << text << tail_prefix << length << '\n';
  return static_cast<bool>(out);
}

}  // namespace platform

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  const auto block = load(lptstrFilename);
  // The file is read and laid out again on every call, so GetFileVersionInfoW gets the same size
  // only while the file stays unchanged.
  return block ? static_cast<DWORD>(block->size()) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto block = load(lptstrFilename);
  if (!block) return FALSE;
  // dwLen is compared with the size of the block just built, which may differ from an earlier
  // GetFileVersionInfoSizeW answer if the file changed in between.
  if (dwLen < block->size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpData, block->data(), block->size());
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* base = static_cast<const unsigned char*>(pBlock);
  block_header h;
  // memcpy copies the header out, so the caller's buffer needs no particular alignment for this
  // read.
  std::memcpy(&h, base, sizeof h);
  if (h.magic != block_magic) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const std::wstring_view sub(lpSubBlock);
  auto answer = [&](const void* p, UINT len) {
    *lplpBuffer = const_cast<void*>(p);
    if (puLen) *puLen = len;
    return TRUE;
  };
  if (sub == L"\\" || sub.empty()) return answer(base + sizeof h, sizeof(VS_FIXEDFILEINFO));
  const unsigned char* p = base + sizeof h + sizeof(VS_FIXEDFILEINFO);
  if (iequals(sub, L"\\VarFileInfo\\Translation")) {
    if (h.translations == 0) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    // The length here is in bytes, one DWORD for each language/code page pair.
    return answer(p, h.translations * sizeof(DWORD));
  }
  const std::wstring_view prefix = L"\\StringFileInfo\\";
  // Matches "\StringFileInfo\" followed by eight hex digits, a backslash and a name of at least
  // one character; the eight digits are compared with each entry's translation as a number.
  if (sub.size() > prefix.size() + 9 && iequals(sub.substr(0, prefix.size()), prefix) &&
      sub[prefix.size() + 8] == L'\\') {
    const DWORD wanted =
        static_cast<DWORD>(std::wcstoul(std::wstring(sub.substr(prefix.size(), 8)).c_str(), nullptr, 16));
    const std::wstring_view name = sub.substr(prefix.size() + 9);
    p += h.translations * sizeof(DWORD);
    for (DWORD i = 0; i < h.strings; ++i) {
      DWORD fields[3];
      std::memcpy(fields, p, sizeof fields);
      const auto* entry_name = reinterpret_cast<const WCHAR*>(p + sizeof fields);
      const auto* value = entry_name + fields[1] + 1;
      if (fields[0] == wanted && iequals(std::wstring_view(entry_name, fields[1]), name))
        return answer(value, fields[2] + 1);
      // Entries have different sizes, so the next one is found by stepping over this value and its
      // null.
      p = reinterpret_cast<const unsigned char*>(value + fields[2] + 1);
    }
  }
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}
