// File stamps from stat(2); see platform/file_stamp.h.
#include "platform/file_stamp.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>

#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::files {
namespace {

constexpr std::int64_t ns_per_s = 1000000000;

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * ns_per_s + t.tv_nsec; }

bool stat_of(const std::filesystem::path& path, stamp& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.modified_ns = nanoseconds(st.st_mtim);
  out.changed_ns = nanoseconds(st.st_ctim);
  return true;
}

// How far apart two changes must be for their times to differ. Linux stamps with its coarse clock (one tick,
// at most 10 ms); FAT keeps two seconds; network file systems take the server's clock, which may run a little
// apart from ours.
std::int64_t granularity_of(const std::filesystem::path& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return 3 * ns_per_s;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44UL:      // MSDOS_SUPER_MAGIC (FAT)
    case 0x2011BAB0UL:  // exFAT
    case 0x65735546UL:  // FUSE (NTFS-3G and others)
    case 0x6969UL:      // NFS
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x517BUL:      // SMB
      return 3 * ns_per_s;
    default:
      return 50 * 1000000LL;
  }
}

}  // namespace

file_probe::file_probe(std::wstring_view windows_path) {
  const auto mapping = paths::to_host(windows_path);
  if (mapping.error != 0 || mapping.dev != paths::device::none || mapping.host.empty()) return;
  machine_ = machine::root();
  file_ = mapping.host;
  folder_ = file_.parent_path();
  granularity_ns_ = granularity_of(folder_);
}

bool file_probe::on_this_machine() const { return !file_.empty() && machine::root() == machine_; }

std::optional<snapshot> file_probe::check() const {
  if (!on_this_machine()) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  snapshot s;
  if (!stat_of(file_, s.file) || !stat_of(folder_, s.folder)) return std::nullopt;
  const std::int64_t recent = nanoseconds(now) - granularity_ns_;
  s.settled = s.file.changed_ns < recent && s.folder.changed_ns < recent;
  return s;
}

}  // namespace platform::files
