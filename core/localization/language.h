// One language file ("Languages\Language_<code>.xml") and the listing of a folder's language files.
//
// The files look like XML but are read line by line with fixed markers (UTF-8, LF or CR LF line ends):
//   <string id="Key">value</string>            one line
//   <string id="Key">first                     several lines, joined by LF
//   second</string>
// The entries File_Languagename (the language's own name) and File_Languagename_EN (its English name), each on
// one line, form the header: a file without both is no language file. A line that opens an entry but whose key
// is not closed by "\">" is reported to the process log and skipped; the rest of the file still counts.
//
// A Language reads only its header when built; its texts are read on the first lookup and kept until unload.
// Lookups and unload change the object and must be serialised by the caller (Product::Localization holds its
// lock around them); code and names never change after construction.
// Failures are Product::BadLanguage, whose texts name the file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "foundation/reference_counting.h"

namespace Product {

REPLAY_EXCEPTION_W_CLASS(BadLanguage, ::replay::exception_w);

// What the header of a language file says.
struct language_header {
  std::wstring code;          // from the file name: Language_PT_BR.xml gives PT_BR
  std::wstring name;          // the language's own name
  std::wstring english_name;  // its English name
};

class Language : public replay::reference_counting::base<Language> {
 public:
  // Reads the header. Throws BadLanguage: "Empty Language file name." for an empty path, "Bad language file
  // name: %s" when the file name gives no code, "Unable to parse language file %s" when the file cannot be
  // opened or lacks a header entry.
  explicit Language(const std::wstring& path);
  ~Language() override;

  const std::wstring& code() const { return header_.code; }
  const std::wstring& name() const { return header_.name; }
  const std::wstring& english_name() const { return header_.english_name; }
  const language_header& header() const { return header_; }
  const std::wstring& path() const { return path_; }

  // The text of the key (any case) with &lt; &gt; &amp; &quot; decoded; empty when the file has no such key.
  // Reads the texts first when they are not in memory (BadLanguage "Unable to parse language file %s" when
  // the file cannot be read any more).
  std::wstring lookup(const std::wstring& key);

  // Forgets the texts; the next lookup reads the file again.
  void unload();

  // The code a file name gives: the name after the last "\" or "/", from behind its first "_" (the whole name
  // without one) up to its first ".".
  static std::wstring code_from_path(const std::wstring& path);

 private:
  void load_texts();

  std::map<std::wstring, std::wstring> texts_;
  std::wstring path_;
  bool loaded_ = false;
  language_header header_;
};

// Decodes the four entities of a stored value in one pass from left to right, so that a decoded "&" never
// starts another entity ("&amp;quot;" gives "&quot;").
std::wstring decode_entities(const std::wstring& value);

}  // namespace Product

// The names (not paths) of the files "Language_*.xml" directly in the folder, which ends with "\"; files only,
// in the order the system lists them. Empty when the folder cannot be searched.
std::vector<std::string> list_language_files(const std::string& folder);
// The same for a wide folder: used where the folder's name cannot be held by the ANSI code page.
std::vector<std::wstring> list_language_files(const std::wstring& folder);
