// The twenty exported entry points: a handle table in front of the connections.
#include <gravik.h>

#include <map>
#include <memory>
#include <mutex>

#include "../common/convert.h"
#include "../common/protocol.h"
#include "../common/wire.h"
#include "connection.h"

namespace {

using gravik::connection;
namespace protocol = gravik::protocol;
namespace wire = gravik::wire;
namespace convert = gravik::convert;

// table_mutex guards both the handle table and next_handle.
std::mutex table_mutex;
std::map<std::uint32_t, std::shared_ptr<connection>>& table() {
  static auto* t = new std::map<std::uint32_t, std::shared_ptr<connection>>();  // outlives static destruction
  return *t;
}
// Handles start at 1 because 0 is the failure value of GRV_connect.
std::uint32_t next_handle = 1;

std::shared_ptr<connection> find(std::uint32_t handle) {
  std::lock_guard lock(table_mutex);
  auto it = table().find(handle);
  // A copy of the shared pointer is returned, so the connection stays alive for this caller even
  // if GRV_close removes it from the table in the meantime.
  return it == table().end() ? nullptr : it->second;
}

std::int32_t call(std::uint32_t handle, std::uint16_t type, std::string payload = {}, std::string* reply = nullptr) {
  // Held for the whole call: the connection's descriptor stays open while the call may write (connection.h).
  const auto c = find(handle);
  // An unknown or already closed handle is reported as a bad parameter, not as a lost service.
  if (!c) return GRV_BAD_PARAMETERS;
  return c->call(type, std::move(payload), reply);
}

template <class T>
std::string encode(const T& v) {
  return wire::encode(v);
}

std::int32_t quarantine_call(std::uint32_t handle, std::uint16_t type, std::uint32_t count,
                             const quarantine_entry_record* entries) {
  // A null list is accepted only with a count of 0.
  if (count > 0 && !entries) return GRV_BAD_PARAMETERS;
  return call(handle, type, encode(convert::from_records(entries, count)));
}

}  // namespace

extern "C" {

uint32_t GRV_connect(void* context, const engine_callbacks* callbacks) {
  if (!callbacks) return 0;
  // No exception may cross the C boundary, so any failure here becomes handle 0.
  try {
    // open() runs outside table_mutex because it may wait up to service_start_bound for the
    // service, and other handles must stay usable meanwhile.
    std::shared_ptr<connection> c = connection::open(context, *callbacks);
    if (!c) return 0;
    std::lock_guard lock(table_mutex);
    std::uint32_t h = next_handle++;
    // After a wrap, 0 is skipped: once 0xFFFFFFFF has been handed out, the next call gets 0 here
    // and takes 1 instead.
    if (h == 0) h = next_handle++;
    table()[h] = std::move(c);
    return h;
  } catch (...) {
    return 0;
  }
}

int32_t GRV_close(uint32_t handle) {
  std::shared_ptr<connection> c;
  {
    std::lock_guard lock(table_mutex);
    auto it = table().find(handle);
    if (it == table().end()) return GRV_BAD_PARAMETERS;
    // close() joins the dispatcher, so called from this connection's own callback it would wait on
    // itself; the call is refused and the handle stays valid.
    if (it->second->on_callback_thread()) return GRV_BAD_PARAMETERS;
    c = std::move(it->second);
    // Erasing the handle before closing makes new calls on it fail at once with
    // GRV_BAD_PARAMETERS.
    table().erase(it);
  }
  // close() runs outside table_mutex because it waits for a running callback, and that callback
  // may call entry points that take table_mutex. The connection is destroyed once this pointer and
  // those held by running calls are gone.
  c->close();
  return GRV_OK;
}

int32_t GRV_get_engine_state(uint32_t handle, int32_t* raw_state) {
  if (!raw_state) return GRV_BAD_PARAMETERS;
  std::string reply;
  const std::int32_t result = call(handle, protocol::get_engine_state, {}, &reply);
  // The reply's data is the int32 engine state; *raw_state is written only when the call succeeded
  // and the state could be read.
  if (result == GRV_OK) {
    wire::reader r(reply);
    const auto state = r.take<std::int32_t>();
    if (r.failed()) return GRV_NOT_RUNNING;
    *raw_state = state;
  }
  return result;
}

int32_t GRV_activate_protection(uint32_t handle) { return call(handle, protocol::activate_protection); }
int32_t GRV_deactivate_protection(uint32_t handle) { return call(handle, protocol::deactivate_protection); }

int32_t GRV_set_engine_settings(uint32_t handle, const engine_settings_record* settings) {
  if (!settings) return GRV_BAD_PARAMETERS;
  return call(handle, protocol::set_engine_settings, encode(convert::from_record(*settings)));
}

int32_t GRV_set_exclusions(uint32_t handle, const exclusions_record* exclusions) {
  if (!exclusions) return GRV_BAD_PARAMETERS;
  return call(handle, protocol::set_exclusions, encode(convert::from_record(*exclusions)));
}

int32_t GRV_set_default_exts(uint32_t handle, const wchar_t* const* extensions, uint32_t count) {
  if (count > 0 && !extensions) return GRV_BAD_PARAMETERS;
  return call(handle, protocol::set_default_exts, encode(convert::from_list(extensions, count)));
}

int32_t GRV_get_quarantine_items(uint32_t handle) { return call(handle, protocol::get_quarantine_items); }

int32_t GRV_restore_quarantine_items(uint32_t handle, uint32_t count, const quarantine_entry_record* entries) {
  return quarantine_call(handle, protocol::restore_quarantine_items, count, entries);
}

int32_t GRV_delete_quarantine_items(uint32_t handle, uint32_t count, const quarantine_entry_record* entries) {
  return quarantine_call(handle, protocol::delete_quarantine_items, count, entries);
}

int32_t GRV_restore_and_exclude_quarantine_items(uint32_t handle, uint32_t count,
                                                 const quarantine_entry_record* entries) {
  return quarantine_call(handle, protocol::restore_and_exclude_quarantine_items, count, entries);
}

int32_t GRV_start_scanning(uint32_t handle, const scan_options_record* options) {
  if (!options) return GRV_BAD_PARAMETERS;
  return call(handle, protocol::start_scanning, encode(convert::from_record(*options)));
}

int32_t GRV_stop_scanning(uint32_t handle) { return call(handle, protocol::stop_scanning); }

int32_t GRV_scan_object(uint32_t handle, const wchar_t* object_name, const void* bytes, uint32_t size) {
  // A buffer larger than half of wire::max_frame is refused before anything is encoded.
  if (!object_name || (size > 0 && !bytes) || size > wire::max_frame / 2) return GRV_BAD_PARAMETERS;
  wire::writer w;
  w.put(std::wstring(object_name));
  // The bytes follow the name as one raw block; a size of 0 with null bytes gives an empty view.
  w.put(std::string_view(static_cast<const char*>(bytes), size));
  return call(handle, protocol::scan_object, w.take());
}

int32_t GRV_start_updating(uint32_t handle) { return call(handle, protocol::start_updating); }
int32_t GRV_cancel_updating(uint32_t handle) { return call(handle, protocol::cancel_updating); }

int32_t GRV_set_schedule_settings(uint32_t handle, const schedule_record* schedule) {
  if (!schedule) return GRV_BAD_PARAMETERS;
  return call(handle, protocol::set_schedule_settings, encode(convert::from_record(*schedule)));
}

int32_t GRV_delete_log_file(uint32_t handle, const wchar_t* log_file) {
  if (!log_file) return GRV_BAD_PARAMETERS;
  return call(handle, protocol::delete_log_file, encode(std::wstring(log_file)));
}

int32_t GRV_stop_watch_service(uint32_t handle) { return call(handle, protocol::stop_watch_service); }

}  // extern "C"
