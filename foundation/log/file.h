// A log file: UTF-8 with a byte-order mark, base path + ".log.txt", rotated at a size limit.
//
// Every process that logs to one file holds it open to append only: each line is one write at the end of the
// file, which the file system keeps whole among the writers of every process, so a line takes no lock. The
// file's machine-wide mutex ("log-" + base path with "\" as "_") serialises only what must happen once: the mark
// at the start of an empty file, and rotation. A section of the same name holds one word that every writer
// shares: the live file's generation and the bytes counted into it. A line adds its length to the word and
// looks at what was there: while the generation is its handle's and the count below the limit, it is written at
// once, without asking the file system for the size. At the limit the file is renamed to "<base>.1.log.txt" when
// one backup is kept (replacing the old backup), or removed when none is, a new file starts with its mark, and the
// word gets the next generation. A writer of another process whose handle still names the renamed file sees the
// new generation at its next line, takes the mutex and opens the new one; a line it wrote into the renamed file
// meanwhile stays there, in the backup. The count decides only when to rotate: the file may pass its limit by
// the lines that were being written at that moment. Where no section can be had, each line looks at the file's
// size instead. When the backup cannot be written, the file is not emptied: it keeps growing, so nothing is lost,
// up to four times its limit, where it is emptied after all so that a backup that can never be written does not
// fill the disk.
//
// The path is wide text from the caller to the file system: a profile folder with characters outside the ANSI
// code page (a Cyrillic user name on a Western system) still gets its log.
//
// A process that hangs while holding the file's mutex must not stop every other writer of the file: a write that
// needs the mutex waits at most lock_wait_ms for it; while the holder keeps it, later writes wait only
// dropping_lock_wait_ms, so a hung holder costs one full wait, not one per line. A write that did not get the
// mutex appends its line all the same, past the limit, unless the file is still empty (its mark not yet
// written) or has reached four times its limit: only then is the line dropped and counted. The next line that is
// written is preceded by a line saying how many were dropped.
//
// Any thread may write; each call returns once its line is in the file (or dropped). Lines of concurrent writes
// go in whole, in the order in which they reach the file.
#pragma once

#include <foundation/locks.h>
#include <windef.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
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
  // Everything a line needs beyond one append: the mark, a rotation, a report of dropped lines, catching up with
  // another process's rotation. counted: the line is already in the shared count.
  void write_slowly(const std::string& prefix, const std::string& line, bool counted);
  void append_through_current(const std::string& line);
  // Takes the mutex within the wait that applies now (short after a time-out); false on a time-out.
  bool lock();
  // Under the mutex: opens the file the path names now (another process may have rotated it).
  void reopen();
  // Under the mutex, with a fresh handle at or past the limit; true when a new file was started.
  bool rotate(std::uint64_t size);
  // Whether the shared state names another file than this process's handle (or is not set up yet).
  bool behind() const;
  // Under the mutex, with a fresh handle: sets the shared state up, or starts the count of a new file (both
  // taking coming bytes about to be written), else adds the uncounted ones; the handle's generation follows.
  void share_state(bool rotated, std::uint64_t coming, std::uint64_t uncounted);
  void release_section();
  // Opens the lanes anew (the path's file now), closing the old ones.
  void open_lanes();

  replay::real_mutex mutex_;
  std::wstring base_;
  std::wstring path_;
  std::uint32_t limit_;
  int backups_;
  // Opened to append only; replaced (under slow_) when the path has come to name another file.
  std::atomic<HANDLE> handle_;
  // More handles of the same file, opened and replaced with handle_: each thread appends through one of them, so
  // that the threads of a process do not all queue on one open file's position lock in the kernel. An invalid
  // one (it could not be opened) sends its threads to handle_.
  static constexpr std::size_t lanes = 4;
  std::array<std::atomic<HANDLE>, lanes> lanes_;
  // The log's machine-wide state, in a named section: the live file's generation (each rotation starts a new
  // one) and the bytes counted into it, in one word. Null when no section could be had: every line then looks at
  // the file's size.
  HANDLE section_ = nullptr;
  std::atomic<std::uint64_t>* shared_ = nullptr;
  std::atomic<std::uint32_t> generation_{0};     // of the file handle_ names; 0: not known
  std::mutex slow_;                              // one thread of the process at a time in write_slowly
  bool stalled_ = false;                         // guarded by slow_: the last wait for the mutex timed out
  std::atomic<std::uint64_t> dropped_{0};        // since a line was last written
  std::atomic<std::uint64_t> dropped_total_{0};  // since the file was opened
};

}  // namespace replay::log
