// A log file: UTF-8 with a byte-order mark, base path + ".log.txt", rotated at a size limit.
//
// Every process that logs to one file holds it open; each write takes the file's machine-wide mutex
// ("log-" + base path with "\" as "_"), moves to the end and appends one whole line, so processes append in
// turn and see each other's rotations. At the limit the content moves to "<base>.1.log.txt" when one backup is
// kept, and the file starts again with its mark. When the backup cannot be written, the file is not emptied:
// it keeps growing, so nothing is lost, up to four times its limit, where it is emptied after all so that a
// backup that can never be written does not fill the disk.
//
// The path is wide text from the caller to the file system: a profile folder with characters outside the ANSI
// code page (a Cyrillic user name on a Western system) still gets its log.
//
// A process that hangs while holding the file's mutex must not stop every other writer of the file: a write
// waits at most lock_wait_ms for it, and then drops its line and counts it. While lines are being dropped, later
// writes wait only dropping_lock_wait_ms, so a hung holder costs one full wait, not one per line. The first write
// that gets the mutex again first writes a line saying how many lines were dropped.
#pragma once

#include <foundation/locks.h>
#include <windef.h>

#include <cstdint>
#include <string>

#include "listener.h"

namespace replay::log {

// The size limit of the extra log file a deliverable adds when its environment variable names one.
inline constexpr std::uint32_t extra_file_size_limit = 0x500000;
// The size limit of a deliverable's own log file.
inline constexpr std::uint32_t file_size_limit = 0x100000;

// How long a write waits for the file's mutex before it drops its line; a healthy holder keeps it for the
// length of one append (or one rotation, a copy of at most a few MiB).
inline constexpr DWORD lock_wait_ms = 1000;
// The same while earlier lines have been dropped and the holder has not let go since.
inline constexpr DWORD dropping_lock_wait_ms = 50;

class file : public listener {
 public:
  // Opens or creates base_path + ".log.txt" (a Windows path); throws replay::log::generic
  // "CreateFile failed: <system text>" when it cannot.
  file(const std::wstring& base_path, std::uint32_t size_limit, int backup_count);
  ~file() override;

  void write(int level, const std::string& prefix, const std::string& text) override;

  const std::wstring& path() const { return path_; }

  // Lines dropped since the file was opened because the mutex stayed held by someone else.
  std::uint64_t dropped_lines() const { return dropped_total_; }

 private:
  // Takes the mutex within the wait that applies now (short after a time-out); false on a time-out.
  bool lock();
  void rotate(std::uint64_t size);
  void restart();

  replay::real_mutex mutex_;
  std::wstring base_;
  std::wstring path_;
  std::uint32_t limit_;
  int backups_;
  HANDLE handle_;
  // Guarded by the dispatcher's lock that every write of a listener runs under (the file is used by one thread
  // at a time).
  bool stalled_ = false;             // the last wait timed out
  std::uint64_t dropped_ = 0;        // since the mutex was last held
  std::uint64_t dropped_total_ = 0;  // since the file was opened
};

}  // namespace replay::log
