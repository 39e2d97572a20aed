/*
 * Builds upper-cased lists of excluded files, folders, wildcard patterns and wanted extensions
 * from the white list and the settings, then tests Windows paths against them: exact file, folder
 * prefix ending at a backslash, then pattern.
 */
#include "object_filter.h"

#include <platform/paths.h>

namespace gravik {

namespace {

std::wstring upper(const std::wstring& s) {
  std::wstring u = platform::paths::upper_name(s);
  while (u.size() > 3 && u.back() == L'\\') u.pop_back();
  return u;
}

std::wstring name_of(const std::wstring& path) {
  const auto p = path.find_last_of(L'\\');
  return p == std::wstring::npos ? path : path.substr(p + 1);
}

}  // namespace

bool object_filter::under(const std::wstring& path, const std::wstring& folder) {
  const std::wstring p = upper(path), f = upper(folder);
  if (f.empty()) return false;
  if (p == f) return true;
  if (p.size() <= f.size() || p.compare(0, f.size(), f) != 0) return false;
  // A prefix counts only at a component boundary: "C:\TEMP" covers "C:\TEMP\A" but not "C:\TEMPX";
  // a kept root "C:\" ends in a backslash and covers every path on its drive.
  return f.back() == L'\\' || p[f.size()] == L'\\';
}

object_filter::object_filter(const settings& s, const exclusions& e, bool use_extensions)
    : use_extensions_(use_extensions) {
  for (const auto& f : e.folders)
    if (!f.empty()) folders_.push_back(upper(f));
  for (const auto& f : e.files)
    if (!f.path.empty()) files_.push_back(upper(f.path));
  if (s.use_exclusions) {
    for (const auto& x : s.exclusions) {
      if (x.empty()) continue;
      if (x.find_first_of(L"*?") != std::wstring::npos)
        patterns_.push_back(x);
      else
        folders_.push_back(upper(x));  // a folder, or a single file: `under` covers both
    }
  }
  for (auto x : s.extensions) {
    if (x.rfind(L"*.", 0) == 0)
      x.erase(0, 2);
    else if (x.rfind(L".", 0) == 0)
      x.erase(0, 1);
    if (!x.empty()) extensions_.push_back(platform::paths::upper_name(x));
  }
}

bool object_filter::excluded(const std::wstring& path) const {
  const std::wstring u = upper(path);
  for (const auto& f : files_)
    if (u == f) return true;
  for (const auto& f : folders_)
    if (under(u, f)) return true;
  for (const auto& p : patterns_) {
    const bool whole = p.find(L'\\') != std::wstring::npos;
    // Patterns see the path as given, not upper-cased; one without a backslash is matched against
    // the last name only.
    if (platform::paths::matches_pattern(p, whole ? path : name_of(path))) return true;
  }
  return false;
}

bool object_filter::extension_wanted(const std::wstring& path) const {
  if (!use_extensions_) return true;
  const std::wstring name = name_of(path);
  const auto dot = name.find_last_of(L'.');
  // With an extension list in use, a name without a dot is never wanted; "a.tar.gz" is checked as
  // "GZ".
  if (dot == std::wstring::npos) return false;
  const std::wstring ext = platform::paths::upper_name(name.substr(dot + 1));
  for (const auto& e : extensions_)
    if (e == ext) return true;
  return false;
}

}  // namespace gravik
