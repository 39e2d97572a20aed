// FindFirstFile, FindNextFile and FindClose over a snapshot of one folder.
#include <errhandlingapi.h>
#include <fileapi.h>
#include <platform/paths.h>
#include <winerror.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "ansi_paths.h"
#include "file_system.h"

namespace platform::win32 {
namespace fs = std::filesystem;
namespace {

// name is the entry as shown to the caller, and fold_key is its upper-cased form used only for
// sorting. data is what FindNextFile copies out.
struct found_entry {
  std::wstring name;
  std::wstring fold_key;
  WIN32_FIND_DATAW data;
};

// Holds a fixed snapshot taken by find_first, so files added to or removed from the folder later
// are not seen. next takes the lock, so concurrent FindNextFile calls on one handle each get a
// distinct entry.
class find_object : public kernel_object {
 public:
  explicit find_object(std::vector<found_entry> entries) : entries_(std::move(entries)) {}

  // The next entry, or false at the end.
  bool next(WIN32_FIND_DATAW& out) {
    std::lock_guard guard(lock_);
    if (position_ >= entries_.size()) return false;
    out = entries_[position_++].data;
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<found_entry> entries_;
  size_t position_ = 0;
};

// The creation time is filled from the modification time, like ftLastWriteTime. The size is set
// only for regular files; folders and links keep zero. For example, 5 GiB (0x140000000) gives high
// 1 and low 0x40000000. d is zeroed first, so the name truncated to MAX_PATH-1 stays terminated.
WIN32_FIND_DATAW data_for(const std::wstring& name, const fs::path& host, const struct stat& st) {
  WIN32_FIND_DATAW d{};
  d.dwFileAttributes = attributes_of(host, st);
  d.ftCreationTime = filetime_from(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  d.ftLastAccessTime = filetime_from(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  d.ftLastWriteTime = filetime_from(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (S_ISREG(st.st_mode)) {
    const auto size = static_cast<unsigned long long>(st.st_size);
    d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(size);
  }
  name.copy(d.cFileName, std::min<size_t>(name.size(), MAX_PATH - 1));
  return d;
}

HANDLE find_first(LPCWSTR pattern_path, WIN32_FIND_DATAW& out) {
  auto fail_handle = [](DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  };
  if (!pattern_path) return fail_handle(ERROR_INVALID_PARAMETER);
  const paths::host_mapping m = paths::to_host(pattern_path, true);
  if (m.error) return fail_handle(m.error);
  if (m.dev != paths::device::none) return fail_handle(ERROR_FILE_NOT_FOUND);
  if (m.trailing_separator) return fail_handle(ERROR_FILE_NOT_FOUND);  // no pattern given
  // cut == 2 means the last backslash directly follows the drive, as in "C:\*.txt". The folder is
  // then a drive root, which lists no "." or "..".
  const size_t cut = m.windows.rfind(L'\\');
  const bool at_root = cut == 2;
  const std::wstring pattern = m.windows.substr(cut + 1);
  if (pattern.empty()) return fail_handle(ERROR_FILE_NOT_FOUND);  // a drive's root itself

  const fs::path folder = m.host.parent_path();
  struct stat folder_status;
  if (::stat(folder.c_str(), &folder_status) != 0 || !S_ISDIR(folder_status.st_mode))
    return fail_handle(ERROR_PATH_NOT_FOUND);

  std::vector<found_entry> dots;
  std::vector<found_entry> entries;
  if (!at_root) {
    // "." is checked against the folder itself and ".." against its parent. Each is added only if
    // it matches the pattern and stats.
    for (const wchar_t* dot : {L".", L".."}) {
      struct stat st;
      const fs::path p = std::wcscmp(dot, L".") == 0 ? folder : folder.parent_path();
      if (paths::matches_pattern(pattern, dot) && ::stat(p.c_str(), &st) == 0)
        dots.push_back({dot, dot, data_for(dot, p, st)});
    }
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // Denied access maps to ERROR_ACCESS_DENIED; any other failure to open the folder maps to
  // ERROR_PATH_NOT_FOUND.
  if (ec) return fail_handle(ec.value() == EACCES || ec.value() == EPERM ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error partway through ends the listing and keeps the entries gathered so far.
    if (ec) break;
    const fs::path& host = it->path();
    std::wstring name = paths::windows_name(host.filename().string());
    // A name of MAX_PATH or more characters would not fit cFileName, so it is left out rather than
    // cut.
    if (name.size() >= MAX_PATH || !paths::matches_pattern(pattern, name)) continue;
    struct stat st;
    // lstat is used so that a link is reported as itself.
    if (::lstat(host.c_str(), &st) != 0) continue;  // gone since the listing
    entries.push_back({name, paths::upper_name(name), data_for(name, host, st)});
  }
  // NTFS lists a folder in the order of its upper-cased names; the same order here keeps searches stable.
  std::sort(entries.begin(), entries.end(), [](const found_entry& a, const found_entry& b) {
    // Names that fold alike are ordered by their exact text; for example, "a" and "A" share the
    // key "A", and L"A" sorts first.
    return a.fold_key != b.fold_key ? a.fold_key < b.fold_key : a.name < b.name;
  });
  // The dot entries always come first, ahead of the sorted names.
  dots.insert(dots.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  if (dots.empty()) return fail_handle(ERROR_FILE_NOT_FOUND);

  auto search = std::make_shared<find_object>(std::move(dots));
  // The first entry goes to the caller now, so the first FindNextFile returns the second.
  search->next(out);
  SetLastError(ERROR_SUCCESS);
  return register_handle(std::move(search));
}

// The narrow copy starts zeroed, and the converted name is cut to MAX_PATH-1 bytes so it stays
// terminated.
void to_narrow(const WIN32_FIND_DATAW& w, WIN32_FIND_DATAA& a) {
  a = WIN32_FIND_DATAA{};
  a.dwFileAttributes = w.dwFileAttributes;
  a.ftCreationTime = w.ftCreationTime;
  a.ftLastAccessTime = w.ftLastAccessTime;
  a.ftLastWriteTime = w.ftLastWriteTime;
  a.nFileSizeHigh = w.nFileSizeHigh;
  a.nFileSizeLow = w.nFileSizeLow;
  const std::string name = wide_to_ansi(w.cFileName);
  name.copy(a.cFileName, std::min<size_t>(name.size(), MAX_PATH - 1));
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return find_first(lpFileName, *lpFindFileData);
}

// The caller's structure is filled only when the search succeeds.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  WIN32_FIND_DATAW wide;
  HANDLE h = find_first(ansi_to_wide(lpFileName).c_str(), wide);
  if (h != INVALID_HANDLE_VALUE) to_narrow(wide, *lpFindFileData);
  return h;
}

// When the handle is not a search, this fails before the output pointer is checked or written.
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto search = lookup_handle_as<find_object>(hFindFile);
  if (!search) return FALSE;
  if (!lpFindFileData) return fail(ERROR_INVALID_PARAMETER);
  if (!search->next(*lpFindFileData)) return fail(ERROR_NO_MORE_FILES);
  return TRUE;
}

// The output pointer is checked before the handle, unlike FindNextFileW.
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFindFileData) return fail(ERROR_INVALID_PARAMETER);
  WIN32_FIND_DATAW wide;
  if (!FindNextFileW(hFindFile, &wide)) return FALSE;
  to_narrow(wide, *lpFindFileData);
  return TRUE;
}

// Only search handles are closed here; any other handle answers FALSE and stays open.
BOOL FindClose(HANDLE hFindFile) {
  if (!lookup_handle_as<find_object>(hFindFile)) return FALSE;
  unregister_handle(hFindFile);
  return TRUE;
}
