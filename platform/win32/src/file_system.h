// Shared pieces of the file functions: the kernel object behind a file handle, the translation of host
// errors into Windows codes, and host times as FILETIMEs.
#pragma once

#include <fileapi.h>
#include <windef.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "kernel_object.h"

struct stat;

namespace platform::win32 {

// An open file (or folder, or the NUL sink). The host descriptor is owned and closed with the object.
class file_object : public kernel_object {
 public:
  file_object(int fd, bool readable, bool writable, bool null_sink);
  ~file_object() override;
  file_object(const file_object&) = delete;
  file_object& operator=(const file_object&) = delete;

  int fd() const { return fd_; }
  bool readable() const { return readable_; }
  bool writable() const { return writable_; }
  bool null_sink() const { return null_sink_; }
  bool is_directory = false;
  // Opened to append only: writes go to the end without the position, so they need no io_lock.
  bool append_only = false;
  // Host path to remove when the object goes (FILE_FLAG_DELETE_ON_CLOSE); empty for none.
  std::filesystem::path delete_on_close;
  // Serialises the calls that use or move the file position, as Windows does for one synchronous handle.
  std::mutex io_lock;

 private:
  int fd_;
  bool readable_;
  bool writable_;
  bool null_sink_;
};

// The Windows code for a failed host call on path (errno as left by the call). A missing entry is
// ERROR_FILE_NOT_FOUND when its folder exists and ERROR_PATH_NOT_FOUND when not.
DWORD error_from_errno(int err, const std::filesystem::path& path);
// Sets the last error from errno for path and answers FALSE.
BOOL fail_errno(const std::filesystem::path& path);
// Sets the last error and answers FALSE.
BOOL fail(DWORD code);

FILETIME filetime_from(long long seconds, long nanoseconds);
// Attributes of a host entry as lstat reports it (links not followed; a link to a folder has the folder bit).
DWORD attributes_of(const std::filesystem::path& path, const struct stat& link_status);

// The host mode of a new file or folder from the security attributes it is made with: -1 for the default mode
// (no attributes, no access list, or a null one: everyone may use it). An access list of its own gives the owner
// what its entries for the owner's rights allow, and nobody else anything: an empty list gives 0000, full
// control 0700 to a folder and 0600 to a file. False with ERROR_INVALID_SECURITY_DESCR or ERROR_INVALID_ACL for a
// descriptor or list that is not well formed.
bool creation_mode(const SECURITY_ATTRIBUTES* attributes, bool folder, int& mode);

// Whether the owner's bits of a folder let something be made in it (write and traverse). The layer checks the
// bits itself, so that a folder whose access list grants nothing holds for the superuser as well.
bool owner_may_add_to(const std::filesystem::path& folder);

}  // namespace platform::win32
