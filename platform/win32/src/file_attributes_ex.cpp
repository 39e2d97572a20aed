// GetFileAttributesExW (see fileapi.h).
#include <errhandlingapi.h>
#include <fileapi.h>
#include <platform/paths.h>
#include <winerror.h>

#include <sys/stat.h>

#include <cerrno>

#include "file_system.h"

using namespace platform::win32;

// lstat supplies the attributes, so a symbolic link shows as a reparse point. stat supplies the
// times and size of the link's target, so a dangling link fails the call. The creation time comes
// from st_ctim, which is the status change time. A directory reports size 0, and the 64-bit size
// is split into two DWORD halves.
BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
  if (!lpFileName || !lpFileInformation || fInfoLevelId != GetFileExInfoStandard) return fail(ERROR_INVALID_PARAMETER);
  const auto mapped = platform::paths::to_host(lpFileName);
  if (mapped.error) return fail(mapped.error);
  if (mapped.host.empty()) return fail(ERROR_FILE_NOT_FOUND);  // a device has no attributes here
  struct stat link_status{};
  struct stat st{};
  if (::lstat(mapped.host.c_str(), &link_status) != 0 || ::stat(mapped.host.c_str(), &st) != 0)
    return fail_errno(mapped.host);
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  data->dwFileAttributes = attributes_of(mapped.host, link_status);
  data->ftCreationTime = filetime_from(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  data->ftLastAccessTime = filetime_from(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  data->ftLastWriteTime = filetime_from(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  const auto size = S_ISDIR(st.st_mode) ? 0ull : static_cast<unsigned long long>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}
