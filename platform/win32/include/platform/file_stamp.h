// A cheap answer to "is this file still the one I read?", for caches of what was read from a file.
//
// A file_probe maps a Windows path to its host file once (the costly part: the drive link and a case-insensitive
// match per component) and then answers each check with one stat of the file and one of its folder. A snapshot
// names the file's version (device, inode, size, modification and change times to the nanosecond) and the
// folder's (a name created, removed or renamed in it, such as an interrupted save's ".new" file, changes the
// folder's times).
//
// Equal snapshots mean an unchanged file only when they are settled: file systems stamp changes with a coarse
// clock (one scheduler tick on Linux, two seconds on FAT), so two writes of the same size within one tick, or an
// inode freed and reused within one tick, can leave every field as it was. A snapshot is settled when both change
// times lie further in the past than that granularity at the moment of the check; every later change then gets a
// later change time. Callers confirm an unsettled snapshot by the content.
//
// What this cannot see, by design: a host path that would map differently now (a folder renamed, a name added
// that matches the Windows path more exactly, a dosdevices link re-pointed), the change time set back by a host
// clock stepped backwards, and file systems whose stat answers from an attribute cache (NFS). The machine itself
// is checked: a probe made on one machine answers nothing on another.
//
// Any thread may call check() on a probe; probes are copied freely.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::files {

struct stamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970, as the file system keeps it
  std::int64_t changed_ns = 0;
  bool operator==(const stamp&) const = default;
};

struct snapshot {
  stamp file;
  stamp folder;
  bool settled = false;  // not part of the comparison
  bool operator==(const snapshot& other) const { return file == other.file && folder == other.folder; }
};

class file_probe {
 public:
  // Probes nothing: every check answers nullopt.
  file_probe() = default;
  // Maps the path now; a path that cannot be mapped or names a device gives a probe that answers nullopt.
  explicit file_probe(std::wstring_view windows_path);

  // The file's and its folder's stamps now; nullopt when either is missing, the probe is empty, or MACHINE_ROOT
  // names another machine than when the probe was made.
  std::optional<snapshot> check() const;

  // True when the probe names a file and MACHINE_ROOT still names the machine it was made on (no stat).
  bool on_this_machine() const;

 private:
  std::filesystem::path machine_;
  std::filesystem::path file_;
  std::filesystem::path folder_;
  std::int64_t granularity_ns_ = 0;
};

}  // namespace platform::files
