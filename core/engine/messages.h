// Engine events as counted messages, and the handler interface they are dispatched to.
//
// The engine connection makes one av::message per event on the engine's thread and hands it to its consumer;
// the consumer's owner later calls dispatch (on whichever thread it likes), which calls the one handler
// operation of the message's kind with its payload. Messages are immutable once made, so any thread may read
// them; they are passed as strong_ptr<av::message>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/engine_records.h"
#include "foundation/message_consumer.h"
#include "foundation/reference_counting.h"

namespace av {

// Which local change the engine refused.
enum class refused_change { settings, schedule };

// Every operation does nothing unless overridden.
class message_handler {
 public:
  virtual ~message_handler() = default;
  virtual void on_engine_state_changed(engine_state) {}
  virtual void on_engine_settings_changed(const engine_settings&) {}
  virtual void on_exclusions(const std::vector<file_exclusion>& /*files*/,
                             const std::vector<std::wstring>& /*folders*/) {}
  virtual void on_ap_state(bool) {}
  // No message kind calls it.
  virtual void on_reserved(std::int32_t) {}
  virtual void on_ap_infection_found(const infection&) {}
  virtual void on_object_scanned(const std::wstring& /*object*/, std::int32_t /*count*/) {}
  virtual void on_infection_found(const infection&) {}
  virtual void on_running_scan(const scan_settings&, std::int32_t /*elapsed_seconds*/, std::int32_t /*objects*/,
                               const std::wstring& /*last_object*/) {}
  virtual void on_quarantine_changed(quarantine_operation, const std::vector<quarantine_item>&) {}
  virtual void on_update_state(update_state) {}
  virtual void on_update_progress(std::int64_t /*done*/, std::int64_t /*total*/) {}
  virtual void on_schedule_settings(const schedule_settings&) {}
  virtual void on_write_to_log(const std::wstring&) {}
  virtual void on_stop_watch_service() {}
  // A settings or schedule change the engine did not take: dropped, and the engine's own values stand again.
  virtual void on_change_refused(refused_change /*kind*/, const std::wstring& /*reason*/) {}
};

class message : public replay::reference_counting::base<message> {
 public:
  ~message() override = default;
  virtual void dispatch(message_handler& handler) const = 0;
};

using message_ptr = replay::reference_counting::strong_ptr<message>;
using message_consumer = Toolkit::MessageConsumer<message_ptr>;

class engine_state_message : public message {
 public:
  explicit engine_state_message(engine_state s) : state(s) {}
  void dispatch(message_handler& h) const override { h.on_engine_state_changed(state); }
  const engine_state state;
};

class engine_settings_message : public message {
 public:
  explicit engine_settings_message(engine_settings s) : settings(std::move(s)) {}
  void dispatch(message_handler& h) const override { h.on_engine_settings_changed(settings); }
  const engine_settings settings;
};

class exclusions_message : public message {
 public:
  exclusions_message(std::vector<file_exclusion> f, std::vector<std::wstring> d)
      : files(std::move(f)), folders(std::move(d)) {}
  void dispatch(message_handler& h) const override { h.on_exclusions(files, folders); }
  const std::vector<file_exclusion> files;
  const std::vector<std::wstring> folders;
};

class ap_state_message : public message {
 public:
  explicit ap_state_message(bool on) : on(on) {}
  void dispatch(message_handler& h) const override { h.on_ap_state(on); }
  const bool on;
};

class ap_infection_found_message : public message {
 public:
  explicit ap_infection_found_message(av::infection i) : found(std::move(i)) {}
  void dispatch(message_handler& h) const override { h.on_ap_infection_found(found); }
  const av::infection found;
};

// A scan's progress: the object just scanned and the count so far. The engine coalesces these during a scan
// (not one per object); the last one of a scan counts every object. A single object (scan_object) gets its
// own.
class object_scanned_message : public message {
 public:
  object_scanned_message(std::wstring o, std::int32_t n) : object(std::move(o)), count(n) {}
  void dispatch(message_handler& h) const override { h.on_object_scanned(object, count); }
  const std::wstring object;
  const std::int32_t count;
};

class infection_found_message : public message {
 public:
  explicit infection_found_message(av::infection i) : found(std::move(i)) {}
  void dispatch(message_handler& h) const override { h.on_infection_found(found); }
  const av::infection found;
};

class running_scan_message : public message {
 public:
  running_scan_message(scan_settings s, std::int32_t elapsed, std::int32_t objects, std::wstring last)
      : settings(std::move(s)), elapsed_seconds(elapsed), objects(objects), last_object(std::move(last)) {}
  void dispatch(message_handler& h) const override {
    h.on_running_scan(settings, elapsed_seconds, objects, last_object);
  }
  const scan_settings settings;
  const std::int32_t elapsed_seconds;
  const std::int32_t objects;
  const std::wstring last_object;
};

class quarntine_changed_message : public message {
 public:
  quarntine_changed_message(quarantine_operation op, std::vector<quarantine_item> i)
      : operation(op), items(std::move(i)) {}
  void dispatch(message_handler& h) const override { h.on_quarantine_changed(operation, items); }
  const quarantine_operation operation;
  const std::vector<quarantine_item> items;
};

class update_state_message : public message {
 public:
  explicit update_state_message(update_state s) : state(s) {}
  void dispatch(message_handler& h) const override { h.on_update_state(state); }
  const update_state state;
};

class update_progress_message : public message {
 public:
  update_progress_message(std::int64_t d, std::int64_t t) : done(d), total(t) {}
  void dispatch(message_handler& h) const override { h.on_update_progress(done, total); }
  const std::int64_t done;
  const std::int64_t total;
};

class scheduled_settings_message : public message {
 public:
  explicit scheduled_settings_message(schedule_settings s) : schedule(std::move(s)) {}
  void dispatch(message_handler& h) const override { h.on_schedule_settings(schedule); }
  const schedule_settings schedule;
};

class write_to_log_message : public message {
 public:
  explicit write_to_log_message(std::wstring t) : text(std::move(t)) {}
  void dispatch(message_handler& h) const override { h.on_write_to_log(text); }
  const std::wstring text;
};

class stop_watch_service_message : public message {
 public:
  void dispatch(message_handler& h) const override { h.on_stop_watch_service(); }
};

// Made by the connection itself, not by an engine callback: a pending change was refused for good (see
// engine.h). The reason is the refusal's text.
class change_refused_message : public message {
 public:
  change_refused_message(refused_change k, std::wstring r) : kind(k), reason(std::move(r)) {}
  void dispatch(message_handler& h) const override { h.on_change_refused(kind, reason); }
  const refused_change kind;
  const std::wstring reason;
};

}  // namespace av
