// A log file: UTF-8 with a byte-order mark, base path + ".log.txt", rotated at a size limit.
//
// Every process that logs to one file holds it open; each write takes the file's machine-wide mutex
// ("log-" + base path with "\" as "_"), moves to the end and appends one whole line, so processes append in
// turn and see each other's rotations. At the limit the content moves to "<base>.1.log.txt" when one backup is
// kept, and the file starts again with its mark. When the backup cannot be written, the file is not emptied:
// it keeps growing, so nothing is lost, up to four times its limit, where it is emptied after all so that a
// backup that can never be written does not fill the disk.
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

class file : public listener {
 public:
  // Opens or creates base_path + ".log.txt" (an ANSI Windows path); throws replay::log::generic
  // "CreateFile failed: <system text>" when it cannot.
  file(const std::string& base_path, std::uint32_t size_limit, int backup_count);
  ~file() override;

  void write(int level, const std::string& prefix, const std::string& text) override;

  const std::string& path() const { return path_; }

 private:
  void rotate(std::uint64_t size);
  void restart();

  replay::real_mutex mutex_;
  std::string base_;
  std::string path_;
  std::uint32_t limit_;
  int backups_;
  HANDLE handle_;
};

}  // namespace replay::log
