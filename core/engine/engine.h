// av::engine: the program's connection to the scanning engine.
//
// Constructing one loads Gravik.dll, connects, and from then on turns every engine callback into an
// av::message handed to the consumer given at construction. The consumer is called on the engine's thread
// (and, for the log messages of a commit, on the thread that commits): it must be thread-safe, must not block
// for long, and must outlive the connection. No callback arrives once the destructor has returned.
//
// Each connection keeps its own picture of the engine (settings, schedule, protection state, exclusions, the
// last running scan) and its own start-up hold-back: the first state, settings, schedule and protection-state
// reports are held back until all four have arrived and are then delivered together, so a consumer never
// sees a partial picture. Settings and schedule changes made through the connection are pending until they
// are committed: one second after the last change (commit_changes (false), called periodically by the owner)
// or at once when asked; the destructor commits what is pending and waits up to 3000 ms for the engine to
// acknowledge it. While a change is pending, the engine's reports of its kind are not passed on. A refused change
// ends within seconds: it stays pending for the next commit only where the owner commits periodically (and says
// so, impl::owner_commits_periodically) and the refusal may pass, and then for at most three sends in a row;
// once the engine has reported values of its kind after a refused send, those are newer and the change is
// never sent again (not by the destructor either). Otherwise it is dropped: at once for bad parameters or where
// nobody commits periodically, after the third refused send, or at the next commit (without a send) when the
// engine has reported newer values. The connection's picture then goes back to the engine's own values (with
// any reports that arrived meanwhile), which are passed on, followed by an av::change_refused_message.
//
// The operations run on the owner's thread (the getters may be called from any thread). Operations that call
// the engine throw replay::exception_w for the result codes 1 to 3 (check_result).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/engine/engine_records.h"
#include "core/engine/messages.h"
#include "foundation/reference_counting.h"

namespace av {

class engine : public replay::reference_counting::base<engine> {
 public:
  class impl;

  // Throws replay::exception_w when the library cannot be loaded or the connection cannot be made
  // ("Cannot create the engine instance"); the library is freed again.
  explicit engine(message_consumer& consumer);
  ~engine() override;
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  // 1 "Bad parameters passed to the engine", 2 "The engine is not up and running", 3 "The engine fails the
  // operation" (replay::exception_w); every other value is success.
  static void check_result(std::int32_t result);

  void activate_protection();
  void deactivate_protection();
  void start_updating();
  void cancel_updating();
  void start_scanning(const scan_settings& settings);
  void stop_scanning();
  void get_quarantine_items();  // the list arrives as a quarntine_changed_message
  void restore_quarantine_items(const std::vector<quarantine_item>& items);
  void delete_quarantine_items(const std::vector<quarantine_item>& items);
  void restore_and_exclude_quarantine_items(const std::vector<quarantine_item>& items);
  void delete_log_file(const std::wstring& path);

  // Exclusion changes go to the engine at once.
  void add_folder_exclusion(const std::wstring& folder);
  void remove_folder_exclusions(const std::set<std::wstring>& folders);
  void remove_file_exclusions(const std::set<std::wstring>& keys);

  // Pending changes: see above.
  void set_engine_settings(const engine_settings& settings, bool commit_now);
  void set_schedule_settings(const schedule_settings& schedule, bool commit_now);

  engine_settings get_engine_settings() const;
  schedule_settings get_schedule_settings() const;
  scan_settings get_scan_settings() const;  // of the last running-scan report
  bool protection_state() const;
  std::int32_t get_engine_state() const;  // the raw state, asked of the engine
  std::uint32_t handle() const;

  // The implementation, for owners that commit pending changes periodically (impl::commit_changes).
  impl& get_impl() { return *impl_; }

 private:
  std::unique_ptr<impl> impl_;
};

using engine_ptr = replay::reference_counting::strong_ptr<engine>;

}  // namespace av
