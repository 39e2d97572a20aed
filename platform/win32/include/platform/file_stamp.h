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
// Watching is the cheaper answer while nothing happens: watch() asks the kernel (inotify) to note every change
// to the file itself (content, times, links) and every name created, removed or renamed on the way to it (in its
// folder, and in each folder from the machine's root down: an interrupted save's ".new", a folder renamed, a drive
// link re-pointed), and returns a mark of the present moment. untouched_since(mark) then answers with one
// non-blocking read of the process's notice queue and no stat. A change that any process completed before the call
// is seen: the kernel queues its notice within the call that makes the change. A notice about something else in
// the same folders costs nothing more; one that cannot be told apart (the queue overflowed) answers "touched".
// Not seen, as with check(): writes through a shared memory mapping of the file (they queue no notice). Watching
// is refused (nullopt) where changes may come from another host (network and FUSE file systems), where the kernel
// grants no more watches, and for an empty probe or another machine: callers then use check().
//
// Any thread may call check() on a probe; probes are copied freely (copies share their watch).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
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

  // Starts watching (again, when a change has been seen since) and returns the mark of now; nullopt when the
  // file cannot be watched (see above).
  std::optional<std::uint64_t> watch();
  // True while nothing that could change the file's content, or what its path names, has happened since mark
  // (a mark of this probe's watch); false as well in a process forked since, and on another machine.
  bool untouched_since(std::uint64_t mark) const;

  // False in a process forked from the one that made the probe (without a system call): what the maker kept
  // beside the probe (open handles) is not the child's own.
  bool made_in_this_process() const;

  struct watch_state;

 private:
  std::filesystem::path machine_;
  std::string machine_text_;  // machine_ as MACHINE_ROOT spells it, for the look without allocating
  std::filesystem::path file_;
  std::filesystem::path folder_;
  std::int64_t granularity_ns_ = 0;
  bool watchable_ = false;  // a local file system
  std::uint64_t process_ = 0;
  std::shared_ptr<watch_state> watch_;
};

}  // namespace platform::files
