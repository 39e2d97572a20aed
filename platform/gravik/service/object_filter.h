// Which objects a scan looks at: the white list (folders and files), the settings' exclusions (when
// use_exclusions is set; an entry with "*" or "?" is a pattern for the name, or for the whole path when it
// holds a "\"; otherwise a folder or file), and the extension list (when asked for; entries may be written
// "exe", ".exe" or "*.exe"). Windows paths compare case-insensitively. Immutable once built.
#pragma once

#include <string>
#include <vector>

#include "../common/records.h"

namespace gravik {

class object_filter {
 public:
  object_filter(const settings& s, const exclusions& e, bool use_extensions);

  bool excluded(const std::wstring& windows_path) const;
  bool extension_wanted(const std::wstring& windows_path) const;
  // True when nothing is excluded and every extension is wanted: no path needs to be looked at.
  bool takes_everything() const { return files_.empty() && folders_.empty() && patterns_.empty() && !use_extensions_; }

  // True when path is the folder or lies below it (both full Windows paths).
  static bool under(const std::wstring& path, const std::wstring& folder);

 private:
  std::vector<std::wstring> folders_;   // upper case
  std::vector<std::wstring> files_;     // upper case
  std::vector<std::wstring> patterns_;  // as written
  bool use_extensions_ = false;
  std::vector<std::wstring> extensions_;  // upper case, without the dot
};

}  // namespace gravik
