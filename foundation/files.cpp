#include "files.h"

#include <securitybaseapi.h>

namespace replay {
namespace {

bool is_link(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes a link itself: a link to a folder goes with RemoveDirectory, any other with DeleteFile.
bool remove_link(const std::string& path, DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path.c_str()) != FALSE
                                                 : DeleteFileA(path.c_str()) != FALSE;
}

}  // namespace

std::string temp_path() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof(buffer), buffer);
  if (n == 0) return {};
  if (n < sizeof(buffer)) return std::string(buffer, n);
  std::string large(n, '\0');
  n = GetTempPathA(n, large.data());
  if (n == 0 || n >= large.size()) return {};
  large.resize(n);
  return large;
}

std::string system_error_text(DWORD code) {
  LPSTR text = nullptr;
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                     nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result;
  if (n > 2 && text) result.assign(text, n - 2);
  if (text) LocalFree(text);
  return result;
}

std::string with_trailing_backslash(const std::string& path) {
  if (!path.empty() && path.back() == '\\') return path;
  return path + "\\";
}

std::vector<std::string> list_directory(const std::string& folder, const std::string& pattern, bool include_folders,
                                        bool include_files, bool recursive) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((folder + pattern).c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = data.cFileName;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (name.empty() || name[0] == '.') continue;
      if (include_folders) names.push_back(name);
      if (recursive) {
        auto inner = list_directory(folder + name + "\\", pattern, include_folders, include_files, recursive);
        names.insert(names.end(), inner.begin(), inner.end());
      }
    } else if (include_files) {
      names.push_back(name);
    }
  } while (FindNextFileA(search, &data));
  FindClose(search);
  return names;
}

bool remove_directory_tree(const std::string& path) {
  // A link is never entered: removing it must not reach what it leads to.
  const DWORD own = GetFileAttributesA(path.c_str());
  if (is_link(own)) return remove_link(path, own);

  std::string folder = path;
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((folder + "*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    const std::string name = data.cFileName;
    const std::string entry = folder + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (name.empty() || name[0] == '.') continue;
      if (is_link(data.dwFileAttributes))
        remove_link(entry, data.dwFileAttributes);
      else
        remove_directory_tree(entry);
    } else {
      DeleteFileA(entry.c_str());  // a link to a file goes as a link
    }
  } while (FindNextFileA(search, &data));
  FindClose(search);
  return RemoveDirectoryA(folder.c_str()) != FALSE;
}

LPSECURITY_ATTRIBUTES owner_only_access() {
  static ACL list{2, 0, static_cast<WORD>(sizeof(ACL)), 0, 0};
  static SECURITY_DESCRIPTOR descriptor{};
  static SECURITY_ATTRIBUTES attributes{};
  static const bool made = [] {
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, &list, FALSE);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
    return true;
  }();
  (void)made;
  return &attributes;
}

DWORD replace_file_contents(const std::wstring& path, const std::string& bytes) {
  const std::wstring fresh = path + L".new";
  HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD written = 0;
  const bool complete = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                        written == bytes.size() && FlushFileBuffers(file);
  DWORD code = complete ? 0 : GetLastError();
  CloseHandle(file);
  if (complete && !MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) code = GetLastError();
  if (complete && code == 0) return 0;
  DeleteFileW(fresh.c_str());
  return code != 0 ? code : ERROR_WRITE_FAULT;
}

}  // namespace replay
