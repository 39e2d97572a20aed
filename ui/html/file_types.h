// file_type_descriptions: the description shown beside a file extension: the file type registered on the
// system (HKEY_CLASSES_ROOT\.<ext> names a class whose default value describes it), else a built-in table of
// 80 extensions, else ".<ext> file". A registry failure falls back silently. Found descriptions are cached for
// the process; the generic text is not, so a type registered later is seen.
// User-interface thread only (the built-in table is made at static initialisation).
#pragma once

#include <map>
#include <string>

class file_type_descriptions {
 public:
  file_type_descriptions();
  // The extension without its dot, in lower case.
  std::wstring describe(const std::wstring& extension);
  std::size_t built_in_count() const { return built_in_.size(); }

  static file_type_descriptions& instance();

 private:
  std::map<std::wstring, std::wstring> cache_;
  std::map<std::wstring, std::wstring> built_in_;
};
