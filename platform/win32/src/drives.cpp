// The machine's drive letters and their types (platform/drives.h): the links of dosdevices and its "types" file.
#include "platform/drives.h"

#include <errhandlingapi.h>
#include <fileapi.h>
#include <winerror.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// The type names as the types file spells them; a name not listed here is ignored when the file is
// read.
const struct {
  const char* name;
  platform::drives::kind type;
} kind_names[] = {{"removable", platform::drives::kind::removable},
                  {"fixed", platform::drives::kind::fixed},
                  {"remote", platform::drives::kind::remote},
                  {"cdrom", platform::drives::kind::cdrom},
                  {"ramdisk", platform::drives::kind::ramdisk}};

fs::path devices() { return platform::machine::root() / "dosdevices"; }
fs::path types_file() { return devices() / "types"; }

// Folds a letter to lower case. Anything outside A-Z and a-z gives 0, which every caller treats as
// invalid.
char letter_of(wchar_t letter) {
  if (letter >= L'A' && letter <= L'Z') return static_cast<char>(letter - L'A' + 'a');
  if (letter >= L'a' && letter <= L'z') return static_cast<char>(letter);
  return 0;
}

// Letter (lower case) -> type, as the types file names them.
std::map<char, platform::drives::kind> read_types() {
  std::map<char, platform::drives::kind> types;
  std::ifstream in(types_file());
  for (std::string line; std::getline(in, line);) {
    // Accepted lines look like "x: name". Trailing CR and spaces are trimmed, so files with CRLF
    // line endings still match.
    if (line.size() < 4 || line[1] != ':' || line[2] != ' ') continue;
    const char letter = letter_of(static_cast<wchar_t>(static_cast<unsigned char>(line[0])));
    if (!letter) continue;
    std::string name = line.substr(3);
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    // A later line for the same letter overrides an earlier one.
    for (const auto& k : kind_names)
      if (name == k.name) types[letter] = k.type;
  }
  return types;
}

// Written to a ".new" file and then renamed over the old one, so a reader sees either the old list
// or the complete new one.
void write_types(const std::map<char, platform::drives::kind>& types) {
  fs::path temporary = types_file();
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    // Each entry becomes one line, in the map's letter order.
    for (const auto& [letter, type] : types)
      for (const auto& k : kind_names)
        if (k.type == type) out << letter << ": " << k.name << "\n";
  }
  fs::rename(temporary, types_file());
}

// The machine's letters (lower case), in order: every "x:" entry of dosdevices, a link whose target is gone
// included (a removable drive without its medium is still a drive).
std::vector<char> letters() {
  std::vector<char> out;
  std::error_code ec;
  // A missing or unreadable folder ends the loop with the letters found so far, instead of
  // throwing.
  for (fs::directory_iterator it(devices(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != 2 || name[1] != ':') continue;
    // Upper- and lower-case entries for the same letter both fold to one letter, and the sort and
    // unique below keep only one of them.
    if (const char letter = letter_of(static_cast<wchar_t>(static_cast<unsigned char>(name[0])))) out.push_back(letter);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

namespace platform::drives {

// Replaces any existing link for the letter. Fixed is the default type, so it is recorded by
// removing the letter from the types file.
void map(wchar_t letter, const fs::path& host_folder, kind type) {
  const char l = letter_of(letter);
  if (!l) throw std::invalid_argument("not a drive letter");
  fs::create_directories(devices());
  const fs::path link = devices() / std::string{l, ':'};
  std::error_code ec;
  // An error while removing the old link is ignored, but creating the new link throws on failure.
  fs::remove(link, ec);
  fs::create_directory_symlink(host_folder, link);
  auto types = read_types();
  if (type == kind::fixed)
    types.erase(l);
  else
    types[l] = type;
  write_types(types);
}

// An invalid letter does nothing. The types file is rewritten only when the letter had an entry.
void unmap(wchar_t letter) {
  const char l = letter_of(letter);
  if (!l) return;
  std::error_code ec;
  fs::remove(devices() / std::string{l, ':'}, ec);
  auto types = read_types();
  if (types.erase(l)) write_types(types);
}

}  // namespace platform::drives

// Builds "A:\" NUL "C:\" NUL and so on; the needed count adds the final NUL. Two drives make 8
// characters, so needed is 9. A null or short buffer gets 9 back, and success returns 8.
DWORD GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::wstring list;
  for (char l : letters()) {
    list += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(l)));
    list += L":\\";
    list += L'\0';
  }
  const DWORD needed = static_cast<DWORD>(list.size()) + 1;
  if (!lpBuffer || nBufferLength < needed) {
    SetLastError(ERROR_SUCCESS);
    return needed;
  }
  std::copy(list.begin(), list.end(), lpBuffer);
  lpBuffer[list.size()] = L'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(list.size());
}

UINT GetDriveTypeW(LPCWSTR lpRootPathName) {
  // Without a path, the drive of the current directory is used, taken from its first three
  // characters such as "C:\".
  std::wstring root = lpRootPathName ? lpRootPathName : platform::paths::current_directory().substr(0, 3);
  // A bare "C:" is treated as "C:\".
  if (root.size() == 2) root += L'\\';
  const char l = root.size() == 3 ? letter_of(root[0]) : 0;
  if (!l || root[1] != L':' || (root[2] != L'\\' && root[2] != L'/')) return DRIVE_NO_ROOT_DIR;
  const auto all = letters();
  if (std::find(all.begin(), all.end(), l) == all.end()) return DRIVE_NO_ROOT_DIR;
  const auto types = read_types();
  const auto it = types.find(l);
  // A letter missing from the types file is fixed. The cast returns each kind's own value as the
  // drive type.
  return static_cast<UINT>(it == types.end() ? platform::drives::kind::fixed : it->second);
}
