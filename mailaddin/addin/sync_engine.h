// A blocking attachment scan over the asynchronous engine connection.
//
// av::sync_engine owns one engine connection (av::engine) and turns its messages into events: scan hands one
// buffer to the engine and waits until the engine has said that the object was scanned, and whether it was
// infected. The first scan waits until the engine has reported its state (other than av::bad) and its
// settings; when that does not happen within the readiness wait (10000 ms), scan throws
// "wait_settings returned %d". Results 1-3 of GRV_scan_object throw the engine's texts.
//
// A scan has three outcomes. Infected: the engine reported an infection in the object, also when it then did not
// say within the scan wait that it had finished (an infection found is never thrown away). Clean: the engine
// said that it scanned the object and found nothing. Not scanned: neither came within the scan wait (30000 ms);
// this is logged at level 3 ("Scan timeout exceeded.") and is never a clean verdict. The scan wait is short so
// that one object never holds the caller for minutes; the caller tries again later.
//
// Only the object-scanned and infection-found messages for the name being scanned count. The name is made
// valid once before it goes to the engine (scan_object_name) and every name the engine reports is compared in
// that same form, so a name the way to the engine would change (a lone surrogate, a code point above U+10FFFF,
// a NUL that would cut it short) still matches its reports. A name whose scan ended without its "scanned" report
// (a time-out, or an infection found before the wait ran out) may still get that report late; a later scan of the
// same name is therefore sent under that name + "::" + a number of its own, so that no late report can settle it.
// An infection counts when it arrived before the object-scanned message (the engine sends it first, on the same
// thread). The name and the infection are shared with the engine's threads under a lock.
//
// A cancel event, when given, ends the waits early: scan then throws av::scan_cancelled, so that the add-in's
// teardown never waits for a slow scan.
//
// scan: any thread, one scan at a time (further callers wait on the scan lock). consume: the engine's threads.
// Destruction closes the connection first, so that no message reaches a destroyed scan object.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "core/engine/engine.h"
#include "core/engine/messages.h"
#include "foundation/exception.h"
#include "foundation/locks.h"
#include "foundation/scoped_handle.h"

namespace av {

REPLAY_EXCEPTION_CLASS(scan_cancelled, ::replay::exception, "scan_cancelled");

enum class scan_verdict { clean, infected, not_scanned };

// The one form in which an object's name is sent to the engine and compared with the engine's reports: every
// code point that text on the way cannot carry (a surrogate, anything above U+10FFFF, NUL) becomes U+FFFD.
std::wstring scan_object_name(const std::wstring& name);

class sync_scan_object : public message_handler {
 public:
  sync_scan_object();
  ~sync_scan_object() override;

  // cancel may be null. scan_wait_ms bounds the wait for the object-scanned message; waited_out (when given) is
  // set when that wait ran out, whatever the verdict.
  scan_verdict run(const engine_ptr& engine, const std::wstring& name, const void* buffer, std::uint32_t size,
                   DWORD scan_wait_ms, HANDLE cancel, bool* waited_out = nullptr);

  void on_object_scanned(const std::wstring& object, std::int32_t value) override;
  void on_infection_found(const infection& found) override;

  av::infection infection();

 private:
  Toolkit::scoped_handle infection_event_;
  Toolkit::scoped_handle scanned_event_;
  std::mutex lock_;  // guards the name and the infection against the engine's threads
  std::wstring object_name_;
  av::infection infection_;
  // Names whose scans timed out (their reports may still come) and the number for the next renamed scan; the
  // scanning thread only.
  std::set<std::wstring> timed_out_;
  std::uint64_t renamed_ = 0;
};

class sync_engine : public message_consumer, public message_handler {
 public:
  static constexpr DWORD default_settings_wait_ms = 10000;
  static constexpr DWORD default_scan_wait_ms = 30000;

  // Connects; throws the engine's exception when it cannot.
  explicit sync_engine(DWORD settings_wait_ms = default_settings_wait_ms, DWORD scan_wait_ms = default_scan_wait_ms);
  ~sync_engine() override;
  sync_engine(const sync_engine&) = delete;
  sync_engine& operator=(const sync_engine&) = delete;

  void consume(const message_ptr& m) override;
  void on_engine_state_changed(engine_state state) override;
  void on_engine_settings_changed(const engine_settings&) override;
  void on_object_scanned(const std::wstring& object, std::int32_t value) override;
  void on_infection_found(const infection& found) override;

  // The verdict; when infected, the record (when given) receives the infection. cancel may be null. waited_out
  // (when given) tells whether the scan took the whole scan wait (no "scanned" report came), also when it found
  // an infection.
  scan_verdict scan(const std::wstring& name, const void* buffer, std::uint32_t size, av::infection* record,
                    HANDLE cancel = nullptr, bool* waited_out = nullptr);

  // The scan wait of the scans from now on (the worker's thread reads it at the start of each scan).
  void set_scan_wait_ms(DWORD milliseconds) { scan_wait_ms_ = milliseconds; }

 private:
  void wait_settings(HANDLE cancel);

  Toolkit::scoped_handle state_event_;
  Toolkit::scoped_handle settings_event_;
  sync_scan_object scan_object_;
  replay::mutex scan_lock_;
  const DWORD settings_wait_ms_;
  std::atomic<DWORD> scan_wait_ms_;
  engine_ptr engine_;  // last member: made last, and released first by the destructor
};

}  // namespace av
