// Real-time protection: the watcher over the users' folders, and what it finds.
#include <fcntl.h>
#include <platform/paths.h>
#include <sys/stat.h>

#include "../common/locations.h"
#include "../common/protocol.h"
#include "engine_service.h"
#include "object_filter.h"
#include "store.h"

namespace gravik {

namespace fs = std::filesystem;

namespace {

// The only folder watched; it is mapped to a host path and made canonical before the watcher gets
// it.
constexpr wchar_t watched_folder[] = L"C:\\Users";

}  // namespace

// Under mutex_ it makes or takes out the watcher, saves the wish to protection.dat and broadcasts
// the state; a watcher taken out is destroyed only as the function returns, after the lock is
// released.
std::int32_t engine_service::set_protection(bool on) {
  std::unique_ptr<watcher> gone;  // destroyed after the lock: its thread may be waiting for it
  std::int32_t result = GRV_OK;
  {
    std::lock_guard lock(mutex_);
    if (on && stopping_) {
      result = GRV_FAILED;  // the service is going down: its watcher is stopped, and none may start
    } else if (on && !watcher_) {
      try {
        // Each watcher captures its own generation, so one switched off and replaced before its
        // watches are placed cannot report the newer one on.
        const std::uint64_t generation = ++watch_generation_;
        watcher_ = std::make_unique<watcher>(
            fs::canonical(locations::host(watched_folder)), [this](const fs::path& file) { on_watched_file(file); },
            [this, generation] { on_watches_placed(generation); },
            [this] {
              log_->write(service_log::watch,
                          std::wstring(L"Real-time protection missed file events (more at once than the system "
                                       L"queues): every file below ") +
                              watched_folder + L" is scanned again");
            });
        log_->write(service_log::watch, "Real-time protection starting");
      } catch (const std::exception& e) {
        log_->write(service_log::watch, std::string("Real-time protection cannot start: ") + e.what());
        // A failed start leaves watcher_ null and protection.dat untouched, and clients hear the
        // current state.
        result = GRV_FAILED;
      }
    } else if (!on && watcher_) {
      gone = std::move(watcher_);
      // Restored files are forgotten on switch-off, so protection switched on again scans them
      // like any other file.
      restored_.clear();
      log_->write(service_log::watch, "Real-time protection stopped");
    }
    if (result == GRV_OK) {
      if (!on) ap_on_ = false;
      store::save(data_folder_ / "protection.dat", on);
    }
    // Protection being switched on reports itself on once its watches are in place (on_watches_placed).
    if (!on || ap_on_ || result != GRV_OK) broadcast(protocol::cb_ap_state, wire::encode(ap_on_));
  }
  return result;
}

void engine_service::on_watches_placed(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  // A second report for the same generation finds ap_on_ already set and is ignored, so clients
  // hear "on" once.
  if (stopping_ || !watcher_ || generation != watch_generation_ || ap_on_) return;
  ap_on_ = true;
  log_->write(service_log::watch, "Real-time protection started");
  broadcast(protocol::cb_ap_state, wire::encode(ap_on_));
}

std::optional<engine_service::file_identity> engine_service::identity_of(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  return file_identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       static_cast<std::int64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void engine_service::on_watched_file(const fs::path& file) {
  std::shared_ptr<const detector> det;
  std::optional<object_filter> filter;
  settings s;
  {
    std::lock_guard lock(mutex_);
    // Events before every watch is placed are dropped: ap_on_ turns true only in
    // on_watches_placed.
    if (!ap_on_ || stopping_) return;
    if (const auto it = restored_.find(file); it != restored_.end()) {
      // Put back by a restore: that very file stays (whatever events it makes); anything else there is new.
      if (identity_of(file) == it->second) return;
      restored_.erase(it);
    }
    // The detector, settings and filter are copied under the lock so the scan runs without mutex_
    // while clients change them.
    det = detector_;
    s = settings_;
    filter.emplace(settings_, exclusions_, settings_.use_extensions);
  }
  const auto windows = platform::paths::to_windows(file);
  if (!windows || filter->excluded(*windows) || !filter->extension_wanted(*windows)) return;
  examined outcome;
  std::string why;
  // ap_max_scan_file_size is in KiB: 512 gives 524288 bytes; zero or below passes 0.
  const std::int64_t max_bytes = s.ap_max_scan_file_size > 0 ? std::int64_t{s.ap_max_scan_file_size} * 1024 : 0;
  const signature* sig =
      examine(*det, AT_FDCWD, file.c_str(), s.detect_viruses, s.detect_spyware, max_bytes, &outcome, &why);
  if (outcome == examined::unreadable)
    log_->write(service_log::watch, L"Real-time protection could not read " + *windows + L": " + wire::from_utf8(why));
  if (!sig) return;
  log_->write(service_log::watch, L"Real-time protection found " + sig->name + L" in " + *windows);
  log_->write(service_log::threats, L"Found " + sig->name + L" in " + *windows + L" (real-time protection)");
  infection inf;
  inf.object = *windows;
  inf.name = sig->name;
  inf.details = {L"signature at offset 0"};
  inf.object_type = 1;
  inf.kind = sig->kind;
  // act_on takes mutex_ itself, so it runs only after the lock above is released.
  inf.action = act_on(file, *windows, sig->name, s.ap_detect_only);
  broadcast(protocol::cb_ap_infection, wire::encode(inf));
}

}  // namespace gravik
