/*
 * Turns the engine's asynchronous reports into a blocking scan. sync_engine first waits until both
 * its state and settings events are set, then hands the buffer to sync_scan_object::run. run
 * publishes the name it sends and waits on two manual-reset events, which the report handlers set
 * from the engine's threads only when the reported name, normalised, equals that name. The name
 * and the infection are shared under lock_, and the name is emptied whenever run ends, so that
 * reports arriving later change nothing.
 */
#include "mailaddin/addin/sync_engine.h"

#include "core/engine/gravik_loader.h"
#include "foundation/log/global_log.h"
#include "foundation/turnstile.h"

namespace av {

namespace {

// Waits for the event or the cancel event: true when the event came, false on time-out; cancellation throws.
bool wait_unless_cancelled(HANDLE event, DWORD milliseconds, HANDLE cancel) {
  // Without a cancel event this is a plain wait on the event.
  if (cancel == nullptr) return wait_or_throw(event, milliseconds);
  // Cancel comes first: when both are signalled, WaitForMultipleObjects reports the lowest index,
  // so cancellation wins over a finished scan.
  const HANDLE handles[] = {cancel, event};
  const DWORD result = WaitForMultipleObjects(2, handles, FALSE, milliseconds);
  if (result == WAIT_OBJECT_0) throw scan_cancelled("the scan was cancelled");
  if (result == WAIT_TIMEOUT) return false;
  // Any other result goes through check_wait_result before it counts as the event having come.
  check_wait_result(result);
  return true;
}

}  // namespace

std::wstring scan_object_name(const std::wstring& name) {
  std::wstring out = name;
  for (wchar_t& c : out) {
    const auto v = static_cast<std::uint32_t>(c);
    // With a 16-bit wchar_t, every unit in the surrogate range becomes U+FFFD, whether it is
    // paired or not. For example, a lone 0xD800 becomes 0xFFFD.
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) c = L'\xFFFD';
  }
  return out;
}

sync_scan_object::sync_scan_object() {
  // Manual-reset and initially unset: a report that lands before the wait begins keeps its event
  // set until run resets it.
  infection_event_.assign(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  scanned_event_.assign(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

sync_scan_object::~sync_scan_object() = default;

scan_verdict sync_scan_object::run(const engine_ptr& engine, const std::wstring& given_name, const void* buffer,
                                   std::uint32_t size, DWORD scan_wait_ms, HANDLE cancel, bool* waited_out) {
  if (waited_out != nullptr) *waited_out = false;
  std::wstring name = scan_object_name(given_name);
  // For example, after "a.pdf" timed out, the next scans go out as "a.pdf::1", then "a.pdf::2".
  // The counter is never reset.
  if (timed_out_.count(name) != 0) name += L"::" + std::to_wstring(++renamed_);
  global_log::instance().print_w(0, L"DBG: sync_scan_object::run(%s)", name.c_str());
  {
    std::lock_guard guard(lock_);
    object_name_ = name;
    infection_ = av::infection();
  }
  // Whatever way the run ends, the engine's later reports no longer reach this object's state.
  struct forget {
    sync_scan_object& self;
    ~forget() {
      std::lock_guard guard(self.lock_);
      self.object_name_.clear();
    }
  } forget_name{*this};
  // Reset before the engine is called, so only reports for this call can leave an event set.
  reset_event_or_throw(infection_event_.get());
  reset_event_or_throw(scanned_event_.get());
  const auto handle = engine->handle();  // throws for an empty connection

  engine::check_result(Gravik::functions().GRV_scan_object(handle, name.c_str(), buffer, size));

  const bool scanned = wait_unless_cancelled(scanned_event_.get(), scan_wait_ms, cancel);
  // A zero wait only tests whether an infection report came before the scanned report or the
  // time-out.
  const bool infected = wait_or_throw(infection_event_.get(), 0);
  if (!scanned) {
    // Its "scanned" report may still come, whatever the verdict: a later scan of the name goes under another.
    if (timed_out_.size() >= 1000) timed_out_.clear();  // bounded; a report minutes late is long forgotten
    // Both the normalised given name and the name actually sent are recorded, so a later scan
    // under either form is renamed.
    timed_out_.insert(scan_object_name(given_name));
    timed_out_.insert(name);
    if (waited_out != nullptr) *waited_out = true;
  }
  if (infected) {
    // An infection reported for the object stands, also when the engine has not yet said it finished.
    global_log::instance().print_w(0, L"DBG: sync_scan_object::run(%s): true", name.c_str());
    return scan_verdict::infected;
  }
  {
    std::lock_guard guard(lock_);
    infection_ = av::infection();
  }
  if (!scanned) {
    global_log::instance().print_w(0, L"DBG: sync_scan_object::run(%s): timeout", name.c_str());
    global_log::instance().print_w(3, L"Scan timeout exceeded. Object <%s>, timeout <%d> secs.", name.c_str(),
                                   static_cast<int>(scan_wait_ms / 1000));
    return scan_verdict::not_scanned;
  }
  global_log::instance().print_w(0, L"DBG: sync_scan_object::run(%s): false", name.c_str());
  return scan_verdict::clean;
}

void sync_scan_object::on_object_scanned(const std::wstring& object, std::int32_t value) {
  global_log::instance().print_w(0, L"DBG: sync_scan_object::on_object_scanned(%s, %d)", object.c_str(), value);
  const std::wstring normalised = scan_object_name(object);
  std::lock_guard guard(lock_);
  if (object_name_.empty() || normalised != object_name_) return;
  global_log::instance().print_w(0, L"DBG: sync_scan_object::on_object_scanned(%s, %d): Signaling", object.c_str(),
                                 value);
  set_event_or_throw(scanned_event_.get());
}

void sync_scan_object::on_infection_found(const av::infection& found) {
  global_log::instance().print_w(0, L"DBG: sync_scan_object::on_infection_found(%s)", found.object.c_str());
  const std::wstring normalised = scan_object_name(found.object);
  std::lock_guard guard(lock_);
  if (object_name_.empty() || normalised != object_name_) return;
  global_log::instance().print_w(0, L"DBG: sync_scan_object::on_infection_found(%s): Signaling", found.object.c_str());
  infection_ = found;
  set_event_or_throw(infection_event_.get());
}

av::infection sync_scan_object::infection() {
  std::lock_guard guard(lock_);
  return infection_;
}

sync_engine::sync_engine(DWORD settings_wait_ms, DWORD scan_wait_ms)
    : settings_wait_ms_(settings_wait_ms), scan_wait_ms_(scan_wait_ms) {
  state_event_.assign(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  settings_event_.assign(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  engine_ = new engine(*this);
}

sync_engine::~sync_engine() { engine_.release(); }

void sync_engine::consume(const message_ptr& m) { m->dispatch(*this); }

void sync_engine::on_engine_state_changed(engine_state state) {
  // A bad state never signals. Once set, the event stays set, since nothing here resets it.
  if (state != bad) set_event_or_throw(state_event_.get());
}

void sync_engine::on_engine_settings_changed(const engine_settings&) { set_event_or_throw(settings_event_.get()); }

void sync_engine::on_object_scanned(const std::wstring& object, std::int32_t value) {
  scan_object_.on_object_scanned(object, value);
}

void sync_engine::on_infection_found(const infection& found) { scan_object_.on_infection_found(found); }

void sync_engine::wait_settings(HANDLE cancel) {
  const HANDLE both[] = {state_event_.get(), settings_event_.get()};
  for (;;) {
    // With a cancel event the wait-all is cut into slices, checking for cancellation between them.
    DWORD remaining = settings_wait_ms_;
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
      if (cancel != nullptr && WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0)
        throw scan_cancelled("the scan was cancelled");
      const DWORD slice = cancel != nullptr && remaining > 100 ? 100 : remaining;
      result = WaitForMultipleObjects(2, both, TRUE, slice);
      // The final slice equals what remains, so a time-out there ends the loop.
      if (result != WAIT_TIMEOUT || slice == remaining) break;
      remaining -= slice;
    }
    // With wait-all, WAIT_OBJECT_0 means both events were set. A time-out or any other result
    // throws.
    if (result != WAIT_OBJECT_0) throw replay::exception_w(L"wait_settings returned %d", static_cast<int>(result));
    // Both events are checked again. If either is no longer set, the whole readiness wait starts
    // over.
    if (wait_or_throw(state_event_.get(), 200) && wait_or_throw(settings_event_.get(), 200)) return;
  }
}

scan_verdict sync_engine::scan(const std::wstring& name, const void* buffer, std::uint32_t size, av::infection* record,
                               HANDLE cancel, bool* waited_out) {
  if (waited_out != nullptr) *waited_out = false;
  // Held across the readiness wait and the run, because scan_object_ tracks a single name and a
  // single infection.
  replay::scope guard(&scan_lock_);
  wait_settings(cancel);
  // The scan wait is read once here, so set_scan_wait_ms affects only the scans that start later.
  const scan_verdict verdict = scan_object_.run(engine_, name, buffer, size, scan_wait_ms_.load(), cancel, waited_out);
  if (verdict == scan_verdict::infected && record != nullptr) *record = scan_object_.infection();
  return verdict;
}

}  // namespace av
