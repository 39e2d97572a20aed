// SHGetFolderPathW over the machine's C: drive (see shlobj.h).
#include <fileapi.h>
#include <platform/machine.h>
#include <platform/paths.h>
#include <shlobj.h>
#include <winerror.h>

#include <cwchar>
#include <optional>
#include <string>

namespace {

std::optional<std::wstring> folder_of(int csidl) {
  const std::wstring profile = L"C:\\Users\\" + platform::paths::windows_name(platform::machine::user_name());
  switch (csidl) {
    case CSIDL_DESKTOP:
      return profile + L"\\Desktop";
    case CSIDL_APPDATA:
      return profile + L"\\AppData\\Roaming";
    case CSIDL_LOCAL_APPDATA:
      return profile + L"\\AppData\\Local";
    case CSIDL_COMMON_APPDATA:
      return std::wstring(L"C:\\ProgramData");
    case CSIDL_PROGRAM_FILES:
      return std::wstring(L"C:\\Program Files");
    case CSIDL_PROGRAM_FILES_COMMON:
      return std::wstring(L"C:\\Program Files\\Common Files");
    default:
      return std::nullopt;
  }
}

}  // namespace

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath) {
  const auto folder = folder_of(csidl);
  if (!folder || !pszPath) return E_INVALIDARG;
  // The folder must already exist as a directory on the machine; a missing one, or a file in its
  // place, answers ERROR_PATH_NOT_FOUND.
  const DWORD attributes = GetFileAttributesW(folder->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  // The caller's buffer is taken to hold MAX_PATH characters with the terminator, so MAX_PATH-1
  // characters is the longest path copied.
  if (folder->size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  std::wmemcpy(pszPath, folder->c_str(), folder->size() + 1);
  return S_OK;
}
