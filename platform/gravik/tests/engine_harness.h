// Test side of the engine: a fresh machine with the engine installed, Gravik.dll loaded with dlopen from its
// installed place, and a recorder of every callback a connection gets. The service is stopped at the end
// of each test, so that no process outlives it.
#pragma once

#include <dlfcn.h>
#include <gravik.h>
#include <platform/gravik/engine.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../common/convert.h"
#include "../common/records.h"

namespace gravik::testing {

// The twenty entry points, looked up by name as the product does.
struct library {
  explicit library(const std::filesystem::path& file) {
    handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
#define GRV_LOOKUP(name) name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name))
    GRV_LOOKUP(GRV_connect);
    GRV_LOOKUP(GRV_close);
    GRV_LOOKUP(GRV_get_engine_state);
    GRV_LOOKUP(GRV_activate_protection);
    GRV_LOOKUP(GRV_deactivate_protection);
    GRV_LOOKUP(GRV_set_engine_settings);
    GRV_LOOKUP(GRV_set_exclusions);
    GRV_LOOKUP(GRV_set_default_exts);
    GRV_LOOKUP(GRV_get_quarantine_items);
    GRV_LOOKUP(GRV_restore_quarantine_items);
    GRV_LOOKUP(GRV_delete_quarantine_items);
    GRV_LOOKUP(GRV_restore_and_exclude_quarantine_items);
    GRV_LOOKUP(GRV_start_scanning);
    GRV_LOOKUP(GRV_stop_scanning);
    GRV_LOOKUP(GRV_scan_object);
    GRV_LOOKUP(GRV_start_updating);
    GRV_LOOKUP(GRV_cancel_updating);
    GRV_LOOKUP(GRV_set_schedule_settings);
    GRV_LOOKUP(GRV_delete_log_file);
    GRV_LOOKUP(GRV_stop_watch_service);
#undef GRV_LOOKUP
  }
  ~library() {
    if (handle) ::dlclose(handle);
  }
  library(const library&) = delete;
  library& operator=(const library&) = delete;

  void* handle = nullptr;
  decltype(&::GRV_connect) GRV_connect = nullptr;
  decltype(&::GRV_close) GRV_close = nullptr;
  decltype(&::GRV_get_engine_state) GRV_get_engine_state = nullptr;
  decltype(&::GRV_activate_protection) GRV_activate_protection = nullptr;
  decltype(&::GRV_deactivate_protection) GRV_deactivate_protection = nullptr;
  decltype(&::GRV_set_engine_settings) GRV_set_engine_settings = nullptr;
  decltype(&::GRV_set_exclusions) GRV_set_exclusions = nullptr;
  decltype(&::GRV_set_default_exts) GRV_set_default_exts = nullptr;
  decltype(&::GRV_get_quarantine_items) GRV_get_quarantine_items = nullptr;
  decltype(&::GRV_restore_quarantine_items) GRV_restore_quarantine_items = nullptr;
  decltype(&::GRV_delete_quarantine_items) GRV_delete_quarantine_items = nullptr;
  decltype(&::GRV_restore_and_exclude_quarantine_items) GRV_restore_and_exclude_quarantine_items = nullptr;
  decltype(&::GRV_start_scanning) GRV_start_scanning = nullptr;
  decltype(&::GRV_stop_scanning) GRV_stop_scanning = nullptr;
  decltype(&::GRV_scan_object) GRV_scan_object = nullptr;
  decltype(&::GRV_start_updating) GRV_start_updating = nullptr;
  decltype(&::GRV_cancel_updating) GRV_cancel_updating = nullptr;
  decltype(&::GRV_set_schedule_settings) GRV_set_schedule_settings = nullptr;
  decltype(&::GRV_delete_log_file) GRV_delete_log_file = nullptr;
  decltype(&::GRV_stop_watch_service) GRV_stop_watch_service = nullptr;
};

// One callback as it arrived, its records copied.
struct event {
  int slot = -1;
  std::int32_t value = 0;  // state, update state, quarantine operation, protection state, count
  std::int64_t done = 0, total = 0;
  std::uint32_t elapsed = 0, objects = 0;
  std::wstring text;  // object name, last object
  settings engine_settings;
  exclusions excl;
  schedule sched;
  scan_options options;
  infection inf;
  std::vector<quarantine_item> items;
};

// Records the callbacks of one connection. Thread-safe; waits are bounded (failure bounds only).
class recorder {
 public:
  static constexpr auto timeout = std::chrono::seconds(60);

  static engine_callbacks table();

  std::vector<event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<event> of(int slot) {
    std::vector<event> out;
    for (auto& e : events())
      if (e.slot == slot) out.push_back(e);
    return out;
  }
  // Waits until the events satisfy pred; false on time-out.
  bool wait(const std::function<bool(const std::vector<event>&)>& pred) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
  }
  // Waits for an event of the slot after the first `skip` ones of that slot that satisfies pred.
  bool wait_for(int slot, const std::function<bool(const event&)>& pred = nullptr) {
    return wait([&](const std::vector<event>& es) {
      for (const auto& e : es)
        if (e.slot == slot && (!pred || pred(e))) return true;
      return false;
    });
  }
  // Waits until more than `seen` events of the slot have arrived.
  bool wait_more(int slot, std::size_t seen) {
    return wait([&](const std::vector<event>& es) {
      std::size_t n = 0;
      for (const auto& e : es) n += e.slot == slot;
      return n > seen;
    });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

  // Called inside each callback, before it is recorded (the callback's thread).
  std::function<void(const event&)> hook;
  std::atomic<int> running{0};

  void add(event e) {
    ++running;
    if (hook) hook(e);
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
    --running;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<event> events_;
};

// A connection with its recorder.
struct session {
  // `hook` is in place before the first report can come.
  explicit session(library& lib, std::function<void(const event&)> hook = nullptr) : lib(lib) {
    rec.hook = std::move(hook);
    const engine_callbacks cb = recorder::table();
    handle = lib.GRV_connect(&rec, &cb);
  }
  ~session() { close(); }
  void close() {
    if (handle) lib.GRV_close(handle);
    handle = 0;
  }
  // Waits for the first reports.
  bool ready() {
    return rec.wait([](const std::vector<event>& es) {
      int seen = 0;
      for (const auto& e : es) seen |= 1 << e.slot;
      const int want = (1 << 0) | (1 << 1) | (1 << 2) | (1 << 3) | (1 << 13);
      return (seen & want) == want;
    });
  }
  settings last_settings() { return rec.of(1).back().engine_settings; }

  library& lib;
  recorder rec;
  std::uint32_t handle = 0;
};

class engine_test : public platform::testing::machine_test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of a Windows path of the machine.
  std::filesystem::path host(const std::wstring& windows) { return platform::paths::to_host(windows).host; }
  void write_file(const std::wstring& windows, const std::string& bytes);
  bool exists(const std::wstring& windows) { return std::filesystem::exists(host(windows)); }
  std::string read_file(const std::wstring& windows);

  // Sends a control command and expects "ok".
  void control(const std::string& command);

  std::unique_ptr<library> lib;
};

std::string eicar();
std::string spyware_marker();

// A schedule that scans C:\Scan once, at `time`, for viruses, acting on nothing it finds.
schedule scan_once_at(std::int64_t time);

// Builds a scan options record over the given paths (kept alive by the caller's vector).
struct scan_request {
  explicit scan_request(std::vector<std::wstring> p);
  std::vector<std::wstring> paths;
  std::vector<const wchar_t*> pointers;
  scan_options_record record{};
};

}  // namespace gravik::testing
