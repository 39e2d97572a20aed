// File stamps from stat(2), and watches over inotify; see platform/file_stamp.h.
#include "platform/file_stamp.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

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
// apart from ours. watchable tells whether every change is made by this kernel, which then notes it.
std::int64_t granularity_of(const std::filesystem::path& folder, bool& watchable) {
  watchable = false;
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return 3 * ns_per_s;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44UL:      // MSDOS_SUPER_MAGIC (FAT)
    case 0x2011BAB0UL:  // exFAT
      watchable = true;
      return 3 * ns_per_s;
    case 0x65735546UL:  // FUSE (NTFS-3G and others)
    case 0x6969UL:      // NFS
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x517BUL:      // SMB
      return 3 * ns_per_s;
    default:
      watchable = true;
      return 50 * 1000000LL;
  }
}

// Bumped in every forked child: what a probe or watch of the parent holds is not the child's.
std::atomic<std::uint64_t> process_generation{1};

}  // namespace

// What one probe (and its copies) watches: the notices that concern it bump changes.
struct file_probe::watch_state {
  std::atomic<std::uint64_t> changes{0};
  // Guarded by the watcher's lock.
  bool armed = false;  // every watch below is in place and nothing has been seen since
  std::uint64_t generation = 0;
  std::vector<int> descriptors;  // the watches this state is subscribed to
};

namespace {

using watch_state = file_probe::watch_state;

// Kinds of notice. A folder on the way is watched for names coming and going and for itself moving away; the file
// for its content, its times and links, and itself going.
constexpr std::uint32_t folder_mask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t file_mask =
    IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;  // a truncation is a modification
constexpr std::uint32_t self_mask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// The process's one notice queue and who listens to which watch.
class watcher {
 public:
  static watcher& instance() {
    static watcher* w = [] {
      auto* made = new watcher;  // never destroyed: probes may be checked during static destruction
      ::pthread_atfork([] { instance().lock_.lock(); }, [] { instance().lock_.unlock(); }, [] { instance().forked(); });
      return made;
    }();
    return *w;
  }

  // Subscribes the state to every watch of the path (again); false when any cannot be placed.
  bool arm(const std::shared_ptr<watch_state>& state,
           const std::vector<std::pair<std::filesystem::path, std::string>>& folders,
           const std::filesystem::path& file) {
    std::lock_guard guard(lock_);
    if (!open_queue()) return false;
    drain();
    if (state->armed && state->generation == process_generation.load(std::memory_order_relaxed)) return true;
    unsubscribe(*state);
    state->generation = process_generation.load(std::memory_order_relaxed);
    for (const auto& [folder, next] : folders) {
      if (!subscribe(state, folder, folder_mask, next)) return false;
    }
    if (!subscribe(state, file, file_mask, std::string())) return false;
    // A notice that came while the watches were placed unarms the state again: the file it names may not be the
    // one watched (the caller's mark counts it, and what the caller reads next comes after it).
    state->armed = true;
    drain();
    return true;
  }

  // The watch of one host file, shared by every probe of it in the process.
  std::shared_ptr<watch_state> state_for(const std::string& file) {
    std::lock_guard guard(lock_);
    if (auto it = states_.find(file); it != states_.end()) {
      if (auto live = it->second.lock()) return live;
    }
    std::erase_if(states_, [](const auto& entry) { return entry.second.expired(); });
    auto made = std::make_shared<watch_state>();
    states_[file] = made;
    return made;
  }

  // Reads what is queued (one read when nothing is).
  void poll() {
    std::lock_guard guard(lock_);
    if (fd_ >= 0) drain();
  }

 private:
  struct subscriber {
    std::weak_ptr<watch_state> state;
    std::string name;  // a folder's notices about this name (and longer names starting with it); empty: the file
  };

  bool open_queue() {
    if (fd_ < 0 && !failed_) {
      fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      failed_ = fd_ < 0;
    }
    return fd_ >= 0;
  }

  bool subscribe(const std::shared_ptr<watch_state>& state, const std::filesystem::path& at, std::uint32_t mask,
                 const std::string& name) {
    const int wd = ::inotify_add_watch(fd_, at.c_str(), mask);
    if (wd < 0) return false;
    auto& list = subscribers_[wd];
    std::erase_if(list, [](const subscriber& s) { return s.state.expired(); });
    list.push_back(subscriber{state, name});
    state->descriptors.push_back(wd);
    return true;
  }

  void unsubscribe(watch_state& state) {
    for (int wd : state.descriptors) {
      auto it = subscribers_.find(wd);
      if (it == subscribers_.end()) continue;
      auto& list = it->second;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const subscriber& s) {
                                  auto live = s.state.lock();
                                  return !live || live.get() == &state;
                                }),
                 list.end());
      if (list.empty()) subscribers_.erase(it);
    }
    state.descriptors.clear();
    state.armed = false;
  }

  static void touch(watch_state& state) {
    state.armed = false;
    state.changes.fetch_add(1, std::memory_order_release);
  }

  void drain() {
    char* const buffer = buffer_;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer_);
      if (got <= 0) return;  // EAGAIN: the queue is empty
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        dispatch(*event);
      }
      // Room was left for the longest notice: the read took everything queued when it was made.
      if (static_cast<std::size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer_) return;
    }
  }

  void dispatch(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      for (auto& [wd, list] : subscribers_)
        for (auto& s : list)
          if (auto live = s.state.lock()) touch(*live);
      return;
    }
    auto it = subscribers_.find(event.wd);
    if (it == subscribers_.end()) return;
    const bool self = (event.mask & self_mask) != 0;
    const std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
    for (auto& s : it->second) {
      auto live = s.state.lock();
      if (!live) continue;
      if (self || s.name.empty() || (name.size() >= s.name.size() && name.compare(0, s.name.size(), s.name) == 0))
        touch(*live);
    }
    if (event.mask & IN_IGNORED) subscribers_.erase(it);  // the watch is gone; its number may come back
  }

  // In a forked child: the queue is shared with the parent (reading it would take the parent's notices).
  void forked() {
    process_generation.fetch_add(1, std::memory_order_relaxed);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    failed_ = false;
    // The parent's tables are left to the child's end rather than freed: the allocator may be locked by a thread
    // of the parent that does not exist here. Empty tables allocate nothing.
    new (&subscribers_) decltype(subscribers_)();
    new (&states_) decltype(states_)();
    lock_.unlock();
  }

  std::mutex lock_;
  alignas(inotify_event) char buffer_[16384];  // guarded by lock_
  int fd_ = -1;
  bool failed_ = false;
  std::unordered_map<int, std::vector<subscriber>> subscribers_;
  std::unordered_map<std::string, std::weak_ptr<watch_state>> states_;
};

}  // namespace

file_probe::file_probe(std::wstring_view windows_path) {
  const auto mapping = paths::to_host(windows_path);
  if (mapping.error != 0 || mapping.dev != paths::device::none || mapping.host.empty()) return;
  machine_ = machine::root();
  machine_text_ = machine_.native();
  file_ = mapping.host;
  folder_ = file_.parent_path();
  granularity_ns_ = granularity_of(folder_, watchable_);
  process_ = process_generation.load(std::memory_order_relaxed);
}

bool file_probe::on_this_machine() const {
  if (file_.empty()) return false;
  if (const char* r = std::getenv("MACHINE_ROOT"); r && machine_text_ == r) return true;
  return machine::root() == machine_;
}

bool file_probe::made_in_this_process() const { return process_ == process_generation.load(std::memory_order_relaxed); }

std::optional<std::uint64_t> file_probe::watch() {
  if (!watchable_ || !on_this_machine()) return std::nullopt;
  // Every folder from the machine's root down (a path outside it: its own folder only), each with the name of the
  // next step; the folder with the file's name.
  std::vector<std::pair<std::filesystem::path, std::string>> folders;
  const auto relative = file_.lexically_relative(machine_);
  std::filesystem::path at;
  if (!relative.empty() && *relative.begin() != "..") {
    at = machine_;
    for (const auto& part : relative) {
      folders.emplace_back(at, part.string());
      at /= part;
    }
  } else {
    folders.emplace_back(folder_, file_.filename().string());
  }
  if (!watch_) watch_ = watcher::instance().state_for(file_.native());
  if (!watcher::instance().arm(watch_, folders, file_)) return std::nullopt;
  return watch_->changes.load(std::memory_order_acquire);
}

bool file_probe::untouched_since(std::uint64_t mark) const {
  if (!watch_ || !made_in_this_process() || !on_this_machine()) return false;
  watcher::instance().poll();
  return watch_->changes.load(std::memory_order_acquire) == mark;
}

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
