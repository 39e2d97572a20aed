// CreateFile and the calls on an open file handle.
#include <errhandlingapi.h>
#include <fcntl.h>
#include <fileapi.h>
#include <securitybaseapi.h>
#include <platform/paths.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winerror.h>

#include <cerrno>
#include <limits>

#include "ansi_paths.h"
#include "file_system.h"
#include "named_pipe.h"

namespace platform::win32 {
namespace fs = std::filesystem;

// A null sink has no descriptor (fd -1); reads and writes on it move no data.
file_object::file_object(int fd, bool readable, bool writable, bool null_sink)
    : fd_(fd), readable_(readable), writable_(writable), null_sink_(null_sink) {}

// Unlinks before closing, while the path is still the one recorded at open.
file_object::~file_object() {
  if (!delete_on_close.empty()) ::unlink(delete_on_close.c_str());
  if (fd_ >= 0) ::close(fd_);
}

// Maps an errno to a Win32 error. ENOENT is split by the parent: a missing parent, or one that is
// not a directory, gives ERROR_PATH_NOT_FOUND, and anything else gives ERROR_FILE_NOT_FOUND. An
// empty path, as passed by the calls on handles, always gives ERROR_FILE_NOT_FOUND. Unlisted
// errnos become ERROR_INVALID_FUNCTION.
DWORD error_from_errno(int err, const fs::path& path) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT: {
      struct stat st;
      const fs::path parent = path.parent_path();
      if (!parent.empty() && (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return ERROR_PATH_NOT_FOUND;
      return ERROR_FILE_NOT_FOUND;
    }
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// Reads errno when called, so it must come straight after the failing call.
BOOL fail_errno(const fs::path& path) {
  SetLastError(error_from_errno(errno, path));
  return FALSE;
}

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Converts a Unix time into FILETIME ticks. Time 0 becomes 116444736000000000 ticks. Nanoseconds
// below 100 are dropped.
FILETIME filetime_from(long long seconds, long nanoseconds) {
  // 100-nanosecond intervals since 1601-01-01; the Unix epoch is 11644473600 seconds later.
  const unsigned long long ticks = static_cast<unsigned long long>(seconds + 11644473600LL) * 10000000ULL +
                                   static_cast<unsigned long long>(nanoseconds / 100);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Expects an lstat result. A link gets only the reparse-point bit, plus the directory bit when its
// target is a directory, and is never marked read-only or normal. A regular file with mode 0644 is
// NORMAL, and with mode 0444 it is READONLY.
DWORD attributes_of(const fs::path& path, const struct stat& st) {
  DWORD a = 0;
  if (S_ISLNK(st.st_mode)) {
    a |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target;
    if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    return a;
  }
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// Adding an entry needs both the write and the search bit for the owner. A missing or
// non-directory folder passes here, so that the open itself reports the error.
bool owner_may_add_to(const fs::path& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;  // the call itself reports it
  return (st.st_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
}

namespace {

// The INVALID_HANDLE_VALUE counterpart of fail.
HANDLE fail_handle(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

// Opens or makes a file; a new one gets new_mode (-1: the default mode).
HANDLE open_file(LPCWSTR name, DWORD access, DWORD disposition, DWORD flags, int new_mode) {
  // A null name is refused here, since CreateFileW lets it through.
  if (!name) return fail_handle(ERROR_INVALID_PARAMETER);
  // Accepts the five dispositions from CREATE_NEW to TRUNCATE_EXISTING, which Win32 numbers
  // consecutively.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return fail_handle(ERROR_INVALID_PARAMETER);
  const bool want_read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
  const bool want_write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
  // FILE_APPEND_DATA means append-only only without write access; together with write access it is
  // ordinary writing.
  const bool want_append = !want_write && (access & FILE_APPEND_DATA) != 0;
  // Truncation changes the data, so it needs write access.
  if (disposition == TRUNCATE_EXISTING && !want_write) return fail_handle(ERROR_INVALID_PARAMETER);

  const paths::host_mapping m = paths::to_host(name);
  if (m.error) return fail_handle(m.error);
  // The NUL device opens without touching the file system and always succeeds.
  if (m.dev == paths::device::null) {
    SetLastError(ERROR_SUCCESS);
    return register_handle(std::make_shared<file_object>(-1, want_read, want_write || want_append, true));
  }
  // Any other device is refused.
  if (m.dev != paths::device::none) return fail_handle(ERROR_ACCESS_DENIED);
  if (m.trailing_separator && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) return fail_handle(ERROR_INVALID_NAME);
  const fs::path& host = m.host;

  const bool writes = want_write || want_append;
  // Picks the open access mode: for example, GENERIC_READ|GENERIC_WRITE gives O_RDWR, and
  // FILE_APPEND_DATA alone gives O_WRONLY|O_APPEND.
  int mode = want_read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (want_append) mode |= O_APPEND;
  mode |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // non-blocking open so a FIFO can never stall us
  const bool no_follow = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  if (no_follow) mode |= O_NOFOLLOW;
  // The read-only attribute removes every write bit, so the default 0644 becomes 0444.
  mode_t create_mode = new_mode >= 0 ? static_cast<mode_t>(new_mode) : 0644;
  if (flags & FILE_ATTRIBUTE_READONLY) create_mode &= ~static_cast<mode_t>(0222);

  // Opens the existing entry first, then creates it exclusively; the loop covers a racing delete or create.
  bool existed = false;
  int fd = -1;
  // Each round tries to open an existing file and then to create one exclusively. A delete or
  // create by someone else in between starts another round, up to eight rounds.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (disposition != CREATE_NEW) {
      struct stat st;
      // With FILE_FLAG_OPEN_REPARSE_POINT, lstat sees the link itself; otherwise stat follows it.
      if ((no_follow ? ::lstat(host.c_str(), &st) : ::stat(host.c_str(), &st)) == 0) {
        existed = true;
        // Reached only with no_follow, because stat never reports a link.
        if (S_ISLNK(st.st_mode)) return fail_handle(ERROR_ACCESS_DENIED);
        if (S_ISDIR(st.st_mode)) {
          // A directory opens only with backup semantics and a disposition that opens rather than
          // creates or truncates. It gets a read-only descriptor and a handle that can neither
          // read nor write.
          if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS))
            return fail_handle(ERROR_ACCESS_DENIED);
          fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
          if (fd < 0) return fail_handle(error_from_errno(errno, host));
          auto dir = std::make_shared<file_object>(fd, false, false, false);
          dir->is_directory = true;
          SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
          return register_handle(std::move(dir));
        }
        // FIFOs, sockets and device files are refused.
        if (!S_ISREG(st.st_mode)) return fail_handle(ERROR_ACCESS_DENIED);
        const bool truncating = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        // The read-only attribute holds for everybody, as on Windows.
        if ((writes || truncating) && !(st.st_mode & S_IWUSR)) return fail_handle(ERROR_ACCESS_DENIED);
        // So does an access list that does not let the owner read.
        if (want_read && !(st.st_mode & S_IRUSR)) return fail_handle(ERROR_ACCESS_DENIED);
        int open_mode = mode;
        // Truncation needs a writable descriptor even when the caller asked to read only.
        if (truncating) open_mode = (open_mode & ~O_ACCMODE) | (want_read ? O_RDWR : O_WRONLY) | O_TRUNC;
        fd = ::open(host.c_str(), open_mode);
        if (fd >= 0) break;
        if (no_follow && errno == ELOOP) return fail_handle(ERROR_ACCESS_DENIED);  // a link came in meanwhile
        // ENOENT here means the file vanished after the stat, so the code goes on to create it, if
        // the disposition allows.
        if (errno != ENOENT) return fail_handle(error_from_errno(errno, host));
      } else if (errno != ENOENT) {
        return fail_handle(error_from_errno(errno, host));
      }
      existed = false;
      // Goes through error_from_errno so that a missing parent reports ERROR_PATH_NOT_FOUND.
      if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
        return fail_handle(error_from_errno(ENOENT, host));
    }
    // Checks the owner's bits on the parent before creating anything.
    if (!owner_may_add_to(host.parent_path())) return fail_handle(ERROR_ACCESS_DENIED);
    // O_EXCL ensures this never opens a file someone else just made. On EEXIST the loop returns to
    // the open-existing branch, except with CREATE_NEW, which fails at once.
    fd = ::open(host.c_str(), mode | O_CREAT | O_EXCL, create_mode);
    if (fd >= 0) break;
    if (errno != EEXIST || disposition == CREATE_NEW) return fail_handle(error_from_errno(errno, host));
  }
  // Reached only after eight rounds, each of them lost to a racing change.
  if (fd < 0) return fail_handle(ERROR_SHARING_VIOLATION);

  struct stat st;
  // Confirms that what was opened, possibly after a race, is a regular file. Blocking mode is
  // restored next, so reads and writes wait as they would on Windows.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail_handle(ERROR_ACCESS_DENIED);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto file = std::make_shared<file_object>(fd, want_read, writes, false);
  file->append_only = want_append;
  if (flags & FILE_FLAG_DELETE_ON_CLOSE) file->delete_on_close = host;
  // ERROR_ALREADY_EXISTS is reported on success only for OPEN_ALWAYS and CREATE_ALWAYS when the
  // file already existed.
  SetLastError(existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return register_handle(std::move(file));
}

// Moves the descriptor to the position an OVERLAPPED names, if any.
bool seek_overlapped(const file_object& f, LPOVERLAPPED ov) {
  // Without an OVERLAPPED, the current position is used. With one, the descriptor's position is
  // moved and stays there after the call. For example, OffsetHigh 1 with Offset 0 seeks to
  // 4294967296. Callers hold io_lock.
  if (!ov || f.null_sink()) return true;
  const off_t pos = static_cast<off_t>((static_cast<unsigned long long>(ov->OffsetHigh) << 32) | ov->Offset);
  return ::lseek(f.fd(), pos, SEEK_SET) >= 0;
}

std::shared_ptr<file_object> file_of(HANDLE h) { return lookup_handle_as<file_object>(h); }

// Shared by SetFilePointer and SetFilePointerEx. A method above FILE_END is refused. A null sink
// always reports position 0.
bool seek(HANDLE h, long long distance, DWORD method, long long* result) {
  auto f = file_of(h);
  if (!f) return false;
  if (method > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (f->null_sink()) {
    *result = 0;
    return true;
  }
  std::lock_guard guard(f->io_lock);
  const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  // Checks in advance that the target is not before the start, reporting ERROR_NEGATIVE_SEEK
  // rather than the errno of lseek. At position 10, FILE_CURRENT with -20 fails, and so does
  // FILE_BEGIN with any negative distance.
  if (method != FILE_BEGIN || distance < 0) {
    const off_t base = whence == SEEK_SET ? 0 : ::lseek(f->fd(), 0, whence);
    if (base < 0) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return false;
    }
    if (distance < 0 && base + distance < 0) {
      SetLastError(ERROR_NEGATIVE_SEEK);
      return false;
    }
  }
  const off_t pos = ::lseek(f->fd(), static_cast<off_t>(distance), whence);
  if (pos < 0) {
    SetLastError(error_from_errno(errno, {}));
    return false;
  }
  *result = pos;
  return true;
}

// A directory handle reports size 0.
bool size_of(HANDLE h, long long* size) {
  auto f = file_of(h);
  if (!f) return false;
  if (f->null_sink()) {
    *size = 0;
    return true;
  }
  struct stat st;
  if (::fstat(f->fd(), &st) != 0) {
    SetLastError(error_from_errno(errno, {}));
    return false;
  }
  *size = f->is_directory ? 0 : st.st_size;
  return true;
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

// The share mode is ignored, and a template file is refused. Pipe names go to the pipe client
// before any file logic. When creation_mode returns false, the call fails; otherwise it gives the
// mode for a new file, with -1 meaning the default.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (hTemplateFile) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  if (lpFileName && is_pipe_name(lpFileName))
    return open_pipe_client(lpFileName, dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
  int new_mode = -1;
  if (!creation_mode(lpSecurityAttributes, false, new_mode)) return INVALID_HANDLE_VALUE;
  return open_file(lpFileName, dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes, new_mode);
}

// Attributes are only directory or normal. The creation time is the last write time, the volume
// serial is st_dev cut to 32 bits, and the file index is the inode split into two halves.
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  if (!lpFileInformation) return fail(ERROR_INVALID_PARAMETER);
  auto f = file_of(hFile);
  if (!f) return FALSE;
  if (f->null_sink()) return fail(ERROR_INVALID_FUNCTION);
  struct stat st;
  if (::fstat(f->fd(), &st) != 0) return fail(error_from_errno(errno, {}));
  BY_HANDLE_FILE_INFORMATION info{};
  info.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  info.ftLastWriteTime = filetime_from(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info.ftLastAccessTime = filetime_from(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  info.ftCreationTime = info.ftLastWriteTime;
  info.dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  const unsigned long long size = static_cast<unsigned long long>(st.st_size);
  info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info.nFileSizeLow = static_cast<DWORD>(size);
  info.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  const unsigned long long index = static_cast<unsigned long long>(st.st_ino);
  info.nFileIndexHigh = static_cast<DWORD>(index >> 32);
  info.nFileIndexLow = static_cast<DWORD>(index);
  *lpFileInformation = info;
  return TRUE;
}

// Converts the name with ansi_to_wide and then follows CreateFileW exactly.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES sa,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::wstring name = ansi_to_wide(lpFileName);
  return CreateFileW(name.c_str(), dwDesiredAccess, dwShareMode, sa, dwCreationDisposition, dwFlagsAndAttributes,
                     hTemplateFile);
}

// The count is zeroed first, so every failure reports 0 bytes. Pipes are served before file
// handles. The loop reads until the request is met or end of file is reached, so a short read by
// the kernel is retried. A null sink reads 0 bytes and succeeds. An OVERLAPPED read completes
// before return, with Internal 0 and InternalHigh holding the count.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  if (auto pipe = std::dynamic_pointer_cast<pipe_object>(lookup_handle(hFile)))
    return pipe->transfer(true, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
  auto f = file_of(hFile);
  if (!f) return FALSE;
  if (!f->readable()) return fail(ERROR_ACCESS_DENIED);
  if (!lpBuffer && nNumberOfBytesToRead) return fail(ERROR_INVALID_PARAMETER);
  DWORD total = 0;
  std::lock_guard guard(f->io_lock);
  if (!f->null_sink()) {
    if (!seek_overlapped(*f, lpOverlapped)) return fail(ERROR_INVALID_PARAMETER);
    auto* out = static_cast<char*>(lpBuffer);
    while (total < nNumberOfBytesToRead) {
      const ssize_t n = ::read(f->fd(), out + total, nNumberOfBytesToRead - total);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(error_from_errno(errno, {}));
      if (n == 0) break;
      total += static_cast<DWORD>(n);
    }
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = total;
  if (lpOverlapped) {
    lpOverlapped->Internal = 0;
    lpOverlapped->InternalHigh = total;
  }
  return TRUE;
}

// A null sink reports every byte as written. After a partial failure, the count holds the bytes
// written before the error. Append-only handles skip both io_lock and the OVERLAPPED offset, since
// O_APPEND places each write at the current end.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (auto pipe = std::dynamic_pointer_cast<pipe_object>(lookup_handle(hFile)))
    return pipe->transfer(false, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                          lpOverlapped);
  auto f = file_of(hFile);
  if (!f) return FALSE;
  if (!f->writable()) return fail(ERROR_ACCESS_DENIED);
  if (!lpBuffer && nNumberOfBytesToWrite) return fail(ERROR_INVALID_PARAMETER);
  DWORD total = nNumberOfBytesToWrite;
  std::unique_lock guard(f->io_lock, std::defer_lock);
  if (!f->append_only) guard.lock();
  if (!f->null_sink()) {
    if (!f->append_only && !seek_overlapped(*f, lpOverlapped)) return fail(ERROR_INVALID_PARAMETER);
    const auto* in = static_cast<const char*>(lpBuffer);
    total = 0;
    while (total < nNumberOfBytesToWrite) {
      const ssize_t n = ::write(f->fd(), in + total, nNumberOfBytesToWrite - total);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = total;
        return fail(error_from_errno(errno, {}));
      }
      total += static_cast<DWORD>(n);
    }
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = total;
  if (lpOverlapped) {
    lpOverlapped->Internal = 0;
    lpOverlapped->InternalHigh = total;
  }
  return TRUE;
}

// With a high part, the distance is the 64-bit value formed by high:low; high -1 with low
// 0xFFFFFFF6 gives -10. Without a high part, the low LONG is sign-extended. Clearing the last
// error on success lets a caller tell a position whose low word equals INVALID_SET_FILE_POINTER
// from a failure.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  long long distance = lDistanceToMove;
  if (lpDistanceToMoveHigh)
    distance =
        static_cast<long long>((static_cast<unsigned long long>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                               static_cast<DWORD>(lDistanceToMove));
  long long pos = 0;
  if (!seek(hFile, distance, dwMoveMethod, &pos)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(pos >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  long long pos = 0;
  if (!seek(hFile, liDistanceToMove.QuadPart, dwMoveMethod, &pos)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = pos;
  return TRUE;
}

// Cuts or extends the file to the current position. Append-only handles are refused, and a null
// sink succeeds without doing anything.
BOOL SetEndOfFile(HANDLE hFile) {
  auto f = file_of(hFile);
  if (!f) return FALSE;
  if (!f->writable() || f->append_only) return fail(ERROR_ACCESS_DENIED);
  if (f->null_sink()) return TRUE;
  std::lock_guard guard(f->io_lock);
  const off_t pos = ::lseek(f->fd(), 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd(), pos) != 0) return fail(error_from_errno(errno, {}));
  return TRUE;
}

// Clearing the last error on success lets a size whose low word is 0xFFFFFFFF be told apart from
// INVALID_FILE_SIZE.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  long long size = 0;
  if (!size_of(hFile, &size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<unsigned long long>(size) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  long long size = 0;
  if (!lpFileSize) return fail(ERROR_INVALID_PARAMETER);
  if (!size_of(hFile, &size)) return FALSE;
  lpFileSize->QuadPart = size;
  return TRUE;
}

// Requires write access. fsync pushes the file's data to the storage device.
BOOL FlushFileBuffers(HANDLE hFile) {
  auto f = file_of(hFile);
  if (!f) return FALSE;
  if (!f->writable()) return fail(ERROR_ACCESS_DENIED);
  if (f->null_sink()) return TRUE;
  if (::fsync(f->fd()) != 0) return fail(error_from_errno(errno, {}));
  return TRUE;
}
