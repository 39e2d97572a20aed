// av::engine::impl: the connection's state and the engine's callbacks.
//
// Threads: the callbacks run on the engine's thread (one at a time per connection, though nothing here relies
// on that); the other operations on the owner's thread. The data lock guards the engine picture, the
// exclusions lock the exclusion lists, the hold-back lock the start-up hold-back and the order in which the
// four held-back kinds reach the consumer. Lock order: hold-back before data; the consumer may be called under
// the hold-back lock, never under the other two.
#pragma once

#include <gravik.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/engine.h"
#include "core/engine/gravik_loader.h"
#include "foundation/locks.h"
#include "foundation/notification_queue.h"
#include "foundation/scoped_handle.h"
#include "foundation/stopwatch.h"

namespace av {

class engine::impl {
 public:
  explicit impl(message_consumer& consumer);
  // Commits what is pending (as commit_changes (true): a refused change the engine has reported newer values
  // for since is dropped, not sent), waits up to 3000 ms for the acknowledgements, closes the connection and
  // frees the library. Never throws.
  ~impl();
  impl(const impl&) = delete;
  impl& operator=(const impl&) = delete;

  // Sends the pending settings and schedule: when force is false, only once the last change is at least
  // 1000 ms old. A refused send drops the change (engine.h) at once for bad parameters (result 1), at once
  // where the owner does not commit periodically, after max_refusals refused sends in a row, and when a report
  // of its kind arrived during the send; otherwise the change stays pending for the next commit. A pending
  // change that was refused is dropped without a send (whatever force says) once the engine has reported
  // values of its kind since the refusal: those are newer than the change. Still sends the other kind after a
  // refusal, and throws the first failure afterwards.
  void commit_changes(bool force);
  // Said once by an owner that calls commit_changes (false) periodically: a change refused for a passing reason
  // then stays pending for those commits to send again. Where nobody does, nothing would send it before the
  // connection closes, so it is dropped at its first refusal.
  void owner_commits_periodically() { periodic_commits_ = true; }
  void set_engine_settings(const engine_settings& settings, bool commit_now);
  void set_schedule_settings(const schedule_settings& schedule, bool commit_now);

  // The callback table's functions (context: the impl).
  static void state_callback(void* context, std::int32_t raw_state);
  static void settings_callback(void* context, const engine_settings_record* record);
  static void exclusions_callback(void* context, const exclusions_record* record);
  static void ap_state_callback(void* context, std::uint32_t on);
  static void scan_callback(void* context, const wchar_t* object, std::uint32_t count);
  static void scan_infection_callback(void* context, const infection_record* record);
  static void running_scan_callback(void* context, const scan_options_record* options, std::uint32_t elapsed,
                                    std::uint32_t objects, const wchar_t* last_object);
  static void ap_scan_infection_callback(void* context, const infection_record* record);
  static void q_callback(void* context, std::int32_t operation, std::uint32_t count,
                         const quarantine_entry_record* entries);
  static void update_state_callback(void* context, std::int32_t raw_state);
  static void update_progress_callback(void* context, std::int64_t done, std::int64_t total);
  static void schedule_settings_callback(void* context, const schedule_record* record);
  static void stop_watch_service_callback(void* context);

  // Sends of one change the engine may refuse before the change is dropped.
  static constexpr int max_refusals = 3;

  // raw -1 -> bad, 0 -> -1, 1..6 unchanged, anything else -> bad.
  static engine_state map_state(std::int32_t raw);

 private:
  friend class engine;

  enum : unsigned { got_state = 1, got_settings = 2, got_schedule = 4, got_ap_state = 8, got_all = 15 };

  void post(message* m);
  void post_log(const std::wstring& text);

  void on_state(std::int32_t raw);
  void on_settings(const engine_settings_record& record);
  void on_exclusions(const exclusions_record& record);
  void on_ap_state(bool on);
  void on_running_scan(const scan_options_record& options, std::uint32_t elapsed, std::uint32_t objects,
                       const wchar_t* last_object);
  void on_update_progress(std::int64_t done, std::int64_t total);
  void on_schedule(const schedule_record& record);

  // Under the hold-back lock: once released, posts direct(); otherwise marks the kind as received and runs
  // the delayed-commit check.
  template <class Make>
  void held_back_report(unsigned kind, Make direct);
  // Under the hold-back lock: posts the whole picture when all four kinds have arrived, else a log message.
  void commit_delayed_callbacks();

  // Under the exclusions lock.
  void send_exclusions();

  // Owner's thread: a pending change was refused for good. Puts the engine's values back as the current ones,
  // passes them on when the hold-back is over (else the hold-back's picture carries them) and reports the refusal.
  template <class Message, class Value>
  void drop_change(Value& current, const Value& held_by_engine, refused_change kind, const std::wstring& reason);

  // Owner's thread: what is known of the pending change's refusals. count is 0 unless the pending change was
  // refused (then it is the number of its refused sends in a row); reports is how many reports of its kind had
  // arrived when it was last sent, reason the text of its last refusal.
  struct refusals {
    int count = 0;
    std::uint64_t reports = 0;
    std::wstring reason;
  };

  // Owner's thread: one kind's part of commit_changes. send builds the record and calls the engine, answering
  // its result.
  template <class Message, class Value, class Send>
  void commit_pending(Toolkit::BaseNotificationQueue<Value>& pending, Value& current, const Value& held_by_engine,
                      refusals& refused, const std::atomic<std::uint64_t>& reports, HANDLE acknowledged,
                      refused_change kind, Send send, std::exception_ptr& failure);
  // Owner's thread: drops a refused pending change the engine has reported newer values for since.
  template <class Message, class Value>
  void drop_if_stale(Toolkit::BaseNotificationQueue<Value>& pending, Value& current, const Value& held_by_engine,
                     refusals& refused, const std::atomic<std::uint64_t>& reports, refused_change kind);

  message_consumer& consumer_;
  std::unique_ptr<Gravik::Loader> loader_;
  std::atomic<std::uint32_t> handle_{0};

  replay::stopwatch change_watch_{false};  // owner's thread only
  std::atomic<std::int32_t> last_update_percent_{-1};
  std::atomic<std::int32_t> last_raw_state_{0};

  mutable replay::mutex data_lock_;
  engine_settings settings_;
  schedule_settings schedule_;
  // What the engine holds while a change of that kind is pending: the values before the change, updated by the
  // reports that arrive meanwhile. A dropped change goes back to them.
  engine_settings engine_settings_;
  schedule_settings engine_schedule_;
  bool ap_state_ = false;
  scan_settings last_scan_;

  replay::mutex exclusions_lock_;
  std::vector<std::wstring> folder_exclusions_;
  std::vector<file_exclusion> file_exclusions_;

  Toolkit::BaseNotificationQueue<engine_settings> pending_settings_;
  Toolkit::BaseNotificationQueue<schedule_settings> pending_schedule_;
  refusals settings_refusals_;  // owner's thread only
  refusals schedule_refusals_;
  bool periodic_commits_ = false;  // owner's thread only
  // Reports of each kind received so far (engine's thread), whatever was pending.
  std::atomic<std::uint64_t> settings_reports_{0};
  std::atomic<std::uint64_t> schedule_reports_{0};
  Toolkit::scoped_handle settings_acknowledged_;
  Toolkit::scoped_handle schedule_acknowledged_;

  replay::mutex holdback_lock_;
  unsigned received_ = 0;
};

}  // namespace av
