#include "files.h"

#include <securitybaseapi.h>

#include <atomic>
#include <cwchar>
#include <iterator>
#include <random>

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

// A part of a name no other writer uses at the same time and nobody can foresee: this process, a count of its
// own, and bits of the performance counter and of a random source.
std::wstring unique_suffix(unsigned count) {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  unsigned long long noise = static_cast<unsigned long long>(now.QuadPart);
  try {
    std::random_device source;
    noise ^= (static_cast<unsigned long long>(source()) << 32) | source();
  } catch (const std::exception&) {
    // the counter and the count still keep the name apart
  }
  wchar_t text[64];
  swprintf(text, std::size(text), L"%lx-%x-%llx", static_cast<unsigned long>(GetCurrentProcessId()), count, noise);
  return text;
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
  // One entry: full control for whoever owns the file or folder (the owner's rights), handed down to the files
  // and folders made inside a folder. An empty list would lock the owner out as well.
  alignas(DWORD) static BYTE owner_rights[SECURITY_MAX_SID_SIZE];
  alignas(DWORD) static BYTE list[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
  static SECURITY_DESCRIPTOR descriptor{};
  static SECURITY_ATTRIBUTES attributes{};
  static const bool made = [] {
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    if (!InitializeSid(owner_rights, &creator, 1)) return false;
    *GetSidSubAuthority(owner_rights, 0) = SECURITY_CREATOR_OWNER_RIGHTS_RID;
    const auto acl = reinterpret_cast<PACL>(list);
    if (!InitializeAcl(acl, sizeof list, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                               owner_rights) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
      return false;
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
    return true;
  }();
  return made ? &attributes : nullptr;
}

DWORD replace_file_contents(const std::wstring& path, const std::string& bytes) {
  // A name of this writer's own beside the file, made afresh: whatever was planted at a name is never opened,
  // and writers at once never share one.
  static std::atomic<unsigned> made{0};
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring fresh;
  DWORD code = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
    fresh = path + L"." + unique_suffix(made++) + L".new";
    file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      code = GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return code;
    }
  }
  if (file == INVALID_HANDLE_VALUE) return code;
  DWORD written = 0;
  const bool complete = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                        written == bytes.size() && FlushFileBuffers(file);
  code = complete ? 0 : GetLastError();
  CloseHandle(file);
  if (complete && !MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    code = GetLastError();
  if (complete && code == 0) return 0;
  DeleteFileW(fresh.c_str());
  return code != 0 ? code : ERROR_WRITE_FAULT;
}

}  // namespace replay
