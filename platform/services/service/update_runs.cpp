#include "update_runs.h"

#include <gravik.h>
#include <libloaderapi.h>
#include <platform/gravik/engine.h>
#include <platform/paths.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cwchar>
#include <functional>
#include <system_error>

namespace platform::services {

namespace {

constexpr wchar_t task_path[] = L"Definitions";
// An update that has not ended within this long is cancelled and reported failed.
constexpr auto longest_update = std::chrono::minutes(10);
constexpr auto settings_wait = std::chrono::seconds(5);

struct gravik_api {
  decltype(&GRV_connect) connect = nullptr;
  decltype(&GRV_close) close = nullptr;
  decltype(&GRV_start_updating) start_updating = nullptr;
  decltype(&GRV_cancel_updating) cancel_updating = nullptr;
};

// Loaded once and kept: every connection is closed before the process ends.
const gravik_api* gravik() {
  static const gravik_api* api = []() -> const gravik_api* {
    HMODULE module = LoadLibraryW(platform::gravik::library_path);
    if (!module) return nullptr;
    auto* a = new gravik_api;
    a->connect = reinterpret_cast<decltype(a->connect)>(GetProcAddress(module, "GRV_connect"));
    a->close = reinterpret_cast<decltype(a->close)>(GetProcAddress(module, "GRV_close"));
    a->start_updating = reinterpret_cast<decltype(a->start_updating)>(GetProcAddress(module, "GRV_start_updating"));
    a->cancel_updating = reinterpret_cast<decltype(a->cancel_updating)>(GetProcAddress(module, "GRV_cancel_updating"));
    if (!a->connect || !a->close || !a->start_updating || !a->cancel_updating) {
      delete a;
      return nullptr;
    }
    return a;
  }();
  return api;
}

// Seconds since 1970 as an OLE automation date in local time.
std::wstring ole_date(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  const double days = 25569.0 + static_cast<double>(seconds + local.tm_gmtoff) / 86400.0;
  wchar_t text[64];
  std::swprintf(text, 64, L"%.8f", days);
  return text;
}

}  // namespace

// One product's update: the engine connection, what its callbacks reported, and the thread following it.
struct update_runs::run {
  std::wstring product;
  std::mutex lock;
  std::condition_variable changed;
  std::uint32_t connection = 0;
  std::int32_t last_state = -1;  // -1: none reported yet
  bool ended = false;            // a final state (failed, no update, finished, cancelled) came
  bool cancelled = false;
  bool closing = false;  // the owner is going: the engine's word is waited for no longer
  bool lost = false;     // the engine went away
  std::wstring version, update_url;
  std::int64_t date = 0;
  std::uint64_t settings_seen = 0;
  bool finished = false;  // follow has returned
  std::function<void(const std::string&)> publish;
  std::thread thread;

  static run* of(void* context) { return static_cast<run*>(context); }

  void follow();
  void cancel();
  void close();
};

namespace {

engine_callbacks make_callbacks() {
  engine_callbacks c{};
  c.state = [](void* context, std::int32_t raw) {
    if (raw != -1) return;
    auto* r = update_runs::run::of(context);
    std::lock_guard guard(r->lock);
    r->lost = true;
    r->changed.notify_all();
  };
  c.settings = [](void* context, const engine_settings_record* s) {
    auto* r = update_runs::run::of(context);
    std::lock_guard guard(r->lock);
    r->version = s->engine_def_version ? s->engine_def_version : L"";
    r->update_url = s->upd_s.update_url ? s->upd_s.update_url : L"";
    r->date = s->engine_def_date;
    ++r->settings_seen;
    r->changed.notify_all();
  };
  c.update_state = [](void* context, std::int32_t state) {
    auto* r = update_runs::run::of(context);
    std::wstring local_path;
    {
      std::lock_guard guard(r->lock);
      r->last_state = state;
      if (state == 0 || state == 3 || state == 6 || state == 7) r->ended = true;
      local_path = r->update_url;
      r->changed.notify_all();
    }
    if (state == 5) r->publish(notice_xml(L"DownloadComplete", r->product, task_path, {{L"LocalPath", local_path}}));
  };
  c.update_progress = [](void* context, std::int64_t done, std::int64_t total) {
    auto* r = update_runs::run::of(context);
    r->publish(notice_xml(L"Progress", r->product, task_path,
                          {{L"Downloaded", std::to_wstring(done)}, {L"Total", std::to_wstring(total)}}));
  };
  return c;
}

const engine_callbacks& callbacks() {
  static const engine_callbacks c = make_callbacks();
  return c;
}

}  // namespace

void update_runs::run::follow() {
  publish(notice_xml(L"Working", product, task_path));
  auto error = [&](std::int32_t code) {
    publish(notice_xml(L"Error", product, task_path, {{L"Code", std::to_wstring(code)}}));
  };
  const gravik_api* api = gravik();
  std::uint32_t handle = api ? api->connect(this, &callbacks()) : 0;
  if (!handle) {
    error(engine_unreachable);
    publish(notice_xml(L"Idle", product, task_path));
    std::lock_guard guard(lock);
    finished = true;
    return;
  }
  {
    std::unique_lock guard(lock);
    connection = handle;
    if (cancelled) {
      // Stopped before it could begin: nothing was started, nothing to follow.
      ended = true;
      last_state = 7;
    } else {
      guard.unlock();
      // Busy (GRV_FAILED): an update of another client runs; its end reaches this connection as well.
      const std::int32_t started = api->start_updating(handle);
      guard.lock();
      if (started != GRV_OK && started != GRV_FAILED) lost = true;
      if (cancelled && !ended) {  // a stop that came while the update was being started
        guard.unlock();
        api->cancel_updating(handle);
        guard.lock();
      }
    }
    if (!changed.wait_for(guard, longest_update, [&] { return ended || lost || closing; })) {
      guard.unlock();
      api->cancel_updating(handle);
      guard.lock();
      lost = true;
    }
    if (!lost && last_state == 6) {
      // The new definitions' version comes with the settings report that follows the end.
      const std::uint64_t seen = settings_seen;
      changed.wait_for(guard, settings_wait, [&] { return settings_seen > seen || lost || closing; });
    }
  }
  std::int32_t state;
  std::wstring found_version;
  std::int64_t found_date;
  bool failed;
  {
    std::lock_guard guard(lock);
    state = last_state;
    found_version = version;
    found_date = date;
    failed = lost;
    connection = 0;
  }
  api->close(handle);
  if (failed || state == 0)
    error(failed ? engine_unreachable : engine_failed);
  else if (state == 3 || state == 6)
    publish(notice_xml(L"CheckComplete", product, task_path,
                       {{L"Date", ole_date(found_date)}, {L"Version", found_version}}));
  publish(notice_xml(L"Idle", product, task_path));
  std::lock_guard guard(lock);
  finished = true;
}

void update_runs::run::cancel() {
  std::uint32_t handle;
  {
    std::lock_guard guard(lock);
    cancelled = true;
    handle = connection;
  }
  if (handle && gravik()) gravik()->cancel_updating(handle);
}

// The cancel goes to the engine first: follow, once woken, closes the connection.
void update_runs::run::close() {
  cancel();
  std::lock_guard guard(lock);
  closing = true;
  changed.notify_all();
}

update_runs::update_runs(notice_server* notices) : notices_(notices) {}

update_runs::~update_runs() {
  std::map<std::wstring, std::shared_ptr<run>> runs;
  {
    std::lock_guard guard(lock_);
    runs.swap(runs_);
  }
  for (auto& [code, r] : runs) {
    r->close();
    if (r->thread.joinable()) r->thread.join();
  }
}

void update_runs::publish(const std::wstring& product, const std::string& notice) {
  if (notices_) notices_->publish(product, notice);
}

bool update_runs::start(const std::wstring& product) {
  const std::wstring code = platform::paths::upper_name(product);
  std::lock_guard guard(lock_);
  const auto it = runs_.find(code);
  if (it != runs_.end()) {
    std::unique_lock g(it->second->lock);
    if (!it->second->finished) return true;  // the caller's update is the one already running
    g.unlock();
    it->second->thread.join();
    runs_.erase(it);
  }
  auto r = std::make_shared<run>();
  r->product = product;
  r->publish = [this, product](const std::string& notice) { publish(product, notice); };
  try {
    r->thread = std::thread([r] { r->follow(); });
  } catch (const std::system_error&) {
    return false;  // no thread for it now: the update does not run, and a later start tries again
  }
  runs_.emplace(code, std::move(r));
  return true;
}

bool update_runs::stop(const std::wstring& product) {
  std::shared_ptr<run> r;
  {
    std::lock_guard guard(lock_);
    const auto it = runs_.find(platform::paths::upper_name(product));
    if (it != runs_.end()) r = it->second;
  }
  if (r) r->cancel();
  return true;
}

bool update_runs::busy() const {
  std::lock_guard guard(lock_);
  for (const auto& [code, r] : runs_) {
    std::lock_guard g(r->lock);
    if (!r->finished) return true;
  }
  return false;
}

}  // namespace platform::services
