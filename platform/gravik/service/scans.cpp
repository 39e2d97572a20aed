// Scans: of the folders and drives of a scan's options on a thread of their own, and of single buffers.
#include <dirent.h>
#include <fcntl.h>
#include <platform/machine.h>
#include <platform/paths.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>

#include "../common/locations.h"
#include "../common/protocol.h"
#include "engine_service.h"
#include "no_links.h"
#include "object_filter.h"
#include "store.h"

namespace gravik {

namespace fs = std::filesystem;

namespace {

std::string running_scan_payload(const scan_options& o, std::uint32_t elapsed, std::uint32_t objects,
                                 const std::wstring& last) {
  wire::writer w;
  w.put(o);
  w.put(elapsed);
  w.put(objects);
  w.put(last);
  return w.take();
}

std::string object_payload(const std::wstring& object, std::uint32_t count) {
  wire::writer w;
  w.put(object);
  w.put(count);
  return w.take();
}

std::wstring join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L'\\' + name;
}

// How often, at most, a running scan reports its progress (the object just scanned and the count so far).
// Every report wakes each client's writer and reader and a callback thread; the scan page shows one at most
// every 200 ms anyway.
constexpr auto progress_interval = std::chrono::milliseconds(75);

// A file as the walk finds it: its name in an open folder, and that folder's Windows and host names (a root
// that is itself a file is named whole). Its own paths are built only when something needs them.
struct found_file {
  int at;
  const char* name;
  std::uint64_t folder;  // which folder of the walk (0: a root named whole)
  const std::wstring& windows_folder;
  const fs::path& host_folder;
  bool whole;

  std::wstring windows() const {
    return whole ? windows_folder : join(windows_folder, platform::paths::windows_name(name));
  }
  fs::path host() const { return whole ? host_folder : host_folder / name; }
};

// The last object a scan read, kept as its folder's Windows name (copied once per folder) and its own host
// name: its Windows path is built only when it is reported.
class last_object {
 public:
  void set(const found_file& f) {
    if (f.whole || f.folder != folder_) {
      folder_ = f.folder;
      windows_folder_ = f.windows_folder;
    }
    whole_ = f.whole;
    name_.assign(f.name);
  }
  std::wstring windows() const {
    if (whole_ || name_.empty()) return windows_folder_;
    return join(windows_folder_, platform::paths::windows_name(name_));
  }

 private:
  std::uint64_t folder_ = 0;
  std::wstring windows_folder_;
  std::string name_;
  bool whole_ = false;
};

// The host path of a root, on the drive it names: the drive's own link is followed (it is the machine's),
// no link below it is (a root that leads through one is not scanned). nullopt and the reason when it cannot
// be scanned.
std::optional<fs::path> root_on_drive(const platform::paths::host_mapping& m, std::wstring* why) {
  if (m.windows.size() < 3 || m.windows[1] != L':') {
    *why = L"not on a drive";
    return std::nullopt;
  }
  const auto drive = platform::paths::to_host(m.windows.substr(0, 3));
  const fs::path below = m.host.lexically_relative(drive.host);
  std::error_code ec;
  fs::path real = drive.error == 0 && !drive.host.empty() ? fs::canonical(drive.host, ec) : fs::path();
  if (real.empty() || ec || below.empty() || *below.begin() == "..") {
    *why = L"the drive cannot be reached";
    return std::nullopt;
  }
  for (const auto& part : below) {
    if (part == ".") continue;
    real /= part;
    const auto st = fs::symlink_status(real, ec);
    if (ec || !fs::exists(st)) {
      *why = L"not found";
      return std::nullopt;
    }
    if (fs::is_symlink(st)) {
      *why = L"a symbolic link leads there";
      return std::nullopt;
    }
  }
  return real;
}

// Whether `inner` is `outer` or lies inside it (host paths without links, compared by components).
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

std::int32_t engine_service::start_scan(const scan_options& options, const wchar_t* origin) {
  if (scanning_ || stopping_) return GRV_FAILED;
  // A thread that cleared scanning_ no longer needs the lock we hold: joining it cannot wait on us.
  if (scan_thread_.joinable()) scan_thread_.join();
  cancel_scan_ = false;
  try {
    scan_thread_ = std::thread([this, options] { run_scan(options); });
  } catch (const std::system_error& e) {
    log_->write(service_log::scan, std::string("Scan cannot start: ") + e.what());
    return GRV_FAILED;
  }
  // The scan takes the lock before it does anything: it finds both in place.
  scanning_ = true;
  log_->write(service_log::scan, std::wstring(L"Scan started by ") + origin);
  return GRV_OK;
}

std::vector<std::pair<std::wstring, fs::path>> engine_service::scan_roots(const scan_options& options) {
  std::vector<std::pair<std::wstring, fs::path>> roots;
  auto add = [&](const std::wstring& asked) {
    const auto m = platform::paths::to_host(asked);
    std::wstring why = L"not a path of the machine";
    const auto real = m.error == 0 && !m.host.empty() ? root_on_drive(m, &why) : std::nullopt;
    if (!real) {
      log_->write(service_log::scan, L"Scan path skipped: " + asked + L" (" + why + L")");
      return;
    }
    // Named as on disk.
    const auto named = platform::paths::to_windows(*real);
    roots.emplace_back(named ? *named : m.windows, *real);
  };
  for (const auto& p : options.paths) add(p);
  if (options.scan_local_machine) {
    // Every drive of the machine but Z:, which is the host's own root.
    std::error_code ec;
    for (fs::directory_iterator it(platform::machine::root() / "dosdevices", ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() != 2 || name[1] != ':' || name[0] == 'z' || name[0] == 'Z') continue;
      add({static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(name[0]))), L':', L'\\'});
    }
  }
  // A root that is another one, or lies inside another one (or inside the engine's folder), would be scanned
  // twice and its infections listed twice: the first of equal roots and the outermost root stay.
  std::vector<std::pair<std::wstring, fs::path>> kept;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    bool covered = within(roots[i].second, data_folder_);
    for (std::size_t j = 0; j < roots.size() && !covered; ++j) {
      if (j == i || !within(roots[i].second, roots[j].second)) continue;
      covered = !within(roots[j].second, roots[i].second) || j < i;
    }
    if (!covered) kept.push_back(roots[i]);
  }
  return kept;
}

const signature* engine_service::examine(const detector& d, int at, const char* file, bool viruses, bool spyware,
                                         std::int64_t max_bytes, examined* outcome, std::string* why) {
  *outcome = examined::unreadable;
  auto fail = [&](int error) -> const signature* {
    // Gone since it was listed, or no longer a file (a link now): nothing of it to scan.
    if (error == ENOENT || error == ELOOP) {
      *outcome = examined::skipped;
    } else if (why) {
      *why = std::generic_category().message(error);
    }
    return nullptr;
  };
  const int fd = ::openat(at, file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  if (!S_ISREG(st.st_mode) || (max_bytes > 0 && st.st_size > max_bytes)) {
    ::close(fd);
    *outcome = examined::skipped;
    return nullptr;
  }
  // Only the head the signatures need is read, and no more than the file holds: a small file is one read.
  // The buffer is the thread's own, kept from file to file.
  thread_local std::string head;
  const std::size_t want = st.st_size > 0 ? std::min(d.window(), static_cast<std::size_t>(st.st_size)) : 0;
  head.resize(want);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t r = ::read(fd, head.data() + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int error = errno;
      ::close(fd);
      return fail(error == ENOENT ? EIO : error);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  head.resize(got);
  *outcome = examined::read;
  return d.match(head, viruses, spyware);
}

std::int32_t engine_service::act_on(const fs::path& file, const std::wstring& windows_path,
                                    const std::wstring& infection_name, bool detect_only) {
  if (detect_only) return action_reported;
  std::lock_guard lock(mutex_);
  const auto item = quarantine_->add(file, windows_path, infection_name, now());
  if (!item) {
    log_->write(service_log::threats, L"Could not quarantine " + windows_path);
    return action_failed;
  }
  log_->write(service_log::threats, L"Quarantined " + windows_path + L" as " + item->id);
  wire::writer w;
  w.put(std::int32_t{q_added});
  w.put(std::vector<quarantine_item>{*item});
  broadcast(protocol::cb_quarantine, w.take());
  return action_quarantined;
}

void engine_service::run_scan(scan_options options) {
  std::shared_ptr<const detector> det;
  std::optional<object_filter> filter;
  {
    std::lock_guard lock(mutex_);
    det = detector_;
    filter.emplace(settings_, exclusions_, options.use_extensions);
    set_raw_state(options.scan_memory ? 2 : 3);
  }
  broadcast(protocol::cb_running_scan, running_scan_payload(options, 0, 0, L""));
  if (options.scan_memory) {
    // Process memory is not ours to read here; the memory pass finds nothing.
    std::lock_guard lock(mutex_);
    set_raw_state(3);
  }
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto next_report = start + std::chrono::seconds(1);
  auto next_progress = start;  // the first object is reported at once
  std::uint32_t objects = 0, reported = 0, infections = 0;
  last_object last;
  std::uint64_t folders = 0;
  auto elapsed = [&] {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(clock::now() - start).count());
  };

  // Progress (callback 4) is coalesced: the object just scanned and the count so far, for the first object, then
  // at most once per progress_interval, with every infection (after it), before the scan is held (test
  // scripting), and once more at the end, so that the last report counts every object.
  auto report_progress = [&] {
    reported = objects;
    next_progress = clock::now() + progress_interval;
    broadcast(protocol::cb_object_scanned, object_payload(last.windows(), objects));
  };

  // What a scan could not read is no clean object: it is logged, counted and reported to the clients the one
  // way the interface has, as a finding whose action failed, so that the scan never reads as clean.
  std::uint32_t unreadable = 0;
  auto report_unreadable = [&](const std::wstring& windows, const std::string& why) {
    ++unreadable;
    log_->write(service_log::scan, L"Could not read " + windows + L": " + wire::from_utf8(why));
    infection inf;
    inf.object = windows;
    inf.name = unreadable_object_name;
    inf.details = {L"not scanned: " + wire::from_utf8(why)};
    inf.action = action_failed;
    inf.object_type = 1;
    inf.kind = kind_complex;
    broadcast(protocol::cb_scan_infection, wire::encode(inf));
  };

  // One file, by its name in an open folder. Its Windows and host paths are built only for what needs them:
  // a filter with entries, a finding, a report.
  auto scan_file = [&](const found_file& f) {
    if (!filter->takes_everything()) {
      const std::wstring windows = f.windows();
      if (filter->excluded(windows) || !filter->extension_wanted(windows)) return;
    }
    examined outcome;
    std::string why;
    const signature* sig =
        examine(*det, f.at, f.name, options.detect_viruses, options.detect_spyware, 0, &outcome, &why);
    if (outcome == examined::unreadable) report_unreadable(f.windows(), why);
    if (outcome != examined::read) return;
    ++objects;
    last.set(f);
    if (sig) {
      ++infections;
      const std::wstring windows = f.windows();
      log_->write(service_log::threats, L"Found " + sig->name + L" in " + windows);
      infection inf;
      inf.object = windows;
      inf.name = sig->name;
      inf.details = {L"signature at offset 0"};
      inf.object_type = 1;
      inf.kind = sig->kind;
      inf.action = act_on(f.host(), windows, sig->name, options.detect_only);
      broadcast(protocol::cb_scan_infection, wire::encode(inf));
      report_progress();
    } else if (clock::now() >= next_progress) {
      report_progress();
    }
    if (const int pause = script_ ? script_->scan_pause_ms() : 0; pause > 0) {
      if (reported != objects) report_progress();
      std::unique_lock lock(mutex_);
      scheduler_cv_.wait_for(lock, std::chrono::milliseconds(pause),
                             [&] { return cancel_scan_.load() || script_->scan_pause_ms() != pause; });
    }
    if (clock::now() >= next_report) {
      next_report = clock::now() + std::chrono::seconds(1);
      broadcast(protocol::cb_running_scan, running_scan_payload(options, elapsed(), objects, last.windows()));
    }
  };

  // Folders are walked from descriptors, each entry opened relative to its folder without following a link:
  // a link is never followed, not even one that takes a folder's place while the scan runs (a file is checked
  // on the descriptor it is read from). A folder that cannot be opened or listed (to its end) is reported.
  // One descriptor is open per level, so the depth is bounded; a deeper folder is reported as not scanned.
  constexpr int max_depth = 200;
  auto message = [](int error) { return std::generic_category().message(error); };
  std::function<void(int, const fs::path&, const std::wstring&, int)> scan_folder =
      [&](int fd, const fs::path& host_folder, const std::wstring& windows_folder, int depth) {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
          report_unreadable(windows_folder, message(errno));
          ::close(fd);
          return;
        }
        const std::uint64_t id = ++folders;
        while (!cancel_scan_) {
          errno = 0;
          const dirent* entry = ::readdir(dir);
          if (!entry) {
            if (errno != 0) report_unreadable(windows_folder, message(errno));
            break;
          }
          const char* name = entry->d_name;
          if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
          unsigned char type = entry->d_type;
          if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
          }
          if (type == DT_REG) {
            scan_file({::dirfd(dir), name, id, windows_folder, host_folder, false});
            continue;
          }
          if (type != DT_DIR) continue;
          const fs::path host = host_folder / name;
          const std::wstring windows = join(windows_folder, platform::paths::windows_name(name));
          // The engine's own folder holds the quarantine: never scanned.
          if (host == data_folder_ || filter->excluded(windows)) continue;
          if (depth >= max_depth) {
            report_unreadable(windows, "nested too deeply");
            continue;
          }
          const int sub = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sub >= 0)
            scan_folder(sub, host, windows, depth + 1);
          else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)  // gone, or a link now
            report_unreadable(windows, message(errno));
        }
        ::closedir(dir);
      };

  for (const auto& [windows_root, host_root] : scan_roots(options)) {
    if (cancel_scan_) break;
    // The root is opened from its parent, reached from the host's root without links.
    const bool top = host_root == host_root.root_path();
    const int parent = open_folder_without_links((top ? host_root : host_root.parent_path()).string(), false);
    if (parent < 0) {
      log_->write(service_log::scan, L"Scan path skipped: " + windows_root + L" (a symbolic link leads there)");
      continue;
    }
    const std::string name = top ? "." : host_root.filename().string();
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISREG(st.st_mode)) {
        scan_file({parent, name.c_str(), 0, windows_root, host_root, true});
      } else if (S_ISDIR(st.st_mode) && !filter->excluded(windows_root)) {
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
          scan_folder(fd, host_root, windows_root, 0);
        else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
          report_unreadable(windows_root, message(errno));
      }
    }
    ::close(parent);
  }

  if (reported != objects) report_progress();
  broadcast(protocol::cb_running_scan, running_scan_payload(options, elapsed(), objects, last.windows()));
  std::lock_guard lock(mutex_);
  log_->write(service_log::scan, std::string(cancel_scan_ ? "Scan canceled: " : "Scan finished: ") +
                                     std::to_string(objects) + " objects, " + std::to_string(infections) +
                                     " infections, " + std::to_string(unreadable) + " not readable");
  set_raw_state(cancel_scan_ ? 5 : 6);
  scanning_ = false;
}

std::int32_t engine_service::scan_object(const std::string& payload, events& after) {
  wire::reader r(payload);
  const auto name = r.take<std::wstring>();
  const auto bytes = r.take<std::string>();
  if (r.failed() || !r.at_end() || name.empty()) return GRV_BAD_PARAMETERS;
  std::shared_ptr<const detector> det;
  bool viruses, spyware;
  {
    std::lock_guard lock(mutex_);
    det = detector_;
    viruses = settings_.detect_viruses;
    spyware = settings_.detect_spyware;
  }
  // The caller decides about the object: the engine only reports (it is no file of the machine).
  if (const signature* sig = det->match(bytes, viruses, spyware)) {
    log_->write(service_log::threats, L"Found " + sig->name + L" in the object " + name);
    infection inf;
    inf.object = name;
    inf.name = sig->name;
    inf.details = {L"signature at offset 0"};
    inf.action = action_reported;
    inf.object_type = 2;
    inf.kind = sig->kind;
    after.emplace_back(protocol::cb_scan_infection, wire::encode(inf));
  }
  after.emplace_back(protocol::cb_object_scanned, object_payload(name, 1));
  return GRV_OK;
}

void engine_service::quarantine_items(client&, std::uint16_t type, const std::vector<quarantine_item>& items) {
  std::vector<quarantine_item> done, failed;
  std::lock_guard lock(mutex_);
  bool excluded = false;
  for (const auto& asked : items) {
    const quarantine_item* q = quarantine_->find(asked.id);
    if (!q) {
      failed.push_back(asked);
      continue;
    }
    const quarantine_item item = *q;
    bool ok;
    if (type == protocol::delete_quarantine_items) {
      ok = quarantine_->remove(item.id);
    } else {
      fs::path restored;
      ok = quarantine_->restore(item.id, &restored);
      if (ok && watcher_) {
        if (restored_.size() > 1000) restored_.clear();
        if (const auto id = identity_of(restored)) restored_[restored] = *id;
      }
      if (ok && type == protocol::restore_and_exclude_quarantine_items) {
        exclusions_.files.push_back({item.id, join(item.folder, item.file_name)});
        excluded = true;
      }
    }
    log_->write(service_log::threats, std::wstring(ok ? L"" : L"Failed: ") +
                                          (type == protocol::delete_quarantine_items ? L"Deleted " : L"Restored ") +
                                          join(item.folder, item.file_name));
    (ok ? done : failed).push_back(item);
  }
  if (excluded) {
    store::save(data_folder_ / "exclusions.dat", exclusions_);
    broadcast(protocol::cb_exclusions, wire::encode(exclusions_));
  }
  auto report = [&](std::int32_t op, const std::vector<quarantine_item>& list) {
    if (list.empty()) return;
    wire::writer w;
    w.put(op);
    w.put(list);
    broadcast(protocol::cb_quarantine, w.take());
  };
  report(type == protocol::delete_quarantine_items ? q_deleted : q_restored, done);
  report(q_failed, failed);
}

std::int32_t engine_service::delete_log_file(const std::wstring& asked) {
  std::wstring name = asked;
  if (name.find_first_of(L"\\/") != std::wstring::npos) {
    // A full path must name a file right in the service log folder.
    if (!object_filter::under(asked, log_folder_windows_)) return GRV_BAD_PARAMETERS;
    name = asked.substr(asked.find_last_of(L"\\/") + 1);
    std::wstring folder = asked.substr(0, asked.find_last_of(L"\\/"));
    if (platform::paths::upper_name(folder) != platform::paths::upper_name(log_folder_windows_))
      return GRV_BAD_PARAMETERS;
  }
  if (name.size() < 5 || name == L"." || name == L".." ||
      platform::paths::upper_name(name.substr(name.size() - 4)) != L".LOG" || name.find(L':') != std::wstring::npos)
    return GRV_BAD_PARAMETERS;
  if (service_log::kept_open(name)) return GRV_FAILED;
  const auto m = platform::paths::to_host(log_folder_windows_ + L"\\" + name);
  if (m.error != 0 || m.host.empty()) return GRV_BAD_PARAMETERS;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(m.host, ec))) return GRV_FAILED;
  if (::unlink(m.host.c_str()) != 0) return GRV_FAILED;
  log_->write(service_log::scan, L"Log file deleted: " + name);
  return GRV_OK;
}

}  // namespace gravik
