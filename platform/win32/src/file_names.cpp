// The file functions that work on names: delete, copy, move, folders, attributes, the temporary folder, the
// full path and the current directory.
#include <errhandlingapi.h>
#include <fileapi.h>
#include <platform/machine.h>
#include <platform/paths.h>
#include <securitybaseapi.h>
#include <winerror.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "ansi_paths.h"
#include "file_system.h"

namespace platform::win32 {
namespace fs = std::filesystem;
namespace {

// Maps a name for a call that changes the file system: devices and errors end the call.
bool map_for_change(LPCWSTR name, paths::host_mapping& m) {
  // Each refusal returns through fail with its own code. A name that maps to a device (such as
  // NUL) is refused with access denied, so no change to the file system can land on a device.
  if (!name) return fail(ERROR_INVALID_PARAMETER);
  m = paths::to_host(name);
  if (m.error) return fail(m.error);
  if (m.dev != paths::device::none) return fail(ERROR_ACCESS_DENIED);
  return true;
}

// Uses stat, not lstat, so links are followed: a link to a folder counts as a folder and a
// dangling link does not. DeleteFileW and RemoveDirectoryW rely on this to tell links to folders
// from other links.
bool is_dir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies an open regular file's bytes, mode and times to a new host file; the new file is removed when the
// copy fails part-way.
BOOL copy_regular(const fs::path& from, const fs::path& to, bool fail_if_exists) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before fstat can refuse it. The
  // flag is cleared again once the source is known to be a regular file.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return fail_errno(from);
  struct stat src;
  if (::fstat(in, &src) != 0 || !S_ISREG(src.st_mode)) {
    ::close(in);
    return fail(ERROR_ACCESS_DENIED);
  }
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);

  // The target is checked before opening it. With fail_if_exists it is refused. If it is the
  // source itself (same device and inode, e.g. a hard link), O_TRUNC would empty the source before
  // it is read, so it is refused. A non-regular target, or one without the owner's write bit, is
  // also refused.
  struct stat dst;
  if (::stat(to.c_str(), &dst) == 0) {
    DWORD refusal = 0;
    if (fail_if_exists)
      refusal = ERROR_FILE_EXISTS;
    else if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
      refusal = ERROR_SHARING_VIOLATION;
    else if (!S_ISREG(dst.st_mode) || !(dst.st_mode & S_IWUSR))
      refusal = ERROR_ACCESS_DENIED;
    if (refusal) {
      ::close(in);
      return fail(refusal);
    }
  }
  // With fail_if_exists, O_EXCL refuses a target that appeared after the stat above. Otherwise
  // O_TRUNC empties the existing file. Mode 0644 only applies to a new file and is replaced by the
  // fchmod below on success.
  const int out =
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (fail_if_exists ? O_EXCL : O_TRUNC), 0644);
  if (out < 0) {
    const DWORD code = error_from_errno(errno, to);
    ::close(in);
    return fail(code);
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  int err = 0;
  // Reads in 64 KiB blocks and retries on EINTR. A read of 0 is the end of the file; a negative
  // read ends the copy with its errno.
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) ok = false, err = errno;
      break;
    }
    // Short writes are resumed where they stopped. For example, if 65536 bytes are read and write
    // takes 40000, the next write starts at 40000 with 25536 bytes. Once ok turns false, both
    // loops stop.
    for (ssize_t done = 0; done < n && ok;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0)
        ok = false, err = errno;
      else
        done += w;
    }
    if (!ok) break;
  }
  // Times and mode are copied only after a full copy. Group and other write bits are dropped: a
  // source of 0666 gives 0644.
  if (ok) {
    const timespec times[2] = {src.st_atim, src.st_mtim};
    ::futimens(out, times);
    ::fchmod(out, src.st_mode & 0777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH));
  }
  ::close(in);
  // Closing the target can report a delayed write error. It counts only if nothing failed before,
  // so the first errno is the one reported.
  if (::close(out) != 0 && ok) ok = false, err = errno;
  // On any failure the target name is unlinked, so no partial file is left under it.
  if (!ok) {
    ::unlink(to.c_str());
    return fail(error_from_errno(err, to));
  }
  return TRUE;
}

BOOL move(LPCWSTR from_name, LPCWSTR to_name, DWORD flags) {
  paths::host_mapping from, to;
  if (!map_for_change(from_name, from) || !map_for_change(to_name, to)) return FALSE;
  struct stat src;
  // lstat is used so a link is moved as a link, never its target.
  if (::lstat(from.host.c_str(), &src) != 0) return fail_errno(from.host);

  struct stat dst;
  if (::lstat(to.host.c_str(), &dst) == 0) {
    const bool same = dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
    // Same inode under the target name, e.g. moving "Foo.txt" to "foo.txt" when the mapping finds
    // the existing entry. The last part of the Windows name after its final backslash becomes the
    // new host name. If that equals the source, nothing is renamed.
    if (same) {
      // The same entry under another case: rename it to the name as written.
      const fs::path renamed = to.host.parent_path() / paths::host_name(to.windows.substr(to.windows.rfind(L'\\') + 1));
      if (renamed != from.host && ::rename(from.host.c_str(), renamed.c_str()) != 0) return fail_errno(renamed);
      return TRUE;
    }
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused. Folders never replace and
    // are never replaced, and a target lacking the owner's write bit is refused.
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode) || !(dst.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
    if (::rename(from.host.c_str(), to.host.c_str()) == 0) return TRUE;
  } else {
    // No replacement wanted: the target must still be free at the moment of the move.
    if (::renameat2(AT_FDCWD, from.host.c_str(), AT_FDCWD, to.host.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    // EEXIST here means the target appeared after the lstat above.
    if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
  }
  // Only a cross-device failure goes on to copying. ENOENT is reported against the target because
  // the source was just found by lstat.
  if (errno != EXDEV) return fail_errno(errno == ENOENT ? to.host : from.host);
  // Copying is allowed only with MOVEFILE_COPY_ALLOWED and a regular source. Moving a folder to
  // another device gives ERROR_NOT_SAME_DEVICE.
  if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(src.st_mode)) return fail(ERROR_NOT_SAME_DEVICE);
  // The source is unlinked only after the copy succeeded. If that unlink fails, both files remain.
  if (!copy_regular(from.host, to.host, !(flags & MOVEFILE_REPLACE_EXISTING))) return FALSE;
  if (::unlink(from.host.c_str()) != 0) return fail_errno(from.host);
  return TRUE;
}

DWORD file_attributes(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  const paths::host_mapping m = paths::to_host(name);
  // A device name yields ERROR_FILE_NOT_FOUND rather than attributes.
  if (m.error || m.dev != paths::device::none) {
    SetLastError(m.error ? m.error : ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (::lstat(m.host.c_str(), &st) != 0) {
    fail_errno(m.host);
    return INVALID_FILE_ATTRIBUTES;
  }
  // A trailing separator on anything but a folder or a link is refused. For example, "a.txt\"
  // where a.txt is a file gives ERROR_INVALID_NAME.
  if (m.trailing_separator && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributes_of(m.host, st);
}

std::wstring temp_folder() {
  // The folder is created on demand with errors ignored. The Windows path is returned even when
  // creation or chmod failed.
  const std::wstring path = L"C:\\Users\\" + paths::windows_name(machine::user_name()) + L"\\AppData\\Local\\Temp\\";
  const paths::host_mapping m = paths::to_host(path);
  if (!m.error && m.dev == paths::device::none) {
    std::error_code ec;
    fs::create_directories(m.host, ec);
    ::chmod(m.host.c_str(), 0700);  // private to the user: other users must not plant files in it
  }
  return path;
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;
namespace paths = platform::paths;

BOOL DeleteFileW(LPCWSTR lpFileName) {
  paths::host_mapping m;
  if (!map_for_change(lpFileName, m)) return FALSE;
  struct stat st;
  if (::lstat(m.host.c_str(), &st) != 0) return fail_errno(m.host);
  // Folders and links to folders are refused. A link to a file is unlinked itself, and its target
  // is left alone.
  if (S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && is_dir(m.host))) return fail(ERROR_ACCESS_DENIED);
  // A regular file without the owner's write bit is treated as read-only and refused.
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
  if (::unlink(m.host.c_str()) != 0) return fail_errno(m.host);
  return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  // A null name is refused here, before the conversion to wide text.
  if (!lpFileName) return fail(ERROR_INVALID_PARAMETER);
  return DeleteFileW(ansi_to_wide(lpFileName).c_str());
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  paths::host_mapping m;
  if (!map_for_change(lpPathName, m)) return FALSE;
  int mode = -1;
  // A mode of -1 means the attributes gave none, so the mkdir below uses 0755.
  if (!creation_mode(lpSecurityAttributes, true, mode)) return FALSE;
  // When the parent refuses additions, an entry already at the name is reported as existing rather
  // than as access denied.
  if (!owner_may_add_to(m.host.parent_path())) {
    struct stat st;
    return fail(::lstat(m.host.c_str(), &st) == 0 ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED);
  }
  if (::mkdir(m.host.c_str(), mode >= 0 ? static_cast<mode_t>(mode) : 0755) == 0) return TRUE;
  // EEXIST is returned for any entry of that name, not only a folder. ENOENT means a missing
  // parent folder.
  if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
  if (errno == ENOENT) return fail(ERROR_PATH_NOT_FOUND);
  return fail_errno(m.host);
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES sa) {
  if (!lpPathName) return fail(ERROR_INVALID_PARAMETER);
  return CreateDirectoryW(ansi_to_wide(lpPathName).c_str(), sa);
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  paths::host_mapping m;
  if (!map_for_change(lpPathName, m)) return FALSE;
  struct stat st;
  if (::lstat(m.host.c_str(), &st) != 0) return fail_errno(m.host);
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder is removed as a link; its target is never touched.
    if (!is_dir(m.host)) return fail(ERROR_DIRECTORY);
    if (::unlink(m.host.c_str()) != 0) return fail_errno(m.host);
    return TRUE;
  }
  if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
  if (::rmdir(m.host.c_str()) == 0) return TRUE;
  // POSIX lets rmdir report a non-empty folder as either ENOTEMPTY or EEXIST.
  if (errno == ENOTEMPTY || errno == EEXIST) return fail(ERROR_DIR_NOT_EMPTY);
  return fail_errno(m.host);
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName) return fail(ERROR_INVALID_PARAMETER);
  return RemoveDirectoryW(ansi_to_wide(lpPathName).c_str());
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  paths::host_mapping from, to;
  if (!lpExistingFileName || !lpNewFileName) return fail(ERROR_INVALID_PARAMETER);
  from = paths::to_host(lpExistingFileName);
  if (from.error) return fail(from.error);
  if (from.dev != paths::device::none) return fail(ERROR_ACCESS_DENIED);
  to = paths::to_host(lpNewFileName);
  if (to.error) return fail(to.error);
  // The source must still exist and be a regular file for the copy to NUL to succeed.
  if (to.dev == paths::device::null) {  // copying into NUL reads nothing and writes nothing
    struct stat st;
    if (::stat(from.host.c_str(), &st) != 0) return fail_errno(from.host);
    return S_ISREG(st.st_mode) ? TRUE : fail(ERROR_ACCESS_DENIED);
  }
  if (to.dev != paths::device::none) return fail(ERROR_ACCESS_DENIED);
  // BOOL is folded to bool, so any nonzero value means fail if the target exists.
  return copy_regular(from.host, to.host, bFailIfExists != FALSE);
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName) return fail(ERROR_INVALID_PARAMETER);
  return CopyFileW(ansi_to_wide(lpExistingFileName).c_str(), ansi_to_wide(lpNewFileName).c_str(), bFailIfExists);
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  // Any flag outside these three is refused before any name is mapped.
  if (dwFlags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    return fail(ERROR_INVALID_PARAMETER);
  return move(lpExistingFileName, lpNewFileName, dwFlags);
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  if (!lpExistingFileName || !lpNewFileName) return fail(ERROR_INVALID_PARAMETER);
  return MoveFileExW(ansi_to_wide(lpExistingFileName).c_str(), ansi_to_wide(lpNewFileName).c_str(), dwFlags);
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  // MoveFileW never replaces an existing target but may copy across devices.
  return move(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  // Goes through MoveFileExA so null names are refused before conversion.
  return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) { return file_attributes(lpFileName); }

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return file_attributes(ansi_to_wide(lpFileName).c_str());
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) { return copy_out(temp_folder(), lpBuffer, nBufferLength); }

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  return copy_out(wide_to_ansi(temp_folder()), lpBuffer, nBufferLength);
}

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD error = 0;
  std::wstring full = paths::full_path(lpFileName, &error);
  if (error) {
    SetLastError(error);
    return 0;
  }
  const std::wstring_view written(lpFileName);
  // A trailing separator as written is kept. For example, "dir\" with full "C:\work\dir" becomes
  // "C:\work\dir\".
  const bool trailing = !written.empty() && (written.back() == L'\\' || written.back() == L'/');
  if (trailing && full.back() != L'\\') full += L'\\';
  const DWORD result = copy_out(full, lpBuffer, nBufferLength);
  if (lpFilePart) {
    *lpFilePart = nullptr;
    // The file part is set only when the result is below nBufferLength and the path does not end
    // in a separator. It then points just after the last backslash in the caller's buffer.
    if (result < nBufferLength && full.back() != L'\\') *lpFilePart = lpBuffer + full.rfind(L'\\') + 1;
  }
  return result;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return copy_out(paths::current_directory(), lpBuffer, nBufferLength);
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  return copy_out(wide_to_ansi(paths::current_directory()), lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) return fail(ERROR_INVALID_PARAMETER);
  // A nonzero code from set_current_directory becomes the last error.
  const DWORD error = paths::set_current_directory(lpPathName);
  return error ? fail(error) : TRUE;
}

BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName) return fail(ERROR_INVALID_PARAMETER);
  return SetCurrentDirectoryW(ansi_to_wide(lpPathName).c_str());
}
