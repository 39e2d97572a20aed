// Drives of the machine and their device-change notices (see dbt.h and platform/machine.h).
//
// A drive is a link "<letter>:" in the machine's dosdevices folder. Every process that has a top-level window
// watches that folder (inotify, one thread per process, started with the first such window); a link that appears
// or goes is posted to each of the process's top-level windows as WM_DEVICECHANGE, DBT_DEVICEARRIVAL or
// DBT_DEVICEREMOVECOMPLETE, with a DEV_BROADCAST_VOLUME of that letter. The structures are built once per letter
// and never change, so a posted pointer stays valid however late the message is handled.
#include "device_change.h"

#include <dbt.h>
#include <platform/machine.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <winuser.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::win32 {
namespace {

namespace fs = std::filesystem;

const std::array<DEV_BROADCAST_VOLUME, 26>& volumes() {
  static const auto table = [] {
    std::array<DEV_BROADCAST_VOLUME, 26> t{};
    for (unsigned i = 0; i < t.size(); ++i)
      t[i] = DEV_BROADCAST_VOLUME{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, 1u << i, 0};
    return t;
  }();
  return table;
}

struct watcher {
  std::mutex m;
  int fd = -1;
  int wd = -1;
  fs::path folder;  // the dosdevices folder watched now
};

watcher& the_watcher() {
  static auto* w = new watcher;  // lives as long as its thread, i.e. the process
  return *w;
}

// The index of the drive letter a dosdevices entry names (0 for A:), or -1.
int letter_index(const char* name) {
  if (!name || !name[0] || name[1] != ':' || name[2]) return -1;
  const char c = name[0];
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

void run(watcher& w) {
  alignas(inotify_event) char buffer[4096];
  while (true) {
    const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      int current;
      {
        std::lock_guard guard(w.m);
        current = w.wd;
      }
      if (e->wd != current || !e->len) continue;  // a machine this process has left
      const int i = letter_index(e->name);
      if (i < 0) continue;
      WPARAM event;
      if (e->mask & (IN_CREATE | IN_MOVED_TO))
        event = DBT_DEVICEARRIVAL;
      else if (e->mask & (IN_DELETE | IN_MOVED_FROM))
        event = DBT_DEVICEREMOVECOMPLETE;
      else
        continue;
      PostMessageW(HWND_BROADCAST, WM_DEVICECHANGE, event,
                   reinterpret_cast<LPARAM>(&volumes()[static_cast<std::size_t>(i)]));
    }
  }
}

}  // namespace

void watch_device_changes() {
  const fs::path folder = machine::root() / "dosdevices";
  watcher& w = the_watcher();
  std::lock_guard guard(w.m);
  if (w.fd >= 0 && w.folder == folder) return;
  bool start = false;
  if (w.fd < 0) {
    w.fd = ::inotify_init1(IN_CLOEXEC);
    if (w.fd < 0) return;
    start = true;
  }
  // A process that moves to another machine (tests do) hears that machine's drives from then on.
  if (w.wd >= 0) ::inotify_rm_watch(w.fd, w.wd);
  w.wd = ::inotify_add_watch(w.fd, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR);
  w.folder = w.wd >= 0 ? folder : fs::path();
  if (start) std::thread([&w] { run(w); }).detach();
}

}  // namespace platform::win32

namespace platform::machine {
namespace {

namespace fs = std::filesystem;

fs::path link_of(wchar_t letter) {
  const wchar_t lower = letter >= L'A' && letter <= L'Z' ? static_cast<wchar_t>(letter - L'A' + L'a') : letter;
  if (lower < L'a' || lower > L'z' || lower == L'c' || lower == L'z')
    throw fs::filesystem_error("not a drive letter that can be attached or detached",
                               std::make_error_code(std::errc::invalid_argument));
  return root() / "dosdevices" / (std::string(1, static_cast<char>(lower)) + ":");
}

}  // namespace

void attach_drive(wchar_t letter, const fs::path& host_folder) {
  const fs::path link = link_of(letter);
  const fs::path target = fs::absolute(host_folder);
  if (!fs::is_directory(target))
    throw fs::filesystem_error("not a folder", target, std::make_error_code(std::errc::not_a_directory));
  if (fs::exists(fs::symlink_status(link)))
    throw fs::filesystem_error("the drive letter is taken", link, std::make_error_code(std::errc::file_exists));
  fs::create_directory_symlink(target, link);
}

bool detach_drive(wchar_t letter) {
  const fs::path link = link_of(letter);
  if (!fs::is_symlink(fs::symlink_status(link))) return false;
  return fs::remove(link);
}

}  // namespace platform::machine
