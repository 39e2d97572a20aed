/*
 * Wraps the engine behind a table of Gravik entry points: each operation fetches the table, calls
 * the matching GRV_ function with the handle held in impl, and passes the result to check_result,
 * which throws for codes 1 to 3. Quarantine items and scan settings become record views that live
 * only for the call they feed. Exclusion edits run under exclusions_lock_ and resend the whole set
 * afterwards, while the settings, schedule, last scan and protection state are copied out under
 * data_lock_. Settings and schedule changes go to impl with commit_now passed through.
 */
#include "core/engine/engine.h"

#include <algorithm>

#include "core/engine/engine_impl.h"
#include "core/engine/record_conversion.h"
#include "foundation/exception.h"
#include "foundation/log/global_log.h"

namespace av {

namespace {
// Fetches the table on every call; nothing is cached in this file.
const Gravik::entry_points& grv() { return Gravik::functions(); }
}  // namespace

engine::engine(message_consumer& consumer) : impl_(std::make_unique<impl>(consumer)) {}

// Defined here, where engine_impl.h makes impl complete, so unique_ptr can destroy it.
engine::~engine() = default;

// Only 1, 2 and 3 throw; 0 and any other value, such as 4 or -1, count as success.
void engine::check_result(std::int32_t result) {
  switch (result) {
    case 1:
      throw replay::exception_w(L"Bad parameters passed to the engine");
    case 2:
      throw replay::exception_w(L"The engine is not up and running");
    case 3:
      throw replay::exception_w(L"The engine fails the operation");
    default:
      return;
  }
}

// Each call reads the handle at the moment of the call.
void engine::activate_protection() { check_result(grv().GRV_activate_protection(handle())); }
void engine::deactivate_protection() { check_result(grv().GRV_deactivate_protection(handle())); }
void engine::start_updating() { check_result(grv().GRV_start_updating(handle())); }
void engine::cancel_updating() { check_result(grv().GRV_cancel_updating(handle())); }
void engine::stop_scanning() { check_result(grv().GRV_stop_scanning(handle())); }
void engine::get_quarantine_items() { check_result(grv().GRV_get_quarantine_items(handle())); }
void engine::delete_log_file(const std::wstring& path) {
  check_result(grv().GRV_delete_log_file(handle(), path.c_str()));
}

void engine::start_scanning(const scan_settings& settings) {
  // The view must outlive the call, since the engine gets a pointer into it.
  const records::scan_options_view view(settings);
  check_result(grv().GRV_start_scanning(handle(), &view.record));
}

void engine::restore_quarantine_items(const std::vector<quarantine_item>& items) {
  // The count and pointer stay valid until the view goes out of scope after the call.
  const records::quarantine_view view(items);
  check_result(grv().GRV_restore_quarantine_items(handle(), view.size(), view.data()));
}

void engine::delete_quarantine_items(const std::vector<quarantine_item>& items) {
  const records::quarantine_view view(items);
  check_result(grv().GRV_delete_quarantine_items(handle(), view.size(), view.data()));
}

void engine::restore_and_exclude_quarantine_items(const std::vector<quarantine_item>& items) {
  const records::quarantine_view view(items);
  check_result(grv().GRV_restore_and_exclude_quarantine_items(handle(), view.size(), view.data()));
}

void engine::add_folder_exclusion(const std::wstring& folder) {
  // Holding the lock through send_exclusions keeps the list sent equal to the list just edited.
  replay::scope guard(&impl_->exclusions_lock_);
  // No duplicate check: adding the same folder twice keeps two entries.
  impl_->folder_exclusions_.push_back(folder);
  impl_->send_exclusions();
}

void engine::remove_folder_exclusions(const std::set<std::wstring>& folders) {
  replay::scope guard(&impl_->exclusions_lock_);
  auto& list = impl_->folder_exclusions_;
  for (const auto& folder : folders) {
    // Only the first match of each name is erased and names not in the list are ignored; the list
    // is resent even when nothing changed.
    const auto it = std::find(list.begin(), list.end(), folder);
    if (it != list.end()) list.erase(it);
  }
  impl_->send_exclusions();
}

void engine::remove_file_exclusions(const std::set<std::wstring>& keys) {
  replay::scope guard(&impl_->exclusions_lock_);
  auto& list = impl_->file_exclusions_;
  for (const auto& key : keys) {
    // Entries match on key alone.
    const auto it = std::find_if(list.begin(), list.end(), [&](const file_exclusion& f) { return f.key == key; });
    if (it != list.end()) list.erase(it);
  }
  impl_->send_exclusions();
}

void engine::set_engine_settings(const engine_settings& settings, bool commit_now) {
  impl_->set_engine_settings(settings, commit_now);
}

void engine::set_schedule_settings(const schedule_settings& schedule, bool commit_now) {
  global_log::info(" engine::set_schedule_settings. Paths array size %d", static_cast<int>(schedule.scan.paths.size()));
  impl_->set_schedule_settings(schedule, commit_now);
}

engine_settings engine::get_engine_settings() const {
  // The copy is made under the lock, so the caller gets a consistent snapshot.
  replay::scope guard(&impl_->data_lock_);
  return impl_->settings_;
}

schedule_settings engine::get_schedule_settings() const {
  replay::scope guard(&impl_->data_lock_);
  return impl_->schedule_;
}

scan_settings engine::get_scan_settings() const {
  replay::scope guard(&impl_->data_lock_);
  return impl_->last_scan_;
}

bool engine::protection_state() const {
  replay::scope guard(&impl_->data_lock_);
  return impl_->ap_state_;
}

std::int32_t engine::get_engine_state() const {
  std::int32_t raw = 0;
  // The raw state is returned as is; only the call's own result is checked.
  check_result(grv().GRV_get_engine_state(handle(), &raw));
  return raw;
}

// Read atomically, without taking data_lock_.
std::uint32_t engine::handle() const { return impl_->handle_.load(); }

}  // namespace av
