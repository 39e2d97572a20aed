/*
 * Reads language files with plain string searches rather than an XML parser. read_lines loads a
 * whole file into memory and splits it into lines. The constructor takes the code from the file
 * name and scans those lines only for the two name entries; load_texts reads the file again on the
 * first lookup and collects every entry into a map keyed by the upper-cased key. Values are stored
 * raw and decoded on each lookup, and unload drops the map so the next lookup rereads the file.
 */
#include "core/localization/language.h"

#include <windows.h>

#include <cwchar>
#include <optional>

#include "foundation/files.h"
#include "foundation/log/global_log.h"
#include "foundation/strings.h"
#include "foundation/unicode/unicode.h"

namespace Product {

namespace {

// The markers are matched as plain substrings, so spacing or quoting that differs from them is not
// recognised.
const char kEntryMarker[] = "<string id=";
const char kKeyEnd[] = "\">";
const char kEntryEnd[] = "</string>";
const char kNameMarker[] = "<string id=\"File_Languagename\">";
const char kEnglishNameMarker[] = "<string id=\"File_Languagename_EN\">";

// The file's lines as a text-mode read gives them: LF ends a line and a CR just before it goes with it.
std::optional<std::vector<std::string>> read_lines(const std::wstring& path) {
  // Others may keep the file open for reading or writing while it is read.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char block[8192];
  DWORD read = 0;
  bool ok;
  while ((ok = ReadFile(file, block, sizeof block, &read, nullptr) != FALSE) && read > 0) content.append(block, read);
  CloseHandle(file);
  if (!ok) return std::nullopt;

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    const size_t next = end == std::string::npos ? content.size() : end + 1;
    if (end == std::string::npos) end = content.size();
    size_t length = end - start;
    // Only a CR right before a found LF is dropped. "a\r\nb\n" gives "a" and "b", while a last
    // line "c\r" without an LF keeps its CR; a final LF adds no empty line.
    if (end < content.size() && length > 0 && content[end - 1] == '\r') --length;
    lines.emplace_back(content, start, length);
    start = next;
  }
  return lines;
}

std::wstring from_utf8(const std::string& text) { return replay::unicode::to_wide(text, CP_UTF8); }

// The value of a one-line header entry, when the line holds it.
std::optional<std::string> header_value(const std::string& line, const std::string& marker) {
  const size_t at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + marker.size();
  const size_t end = line.find(kEntryEnd, start);
  if (end == std::string::npos) return std::nullopt;
  return line.substr(start, end - start);
}

}  // namespace

Language::Language(const std::wstring& path) : path_(path) {
  if (path.empty()) throw BadLanguage(L"Empty Language file name.");
  // The code is checked before the file is opened, so a bad name fails without any read.
  header_.code = code_from_path(path);
  if (header_.code.empty()) throw BadLanguage(L"Bad language file name: %s", path.c_str());

  const auto lines = read_lines(path);
  if (!lines) throw BadLanguage(L"Unable to parse language file %s", path.c_str());
  std::optional<std::string> name, english_name;
  for (const std::string& line : *lines) {
    // Each entry keeps its first occurrence, and both entries can come from the same line.
    if (!name) name = header_value(line, kNameMarker);
    if (!english_name) english_name = header_value(line, kEnglishNameMarker);
    if (name && english_name) break;
  }
  // A missing entry gives the same message as an unreadable file.
  if (!name || !english_name) throw BadLanguage(L"Unable to parse language file %s", path.c_str());
  header_.name = from_utf8(*name);
  header_.english_name = from_utf8(*english_name);
}

Language::~Language() = default;

// Example: "C:\L\Language_PT_BR.xml" leaves "Language_PT_BR.xml", dropping up to the first "_"
// leaves "PT_BR.xml", and cutting at the "." leaves "PT_BR". "Language_.xml" gives an empty code.
std::wstring Language::code_from_path(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t underscore = name.find(L'_');
  if (underscore != std::wstring::npos) name.erase(0, underscore + 1);
  const size_t dot = name.find(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return name;
}

// The file is read again here rather than kept from the constructor, so the texts are what the
// file holds at the first lookup.
void Language::load_texts() {
  const auto lines = read_lines(path_);
  if (!lines) throw BadLanguage(L"Unable to parse language file %s", path_.c_str());

  std::map<std::wstring, std::wstring> texts;
  // Keys are upper-cased so lookups work in any case. A later entry whose key differs only in case
  // overwrites the earlier one, and an empty key is not stored.
  auto store = [&texts](const std::string& key, const std::string& value) {
    if (key.empty()) return;
    texts[replay::to_upper_copy(from_utf8(key))] = from_utf8(value);
  };

  // While open is set, the value spans lines, and following lines are added to it until one holds
  // the end tag.
  bool open = false;
  std::string key, value;
  for (size_t number = 0; number < lines->size(); ++number) {
    const std::string& line = (*lines)[number];
    if (open) {
      const size_t end = line.find(kEntryEnd);
      // Each continued line is joined with an LF, whatever line end the file used.
      value += '\n';
      if (end == std::string::npos) {
        value += line;
        continue;
      }
      value.append(line, 0, end);
      open = false;
      store(key, value);
      continue;
    }
    const size_t marker = line.find(kEntryMarker);
    if (marker == std::string::npos) continue;
    // The character after the marker is the key's opening quote.
    const size_t key_start = marker + sizeof kEntryMarker - 1 + 1;
    const size_t key_end = key_start <= line.size() ? line.find(kKeyEnd, key_start) : std::string::npos;
    if (key_end == std::string::npos) {
      global_log::error_w(L"Language file %s, line %u: an entry without the end of its key is skipped", path_.c_str(),
                          static_cast<unsigned>(number + 1));
      continue;
    }
    key = line.substr(key_start, key_end - key_start);
    const size_t value_start = key_end + sizeof kKeyEnd - 1;
    const size_t end = line.find(kEntryEnd, value_start);
    if (end == std::string::npos) {
      // The rest of the line opens a multi-line value; no entry marker is looked for on later
      // lines until the end tag comes.
      value = line.substr(value_start);
      open = true;
    } else {
      store(key, line.substr(value_start, end - value_start));
    }
  }
  // An entry still open at the end of the file is dropped.
  texts_ = std::move(texts);
  loaded_ = true;
}

std::wstring Language::lookup(const std::wstring& key) {
  // The first lookup after construction or unload reads the file and may throw.
  if (!loaded_) load_texts();
  const auto found = texts_.find(replay::to_upper_copy(key));
  // A missing key gives the same empty string as a key whose value is empty.
  if (found == texts_.end()) return std::wstring();
  // Decoding on each lookup keeps the stored values exactly as they are in the file.
  return decode_entities(found->second);
}

void Language::unload() {
  texts_.clear();
  loaded_ = false;
}

std::wstring decode_entities(const std::wstring& value) {
  static const struct {
    const wchar_t* entity;
    wchar_t character;
  } kEntities[] = {{L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&amp;", L'&'}, {L"&quot;", L'"'}};
  std::wstring decoded;
  decoded.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    bool replaced = false;
    // Only an "&" can start an entity. One that matches none of the four is copied as it is, so
    // "&nbsp;" stays unchanged.
    if (value[i] == L'&') {
      for (const auto& e : kEntities) {
        // compare takes at most the entity's length from i, so an entity cut off by the end of the
        // value does not match.
        if (value.compare(i, std::wcslen(e.entity), e.entity) == 0) {
          decoded += e.character;
          i += std::wcslen(e.entity);
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) decoded += value[i++];
  }
  return decoded;
}

}  // namespace Product

std::vector<std::string> list_language_files(const std::string& folder) {
  return replay::list_directory(folder, "Language_*.xml", false, true, false);
}

// The folder is used as a prefix, so it needs its trailing "\"; directories that match the pattern
// are skipped.
std::vector<std::wstring> list_language_files(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"Language_*.xml").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}
