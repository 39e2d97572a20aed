/*
 * Connects to the engine library through a callback table whose static functions route each call,
 * by its context pointer, to the impl, which turns it into av::message objects posted to the
 * consumer. Settings and schedule changes wait in a one-value queue each until commit_changes
 * sends them. While a change is pending, the engine's reports of that kind are not passed on. A
 * refusal either keeps the change for a later commit or restores the values the engine still
 * holds. The first state, settings, schedule and protection reports are gathered in a bit mask
 * under the hold-back lock and posted together. Two manual-reset events record whether each sent
 * change has been answered by a report, for the destructor's bounded wait.
 */
#include "core/engine/engine_impl.h"

#include <windows.h>

#include <limits>
#include <optional>

#include "core/engine/record_conversion.h"
#include "foundation/exception.h"
#include "foundation/format.h"
#include "foundation/log/global_log.h"

namespace av {

namespace {

// Minimum age of the last change before commit_changes (false) sends it. The timer also restarts
// after a refusal that keeps the change, so the retry waits another full second.
constexpr std::uint64_t quiet_period_ms = 1000;
// Upper bound of the destructor's wait for both acknowledgement events; closing goes ahead after
// it whatever the outcome.
constexpr DWORD acknowledgement_wait_ms = 3000;
constexpr DWORD close_grace_ms = 300;

const Gravik::entry_points& grv() { return Gravik::functions(); }

// The context is the pointer the constructor gave GRV_connect, that is this impl.
engine::impl& self(void* context) { return *static_cast<engine::impl*>(context); }

// Inside a catch block: one log line for the exception being handled.
void report_current(const char* context) noexcept {
  // A failure while logging is swallowed too, so the function keeps its noexcept promise.
  try {
    global_log::report_exception(context, global_log::instance());
  } catch (...) {
  }
}

// Every callback lets nothing reach the engine's thread.
template <class F>
void guarded(const char* context, F&& body) noexcept {
  // Exceptions from the body are logged and swallowed here, since guarded is noexcept and one
  // leaving it would call std::terminate.
  try {
    body();
  } catch (...) {
    report_current(context);
  }
}

template <class T>
void keep_pending(Toolkit::BaseNotificationQueue<T>& queue, const T& item) {
  // Only the owner's thread adds to the queue, so nothing can slip in between the test and the add.
  if (!queue.has_items()) queue.consume(item);
}

// Inside a catch block: the text of the refusal being handled.
std::wstring current_reason() {
  try {
    // Rethrows the exception being handled to sort it by type; outside a catch block there is
    // none, and this throw would call std::terminate.
    throw;
  } catch (const replay::exception_w& e) {
    return e.message_w();
  } catch (const std::exception& e) {
    // Each char is widened to one wchar_t as it stands, with no code-page conversion.
    const std::string text = e.what();
    return std::wstring(text.begin(), text.end());
  } catch (...) {
    return L"unknown failure";
  }
}

// A result no later send can change: the engine will not take these values.
constexpr std::int32_t bad_parameters = 1;

}  // namespace

engine::impl::impl(message_consumer& consumer) : consumer_(consumer) {
  // Both events are manual-reset and created signalled, so with nothing ever sent the destructor's
  // wait returns at once. commit_pending resets one only while its sent change awaits the engine's
  // report.
  settings_acknowledged_.assign(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  schedule_acknowledged_.assign(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  // The library is loaded before connecting. If GRV_connect then fails, the throw destroys the
  // already built loader_ member.
  loader_ = std::make_unique<Gravik::Loader>(engine_library_path());
  engine_callbacks table{};
  table.state = &state_callback;
  table.settings = &settings_callback;
  table.exclusions = &exclusions_callback;
  table.ap_state = &ap_state_callback;
  table.object_scanned = &scan_callback;
  table.scan_infection = &scan_infection_callback;
  table.running_scan = &running_scan_callback;
  table.ap_scan_infection = &ap_scan_infection_callback;
  table.quarantine = &q_callback;
  table.update_state = &update_state_callback;
  table.update_progress = &update_progress_callback;
  table.schedule = &schedule_settings_callback;
  table.stop_watch_service = &stop_watch_service_callback;
  // this becomes the context every callback receives; a handle of 0 means no connection was made.
  const std::uint32_t handle = grv().GRV_connect(this, &table);
  if (handle == 0) throw replay::exception_w(L"Cannot create the engine instance");
  handle_ = handle;
}

engine::impl::~impl() {
  try {
    // Sends what is pending at once, ignoring the quiet period. A failure is only logged, so
    // destruction continues.
    commit_changes(true);
  } catch (...) {
    report_current("av::engine::impl::~impl");
  }
  const HANDLE acknowledgements[] = {settings_acknowledged_.get(), schedule_acknowledged_.get()};
  // With bWaitAll TRUE this returns once both kinds are acknowledged, refused or had nothing to
  // send, or after 3000 ms; the result is not checked.
  WaitForMultipleObjects(2, acknowledgements, TRUE, acknowledgement_wait_ms);
  // The library returns from GRV_close only after the connection's last callback, and none follows; the grace
  // period is for the engine's own threads to settle before the library is freed.
  grv().GRV_close(handle_);
  Sleep(close_grace_ms);
}

// For example, raw 0 gives -1, raw 4 gives 4, and raw 9 gives bad.
engine_state engine::impl::map_state(std::int32_t raw) {
  if (raw == 0) return static_cast<engine_state>(-1);
  if (raw >= 1 && raw <= 6) return static_cast<engine_state>(raw);
  return bad;
}

// Ownership of m passes to a message_ptr, and the consumer runs on the calling thread, which is
// the engine's or the owner's.
void engine::impl::post(message* m) { consumer_.consume(message_ptr(m)); }

void engine::impl::post_log(const std::wstring& text) { post(new write_to_log_message(text)); }

// ---- local changes and committing ---------------------------------------------------------------------------

void engine::impl::set_engine_settings(const engine_settings& settings, bool commit_now) {
  {
    replay::scope guard(&data_lock_);
    // Only the first change of a series takes the snapshot. A later change made while one is
    // pending keeps it, and engine reports keep it current. A drop therefore returns to the
    // engine's values, not to an earlier unsent change.
    if (!pending_settings_.has_items()) engine_settings_ = settings_;
    settings_ = settings;
  }
  settings_refusals_ = {};  // a new change, not yet refused
  change_watch_ = replay::stopwatch(true);
  // Clearing first keeps only the newest value: two quick changes send just the second.
  pending_settings_.clear();
  pending_settings_.consume(settings);
  if (commit_now) commit_changes(true);
}

void engine::impl::set_schedule_settings(const schedule_settings& schedule, bool commit_now) {
  {
    replay::scope guard(&data_lock_);
    // Same snapshot rule as in set_engine_settings.
    if (!pending_schedule_.has_items()) engine_schedule_ = schedule_;
    schedule_ = schedule;
  }
  schedule_refusals_ = {};
  change_watch_ = replay::stopwatch(true);
  pending_schedule_.clear();
  pending_schedule_.consume(schedule);
  if (commit_now) commit_changes(true);
}

void engine::impl::commit_changes(bool force) {
  // These run on every call, before the quiet-period test. A refused change overtaken by an engine
  // report is therefore dropped even while the second has not passed.
  drop_if_stale<engine_settings_message>(pending_settings_, settings_, engine_settings_, settings_refusals_,
                                         settings_reports_, refused_change::settings);
  drop_if_stale<scheduled_settings_message>(pending_schedule_, schedule_, engine_schedule_, schedule_refusals_,
                                            schedule_reports_, refused_change::schedule);
  // Example: with a change set at t=0, calls at 400 ms and 1100 ms send only at the second.
  if (!force && change_watch_.elapsed_ms() < quiet_period_ms) return;
  if (force) global_log::info("engine::impl::commit_changes(1)");
  // Only the first failure is kept. The schedule is therefore still sent when the settings send
  // threw, and that failure is rethrown at the end.
  std::exception_ptr failure;

  commit_pending<engine_settings_message>(
      pending_settings_, settings_, engine_settings_, settings_refusals_, settings_reports_,
      settings_acknowledged_.get(), refused_change::settings,
      [this](const engine_settings& settings) {
        // The view builds the engine record and lives until the call returns, so the record's
        // address stays valid during GRV_set_engine_settings.
        const records::settings_view view(settings);
        post_log(replay::format_w(L"commiting settings: %s", records::describe(view.record).c_str()));
        return grv().GRV_set_engine_settings(handle_, &view.record);
      },
      failure);

  commit_pending<scheduled_settings_message>(
      pending_schedule_, schedule_, engine_schedule_, schedule_refusals_, schedule_reports_,
      schedule_acknowledged_.get(), refused_change::schedule,
      [this](const schedule_settings& schedule) {
        global_log::info("engine::impl::commit_changes: shed settings: paths array: size: %d",
                         static_cast<int>(schedule.scan.paths.size()));
        const records::schedule_view view(schedule);
        return grv().GRV_set_schedule_settings(handle_, &view.record);
      },
      failure);

  if (failure) std::rethrow_exception(failure);
}

template <class Message, class Value, class Send>
void engine::impl::commit_pending(Toolkit::BaseNotificationQueue<Value>& pending, Value& current,
                                  const Value& held_by_engine, refusals& refused,
                                  const std::atomic<std::uint64_t>& reports, HANDLE acknowledged, refused_change kind,
                                  Send send, std::exception_ptr& failure) {
  // Nothing to send counts as acknowledged, so the destructor does not wait on this kind.
  if (!pending.has_items()) {
    SetEvent(acknowledged);
    return;
  }
  const std::uint64_t reports_before = reports.load();  // before the take: a report after it counts as newer
  const Value value = pending.take();
  // Reset before the send. The engine's next report of this kind sets the event again in
  // on_settings or on_schedule; that report is the acknowledgement the destructor waits for.
  ResetEvent(acknowledged);
  std::int32_t result = 0;
  try {
    result = send(value);
    engine::check_result(result);
    // A successful send clears the refusals of earlier sends of this change.
    refused = {};
  } catch (...) {
    if (!failure) failure = std::current_exception();
    // A refused send will get no acknowledgement, so the event is set to keep the destructor from
    // waiting on it.
    SetEvent(acknowledged);
    refused.reason = current_reason();
    // Saved so drop_if_stale can tell later whether a report of this kind has arrived since this
    // send.
    refused.reports = reports_before;
    // Kept only where a later commit sends it again, and while it is still the newest word: a report that came
    // during the send has values newer than the change.
    if (result == bad_parameters || !periodic_commits_ || ++refused.count >= max_refusals ||
        reports.load() != reports_before) {
      // Copied out first because refused, which holds the reason, is reset before drop_change uses
      // it.
      const std::wstring reason = refused.reason;
      refused = {};
      drop_change<Message>(current, held_by_engine, kind, reason);
    } else {
      keep_pending(pending, value);
      // Restarted so the retry comes a full quiet period after this refusal.
      change_watch_ = replay::stopwatch(true);
    }
  }
}

template <class Message, class Value>
void engine::impl::drop_if_stale(Toolkit::BaseNotificationQueue<Value>& pending, Value& current,
                                 const Value& held_by_engine, refusals& refused,
                                 const std::atomic<std::uint64_t>& reports, refused_change kind) {
  // Example: a change refused when reports stood at 5; a report makes the count 6, and the next
  // commit drops the change unsent. A count of 0 means the change was never refused.
  if (refused.count == 0 || reports.load() == refused.reports) return;
  const std::wstring reason = refused.reason;
  refused = {};
  // Cleared here, since unlike commit_pending the queue still holds the change.
  pending.clear();
  drop_change<Message>(current, held_by_engine, kind, reason);
}

template <class Message, class Value>
void engine::impl::drop_change(Value& current, const Value& held_by_engine, refused_change kind,
                               const std::wstring& reason) {
  post_log(std::wstring(kind == refused_change::settings ? L"The engine refused the settings change"
                                                         : L"The engine refused the schedule change") +
           L", which is dropped: " + reason);
  {
    // Restored and passed on under the hold-back lock, as a report is: one arriving meanwhile (nothing is pending
    // any more) cannot be overtaken by the values it replaced.
    replay::scope holdback(&holdback_lock_);
    Value restored;
    {
      replay::scope guard(&data_lock_);
      current = held_by_engine;
      restored = current;
    }
    // During the hold-back nothing is posted here: the restored values are in current, and
    // commit_delayed_callbacks posts them when the last kind arrives.
    if (received_ == got_all) post(new Message(std::move(restored)));
  }
  // Posted after the restored values, outside the hold-back lock, so the consumer sees the values
  // before the refusal.
  post(new change_refused_message(kind, reason));
}

void engine::impl::send_exclusions() {
  // Reads both lists unlocked; the caller must hold exclusions_lock_ so on_exclusions cannot
  // replace them meanwhile. Results 1 to 3 throw through check_result.
  const records::exclusions_view view(folder_exclusions_, file_exclusions_);
  engine::check_result(grv().GRV_set_exclusions(handle_, &view.record));
}

// ---- the start-up hold-back -----------------------------------------------------------------------------------

template <class Make>
void engine::impl::held_back_report(unsigned kind, Make direct) {
  // Held across the post, so a directly posted report cannot overtake the gathered picture or
  // interleave with drop_change.
  replay::scope guard(&holdback_lock_);
  if (received_ == got_all) {
    post(direct());
    return;
  }
  // A held-back report is not posted alone: its values are already stored, and the whole picture
  // carries them. Example: state 1, settings 2 and schedule 4 make 7; ap state 8 then gives 15,
  // got_all. A repeated kind only sets its bit again.
  received_ |= kind;
  commit_delayed_callbacks();
}

void engine::impl::commit_delayed_callbacks() {
  if (received_ != got_all) {
    post_log(L"Waiting for all signals...");
    return;
  }
  engine_settings settings;
  schedule_settings schedule;
  bool ap_state = false;
  {
    replay::scope guard(&data_lock_);
    // Copied under the data lock and posted after it is released, keeping the consumer out of the
    // data lock.
    settings = settings_;
    schedule = schedule_;
    ap_state = ap_state_;
  }
  post_log(L"Commit delayed callbacks");
  post(new engine_state_message(map_state(last_raw_state_.load())));
  post(new engine_settings_message(std::move(settings)));
  post(new scheduled_settings_message(std::move(schedule)));
  post(new ap_state_message(ap_state));
}

// ---- callbacks --------------------------------------------------------------------------------------------

void engine::impl::on_state(std::int32_t raw) {
  // Stored before taking the lock so commit_delayed_callbacks finds the latest raw state.
  last_raw_state_ = raw;
  replay::scope guard(&holdback_lock_);
  // A raw state of -1 is never held back. It is posted at once and then clears received_, so all
  // four kinds must arrive again before their reports are passed on.
  if (received_ != got_all && raw != -1) {
    received_ |= got_state;
    commit_delayed_callbacks();
    return;
  }
  post(new engine_state_message(map_state(raw)));
  if (raw == -1) {
    post_log(L"Bad state(Reset all signals)");
    received_ = 0;
  }
}

void engine::impl::on_settings(const engine_settings_record& record) {
  post_log(replay::format_w(L"received settings: %s", records::describe(record).c_str()));
  {
    replay::scope guard(&data_lock_);
    // Updated whether or not a change is pending, so a dropped change restores the engine's latest
    // values.
    records::copy_into(engine_settings_, record);
  }
  ++settings_reports_;  // after the copy: a refused change found stale finds these values held
  if (pending_settings_.has_items()) {
    post_log(L"WARNING: Consumers was not notified about changes because there are unsaved data");
    return;
  }
  // The report acknowledges the last sent change and releases the destructor's wait. While a
  // change is pending, the return above leaves the event as it was.
  SetEvent(settings_acknowledged_.get());
  {
    replay::scope guard(&data_lock_);
    records::copy_into(settings_, record);
  }
  // The message is built from settings_ under the data lock, and only once the hold-back is over.
  held_back_report(got_settings, [this] {
    replay::scope guard(&data_lock_);
    return new engine_settings_message(settings_);
  });
}

void engine::impl::on_exclusions(const exclusions_record& record) {
  post_log(replay::format_w(L"received exclusions: %d directory(ies) and %d file(s)",
                            static_cast<int>(record.folder_count), static_cast<int>(record.file_count)));
  std::vector<std::wstring> folders;
  std::vector<file_exclusion> files;
  {
    replay::scope guard(&exclusions_lock_);
    // The lists are replaced whole, not merged. A null files pointer leaves file_exclusions_ empty
    // whatever file_count says.
    folder_exclusions_ = records::list(record.folders, record.folder_count);
    file_exclusions_.clear();
    if (record.files)
      for (std::uint32_t i = 0; i < record.file_count; ++i)
        file_exclusions_.push_back({records::text(record.files[i].path), records::text(record.files[i].key)});
    // Copies are taken under the lock and posted after it is released, so the consumer never runs
    // under the exclusions lock.
    folders = folder_exclusions_;
    files = file_exclusions_;
  }
  post(new exclusions_message(std::move(files), std::move(folders)));
}

void engine::impl::on_ap_state(bool on) {
  {
    replay::scope guard(&data_lock_);
    ap_state_ = on;
  }
  held_back_report(got_ap_state, [on] { return new ap_state_message(on); });
}

void engine::impl::on_running_scan(const scan_options_record& options, std::uint32_t elapsed, std::uint32_t objects,
                                   const wchar_t* last_object) {
  global_log::info_w(L"Running scan...\r\n%s", records::describe(options).c_str());
  scan_settings copy;
  {
    replay::scope guard(&data_lock_);
    // Kept for get_scan_settings; the message gets its own copy.
    last_scan_ = records::from_record(options);
    copy = last_scan_;
  }
  post(new running_scan_message(std::move(copy), static_cast<std::int32_t>(elapsed), static_cast<std::int32_t>(objects),
                                records::text(last_object)));
}

void engine::impl::on_update_progress(std::int64_t done, std::int64_t total) {
  // A total of 0 (or less) gives no percentage; a huge amount must not overflow the product.
  if (total <= 0) return;
  std::int64_t percent64 = 0;
  // Values of done up to INT64_MAX/100 are multiplied exactly as integers; larger or negative ones
  // go through long double. Example: done 50 of total 200 gives 25.
  if (done >= 0 && done <= std::numeric_limits<std::int64_t>::max() / 100)
    percent64 = done * 100 / total;
  else
    percent64 = static_cast<std::int64_t>(static_cast<long double>(done) * 100 / total);
  const auto percent = static_cast<std::int32_t>(percent64);
  // Posted only when the whole percent changes. With total 200, done 4 gives 2 and is posted; done
  // 5 also gives 2 and is skipped.
  if (last_update_percent_.exchange(percent) == percent) return;
  post(new update_progress_message(done, total));
}

void engine::impl::on_schedule(const schedule_record& record) {
  global_log::info_w(L"Scheduler settings updated: \r\n%s", records::describe(record).c_str());
  {
    replay::scope guard(&data_lock_);
    records::copy_into(engine_schedule_, record);
  }
  ++schedule_reports_;
  // While a schedule change is pending, a report only updates engine_schedule_ and the count and
  // is not passed on.
  if (pending_schedule_.has_items()) {
    post_log(L"WARNING: Consumers was not notified about changes in schedule settings because there are unsaved data");
    return;
  }
  SetEvent(schedule_acknowledged_.get());
  {
    replay::scope guard(&data_lock_);
    records::copy_into(schedule_, record);
  }
  global_log::info("Number of paths for sched scan: %d", static_cast<int>(record.scan_options.path_count));
  held_back_report(got_schedule, [this] {
    replay::scope guard(&data_lock_);
    return new scheduled_settings_message(schedule_);
  });
}

void engine::impl::state_callback(void* context, std::int32_t raw_state) {
  guarded("av::engine::impl::state_callback", [&] { self(context).on_state(raw_state); });
}

void engine::impl::settings_callback(void* context, const engine_settings_record* record) {
  guarded("av::engine::impl::settings_callback", [&] {
    if (record) self(context).on_settings(*record);
  });
}

void engine::impl::exclusions_callback(void* context, const exclusions_record* record) {
  guarded("av::engine::impl::exclusions_callback", [&] {
    if (record) self(context).on_exclusions(*record);
  });
}

void engine::impl::ap_state_callback(void* context, std::uint32_t on) {
  // Only the low byte counts: 0x100 gives false, 0x101 gives true.
  guarded("av::engine::impl::ap_state_callback", [&] { self(context).on_ap_state((on & 0xFF) != 0); });
}

void engine::impl::scan_callback(void* context, const wchar_t* object, std::uint32_t count) {
  guarded("av::engine::impl::scan_callback", [&] {
    self(context).post(new object_scanned_message(records::text(object), static_cast<std::int32_t>(count)));
  });
}

void engine::impl::scan_infection_callback(void* context, const infection_record* record) {
  guarded("av::engine::impl::scan_infection_callback", [&] {
    if (record) self(context).post(new infection_found_message(records::from_record(*record)));
  });
}

void engine::impl::running_scan_callback(void* context, const scan_options_record* options, std::uint32_t elapsed,
                                         std::uint32_t objects, const wchar_t* last_object) {
  guarded("av::engine::impl::running_scan_callback", [&] {
    if (options) self(context).on_running_scan(*options, elapsed, objects, last_object);
  });
}

void engine::impl::ap_scan_infection_callback(void* context, const infection_record* record) {
  guarded("av::engine::impl::ap_scan_infection_callback", [&] {
    if (record) self(context).post(new ap_infection_found_message(records::from_record(*record)));
  });
}

void engine::impl::q_callback(void* context, std::int32_t operation, std::uint32_t count,
                              const quarantine_entry_record* entries) {
  guarded("av::engine::impl::q_callback", [&] {
    // Operations outside 0 to 3 fall back to 0 before the cast; for example, 7 and -1 both become
    // 0.
    const auto op = static_cast<quarantine_operation>(operation >= 0 && operation <= 3 ? operation : 0);
    self(context).post(new quarntine_changed_message(op, records::from_records(entries, count)));
  });
}

void engine::impl::update_state_callback(void* context, std::int32_t raw_state) {
  guarded("av::engine::impl::update_state_callback", [&] {
    engine::impl& i = self(context);
    // Reset so the first progress report after each update state is posted even when its percent
    // equals the last one posted.
    i.last_update_percent_ = -1;
    // States outside 0 to 7 are posted as 0.
    i.post(new update_state_message(static_cast<update_state>(raw_state >= 0 && raw_state <= 7 ? raw_state : 0)));
  });
}

void engine::impl::update_progress_callback(void* context, std::int64_t done, std::int64_t total) {
  guarded("av::engine::impl::update_progress_callback", [&] { self(context).on_update_progress(done, total); });
}

void engine::impl::schedule_settings_callback(void* context, const schedule_record* record) {
  guarded("av::engine::impl::schedule_settings_callback", [&] {
    if (record) self(context).on_schedule(*record);
  });
}

void engine::impl::stop_watch_service_callback(void* context) {
  guarded("av::engine::impl::stop_watch_service_callback",
          [&] { self(context).post(new stop_watch_service_message()); });
}

}  // namespace av
