/*
 * Runs the engine service: it listens on a local socket, takes trusted clients, answers their
 * requests and pushes events to them. Each client has a reader thread that parses frames and calls
 * handle(), and a writer thread that empties the client's queue, which reply, send_event and
 * broadcast fill through enqueue(). Engine state and the journal are guarded by mutex_ and the
 * client lists by clients_mutex_; code that needs both takes mutex_ first. The constructor loads
 * the stored state, run() serves until a stop request, a signal or an idle spell, and then
 * stop_work() joins the worker threads before the remaining clients are drained. A testing service
 * adds a script that forces results and withholds or delays events, along with the extra control
 * commands.
 */
#include "engine_service.h"

#include <platform/deadline.h>
#include <platform/paths.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <system_error>

#include "../common/locations.h"
#include "../common/protocol.h"
#include "next_run.h"
#include "store.h"

namespace gravik {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Frames queued per client; enqueue() waits while a client's queue holds this many.
constexpr std::size_t queue_capacity = 65536;
constexpr auto stalled_client_timeout = 30s;
// Every client costs two threads: beyond this many at once a new one is turned away.
constexpr std::size_t max_clients = 64;

// Global so the signal path can reach the current service's eventfd; the constructor sets it and
// the destructor resets it to -1.
std::atomic<int> signal_wake_fd{-1};
std::atomic<bool> signal_stop{false};

// How long a frame once begun may take to arrive whole, and how long a new client may take to greet the
// service (GRAVIK_FRAME_LIMIT_MS, at most the default of 30 s).
int frame_limit_ms() {
  // The whole value must be a number from 100 to 30000: "500" gives 500, while "50" or "5s" fall
  // back to 30000.
  if (const char* v = std::getenv("GRAVIK_FRAME_LIMIT_MS"); v && *v) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (*end == '\0' && ms >= 100 && ms <= 30000) return static_cast<int>(ms);
  }
  return 30000;
}

// How long the service stays up with no clients before it ends; 0 to 3600000 ms, 3000 by default.
int linger_ms() {
  if (const char* v = std::getenv("GRAVIK_LINGER_MS"); v && *v) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (*end == '\0' && ms >= 0 && ms <= 3600000) return static_cast<int>(ms);
  }
  return 3000;
}

// gravik.ini: "key=value" lines, UTF-8; a key given again overrides what came before.
std::wstring ini_value(const fs::path& ini, const std::string& key) {
  // A missing or unreadable file gives an empty value, which load_state treats as unset.
  const auto text = store::read_file(ini, 1 << 20);
  if (!text) return {};
  std::istringstream in(*text);
  std::wstring value;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The last match wins: "LogFolder=A" followed by "LogFolder=B" gives B.
    if (line.rfind(key + "=", 0) == 0) value = wire::from_utf8(line.substr(key.size() + 1));
  }
  return value;
}

}  // namespace

// Everything but engine and the two threads is guarded by m; the reader and writer each hold a
// shared_ptr, so the client lives until both have been joined.
struct engine_service::client {
  explicit client(int f) : fd(f) {}
  const int fd;
  bool engine = false;  // greeted; under clients_mutex_
  std::mutex m;
  std::condition_variable cv;
  std::deque<outgoing> queue;
  bool closing = false;   // stop now, drop what is queued
  bool draining = false;  // send what is queued, then close
  bool writing = false;   // the writer is sending frames it took off the queue
  std::thread reader, writer;
};

// The script exists only in a testing service; every "script_ ?" check below falls back to
// production behaviour without it.
engine_service::engine_service(bool testing, std::function<void(int, int)> fail_thread_starts)
    : script_(testing ? std::make_unique<script>(std::move(fail_thread_starts)) : nullptr) {
  // Non-blocking: wake() adds to the counter and run() reads it back, so several wakes before a
  // poll need only one read.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  signal_wake_fd = wake_fd_;
  load_state();
}

engine_service::~engine_service() {
  // run() has done this unless it ended early; protection may have been on since the constructor.
  stop_work();
  signal_wake_fd = -1;
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Shared by run() and the destructor; calling it a second time finds the threads already moved out
// and does nothing more.
void engine_service::stop_work() {
  std::thread scheduler, scan, update;
  std::unique_ptr<watcher> w;
  {
    // Taken out under the lock their starters hold: none is started, or replaced, once stopping_ is set.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The cancel flags let a running scan or update end, so the joins below return.
    cancel_scan_ = true;
    cancel_update_ = true;
    scheduler = std::move(scheduler_thread_);
    scan = std::move(scan_thread_);
    update = std::move(update_thread_);
    w = std::move(watcher_);
  }
  // The scheduler sleeps on scheduler_cv_; without this it would only see stopping_ at its next
  // timeout.
  scheduler_cv_.notify_all();
  if (scheduler.joinable()) scheduler.join();
  if (scan.joinable()) scan.join();
  if (update.joinable()) update.join();
  w.reset();  // returns after its thread's last callback
}

// Does nothing but an atomic store and a write() to the eventfd, as a signal handler may.
void engine_service::request_shutdown_from_signal() {
  signal_stop = true;
  const int fd = signal_wake_fd;
  if (fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(fd, &one, sizeof one);
  }
}

void engine_service::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(wake_fd_, &one, sizeof one);
}

// The test command time_offset shifts this clock, and the schedule is computed from it.
std::int64_t engine_service::now() const { return static_cast<std::int64_t>(std::time(nullptr)) + time_offset_; }

// The log folder comes from gravik.ini before anything else is logged; built-in defaults are set
// before the stored files are loaded over them.
void engine_service::load_state() {
  data_folder_windows_ = locations::data_folder;
  data_folder_ = locations::host(data_folder_windows_);
  fs::create_directories(data_folder_);
  data_folder_ = fs::canonical(data_folder_);  // scans compare it with the paths they walk
  ::chmod(data_folder_.c_str(), 0700);
  definitions_file_ = data_folder_ / "Definitions" / "gravik.def";

  log_folder_windows_ = ini_value(data_folder_ / "gravik.ini", "LogFolder");
  if (log_folder_windows_.empty()) log_folder_windows_ = locations::default_log_folder;
  log_ = std::make_unique<service_log>(locations::host(log_folder_windows_));

  settings_.detect_spyware = true;
  settings_.detect_viruses = true;
  settings_.use_exclusions = true;
  settings_.ap_max_scan_arc_size = 300;
  settings_.upd_s.update_url = ini_value(data_folder_ / "gravik.ini", "UpdateUrl");
  update_sources_ = ini_value(data_folder_ / "gravik.ini", "UpdateSources");
  // Trailing separators are trimmed: "C:\Src\\" becomes "C:\Src".
  while (!update_sources_.empty() && (update_sources_.back() == L'\\' || update_sources_.back() == L'/'))
    update_sources_.pop_back();
  store::load(data_folder_ / "settings.dat", settings_);
  store::load(data_folder_ / "schedule.dat", schedule_);
  // The due time is computed from the loaded schedule, so a restarted service keeps its next run.
  schedule_due_ = next_run(schedule_, now());
  store::load(data_folder_ / "exclusions.dat", exclusions_);
  bool ap = false;
  store::load(data_folder_ / "protection.dat", ap);
  // Set after settings.dat is loaded, so a stored copy never replaces the engine's version.
  settings_.engine_version = L"1.0.0";

  std::string why;
  if (const auto text = store::read_file(definitions_file_, 16 << 20)) {
    definitions_ = parse_definitions(*text, &why);
    if (!definitions_) log_->write(service_log::scan, "Definitions file is damaged: " + why);
  }
  if (definitions_) {
    settings_.engine_def_version = definitions_->version;
    settings_.engine_def_date = definitions_->date;
    // Raw state 1 with usable definitions and 0 without; a damaged file counts as none.
    raw_state_ = 1;
  } else {
    settings_.engine_def_version.clear();
    settings_.engine_def_date = 0;
    raw_state_ = 0;  // no definitions: clients answer with an update
  }
  // With no definitions the detector holds only its built-in signatures.
  detector_ = std::make_shared<detector>(definitions_ ? &*definitions_ : nullptr);
  quarantine_ = std::make_unique<quarantine>(data_folder_ / "Quarantine");
  log_->write(service_log::scan, "Scanning service started, pid " + std::to_string(::getpid()));
  // Protection comes last, once the detector and quarantine it scans with exist.
  if (ap) set_protection(true);
}

void engine_service::save_settings() { store::save(data_folder_ / "settings.dat", settings_); }

// ---- the main loop ----------------------------------------------------------------------------------------

int engine_service::run(int ready_fd) {
  // Returns 2 when the socket cannot be set up and 0 after an orderly stop.
  const std::string path = locations::socket_path().string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path plus its terminating NUL must fit in sun_path.
  if (path.size() >= sizeof addr.sun_path) return 2;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return 2;
  ::unlink(path.c_str());  // a socket left by a service that died; this one holds the service lock
  // The narrow umask applies while bind() creates the socket file, before the chmod narrows it
  // explicitly.
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(listen_fd_, 64) != 0) return 2;

  // The scheduler is running before readiness is reported; a failure above returns before any
  // thread starts.
  scheduler_thread_ = std::thread([this] { run_scheduler(); });
  if (ready_fd >= 0) {
    // One byte tells the process that started the service that the socket is listening.
    [[maybe_unused]] const ssize_t w = ::write(ready_fd, "R", 1);
    ::close(ready_fd);
  }

  const int linger = linger_ms();
  std::uint64_t turned_away = 0;
  // The client that started the service connects right after it is ready: give it time.
  auto idle_since = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, 10000 - linger));
  bool idle = true;
  while (!stop_requested_ && !signal_stop) {
    int timeout = -1;
    if (idle) {
      // Only while no client is connected does the poll get a deadline; once it has passed the
      // loop ends and the service stops.
      timeout = platform::deadline::ms_left(idle_since + std::chrono::milliseconds(linger));
      if (timeout <= 0) break;
    }
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // On EINTR the revents fields are still zero, so the loop simply goes round again.
    if (::poll(p, 2, timeout) < 0 && errno != EINTR) break;
    if (p[1].revents & POLLIN) {
      std::uint64_t v;
      // Reading resets the eventfd counter so the next poll blocks again.
      [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &v, sizeof v);
    }
    if (p[0].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::size_t count;
        {
          std::lock_guard lock(clients_mutex_);
          // Clients that have ended but are not yet joined still count, since their threads still
          // exist.
          count = clients_.size() + finished_.size();
        }
        if (!locations::peer_is_trusted(fd)) {
          ::close(fd);
        } else if (count >= max_clients) {
          // Logged now and then only: a flood of connections must not flood the log.
          if (turned_away++ % 100 == 0)
            log_->write(service_log::scan, "Client turned away: " + std::to_string(count) + " clients already (" +
                                               std::to_string(turned_away) + " so far)");
          ::close(fd);
        } else if (std::string why; !accept_client(fd, &why)) {
          // Shares its counter with the full-house case, so the 1st, 101st, 201st refusal and so
          // on are logged.
          if (turned_away++ % 100 == 0)
            log_->write(service_log::scan,
                        "Client turned away: " + why + " (" + std::to_string(turned_away) + " so far)");
        }
      }
    }
    // Ended clients are reaped here; the fd is closed only after both threads are joined, so its
    // number cannot be reused while they still use it.
    std::vector<std::shared_ptr<client>> done;
    bool none_left;
    {
      std::lock_guard lock(clients_mutex_);
      done.swap(finished_);
      none_left = clients_.empty();
    }
    for (auto& c : done) {
      c->reader.join();
      c->writer.join();
      ::close(c->fd);
    }
    // idle_since moves only when the last client leaves, not on every pass while idle.
    if (none_left && !idle) idle_since = std::chrono::steady_clock::now();
    idle = none_left;
  }

  // Going down: no more clients, no more work, then tell those still here.
  ::close(listen_fd_);
  ::unlink(path.c_str());
  // Workers are stopped first so that no new events come in while the clients are drained.
  stop_work();
  // Only a stop_watch_service request announces the stop; "shutdown" and signals end quietly.
  if (announce_stop_) {
    log_->write(service_log::watch, "Watch service stopped on request");
    broadcast(protocol::cb_stop_watch_service, {});
  }
  std::vector<std::shared_ptr<client>> all;
  {
    std::lock_guard lock(clients_mutex_);
    all = clients_;
    all.insert(all.end(), finished_.begin(), finished_.end());
    finished_.clear();
    clients_.clear();
  }
  // Draining lets each writer send what is queued and exit, and enqueue() now refuses anything
  // new.
  for (auto& c : all) {
    std::lock_guard lock(c->m);
    c->draining = true;
    c->cv.notify_all();
  }
  for (auto& c : all) {
    // A client that does not take its last reports within a while is cut off.
    {
      std::unique_lock lock(c->m);
      // Empty is not enough: the last frames may still be on their way out, and cutting the socket now would
      // lose them (a client would miss the callback that tells it the watch service stopped).
      c->cv.wait_for(lock, 5s, [&] { return (c->queue.empty() && !c->writing) || c->closing; });
      // Set whatever the wait ended on, so a writer still blocked gives up.
      c->closing = true;
      c->cv.notify_all();
    }
    ::shutdown(c->fd, SHUT_RDWR);
    // The shutdown above ends the reader's blocking read, so this join returns.
    c->reader.join();
    c->writer.join();
    ::close(c->fd);
  }
  log_->write(service_log::scan, "Scanning service stopped");
  return 0;
}

// The client is listed before its threads start; on failure it is unlisted, its writer stopped and
// the fd closed here, so the caller must not close it again.
bool engine_service::accept_client(int fd, std::string* why) {
  std::shared_ptr<client> c;
  try {
    c = std::make_shared<client>(fd);
    {
      std::lock_guard lock(clients_mutex_);
      clients_.push_back(c);
    }
    // The writer starts first: if the reader cannot start, only the writer has to be stopped and
    // joined below.
    c->writer = std::thread([this, c] { client_writer(c); });
    c->reader = std::thread([this, c] { client_reader(c); });
    return true;
  } catch (const std::exception& e) {
    *why = std::string("its threads cannot start: ") + e.what();
  }
  if (c) {
    {
      std::lock_guard lock(clients_mutex_);
      std::erase(clients_, c);
    }
    if (c->writer.joinable()) {
      {
        std::lock_guard lock(c->m);
        c->closing = true;
        c->cv.notify_all();
      }
      c->writer.join();
    }
  }
  ::close(fd);
  return false;
}

void engine_service::client_reader(const std::shared_ptr<client>& c) {
  // Read from the environment once per process, by the first reader.
  static const int limit = frame_limit_ms();
  wire::frame f;
  wire::frame_reader frames(c->fd, limit);
  // A client that has said nothing yet gets the frame limit to begin; then it may stay quiet for as long as
  // it stays connected (the library's connections wait for callbacks).
  bool spoken = false;
  // Only the first frame has to arrive within the limit; after that a wait of -1 lets the
  // connection stay silent.
  while (frames.next(f, spoken ? -1 : limit)) {
    spoken = true;
    handle(c, f);
    // The frame is reset so no field of the previous request carries over into the next.
    f = {};
  }
  {
    std::lock_guard lock(c->m);
    // Tells the writer to drop its queue and end.
    c->closing = true;
    c->cv.notify_all();
  }
  {
    std::lock_guard lock(clients_mutex_);
    std::erase(clients_, c);
    // run() joins finished clients; wake() makes it do so now rather than at the next connection.
    finished_.push_back(c);
  }
  wake();
}

void engine_service::client_writer(const std::shared_ptr<client>& c) {
  constexpr std::size_t batch_bytes = 256 * 1024;
  std::unique_lock lock(c->m);
  std::string batch;
  for (;;) {
    c->cv.wait(lock, [&] { return c->closing || c->draining || !c->queue.empty(); });
    // Ends on closing, or on draining once the queue is empty.
    if (c->closing || c->queue.empty()) break;
    // A delayed frame waits alone; the others go out together, in order.
    outgoing o = std::move(c->queue.front());
    c->queue.pop_front();
    if (o.delay_ms > 0) {
      // A closing that arrives during the delay ends the writer without sending the frame.
      if (c->cv.wait_for(lock, std::chrono::milliseconds(o.delay_ms), [&] { return c->closing; })) break;
    }
    batch.clear();
    wire::append_frame(batch, o.frame);
    // Undelayed frames follow the first in one write, up to about 256 KiB; a delayed frame ends
    // the batch so it waits on its own.
    while (!c->queue.empty() && c->queue.front().delay_ms == 0 && batch.size() < batch_bytes) {
      wire::append_frame(batch, c->queue.front().frame);
      c->queue.pop_front();
    }
    // writing stays true during the send so run()'s drain does not cut frames already off the
    // queue.
    c->writing = true;
    c->cv.notify_all();
    // Unlocked during the send so enqueue() and run() are not held up by a slow socket.
    lock.unlock();
    const bool ok = wire::write_bytes(c->fd, batch);
    lock.lock();
    c->writing = false;
    c->cv.notify_all();
    if (!ok) {
      c->closing = true;
      c->cv.notify_all();
      break;
    }
  }
  // Wakes enqueuers blocked on a full queue; they then see closing or find room.
  c->queue.clear();
  c->cv.notify_all();
  lock.unlock();
  ::shutdown(c->fd, SHUT_RDWR);
}

// False when the client is closing, draining, or has been cut off for stalling; the frame is then
// dropped.
bool engine_service::enqueue(client& c, wire::frame f, int delay_ms) {
  std::unique_lock lock(c.m);
  // Waits up to 30 s for room; the wait ends at once if the client is closing.
  if (!c.cv.wait_for(lock, stalled_client_timeout, [&] { return c.closing || c.queue.size() < queue_capacity; })) {
    // A client that takes nothing for this long holds up every other one: cut it off.
    c.closing = true;
    c.cv.notify_all();
    ::shutdown(c.fd, SHUT_RDWR);
    return false;
  }
  if (c.closing || c.draining) return false;
  c.queue.push_back({std::move(f), delay_ms});
  c.cv.notify_all();
  return true;
}

void engine_service::reply(client& c, std::uint32_t id, std::int32_t result, std::string extra) {
  wire::writer w;
  w.put(result);
  // The payload is the int32 result followed by the raw extra bytes.
  std::string payload = w.take() + extra;
  enqueue(c, {protocol::reply, id, std::move(payload)}, 0);
}

void engine_service::send_event(client& c, std::uint16_t slot, std::string payload) {
  if (script_ && script_->withhold(slot)) return;
  // The event frame type is event_base plus the slot, with id 0; in a testing service the script
  // may drop or delay each slot.
  enqueue(c, {static_cast<std::uint16_t>(protocol::event_base + slot), 0, std::move(payload)},
          script_ ? script_->delay_ms(slot) : 0);
}

// Only greeted clients get broadcasts, and clients_mutex_ is held while every queue is filled.
void engine_service::broadcast(std::uint16_t slot, std::string payload) {
  if (script_ && script_->withhold(slot)) return;
  const int delay = script_ ? script_->delay_ms(slot) : 0;
  const wire::frame f{static_cast<std::uint16_t>(protocol::event_base + slot), 0, std::move(payload)};
  std::lock_guard lock(clients_mutex_);
  for (const auto& c : clients_)
    if (c->engine) enqueue(*c, f, delay);
}

// Callers hold mutex_; an unknown slot yields an empty payload.
std::string engine_service::event_payload(std::uint16_t slot) {
  switch (slot) {
    case protocol::cb_state:
      return wire::encode(raw_state_);
    case protocol::cb_settings:
      return wire::encode(settings_);
    case protocol::cb_exclusions:
      return wire::encode(exclusions_);
    case protocol::cb_schedule:
      return wire::encode(schedule_);
    case protocol::cb_ap_state:
      return wire::encode(ap_on_);
    default:
      return {};
  }
}

void engine_service::set_raw_state(std::int32_t state) {
  raw_state_ = state;
  broadcast(protocol::cb_state, wire::encode(state));
}

// ---- requests -----------------------------------------------------------------------------------------------

namespace {

// The request name, followed by a description of the decoded arguments; a payload that fails to
// decode leaves only the name.
std::string journal_line(std::uint16_t type, const std::string& payload) {
  std::string line = protocol::request_name(type);
  auto add = [&](auto value) {
    if (wire::decode(payload, value)) line += " " + wire::describe(value);
  };
  switch (type) {
    case protocol::set_engine_settings:
      add(settings{});
      break;
    case protocol::set_exclusions:
      add(exclusions{});
      break;
    case protocol::set_schedule_settings:
      add(schedule{});
      break;
    case protocol::start_scanning:
      add(scan_options{});
      break;
    case protocol::restore_quarantine_items:
    case protocol::delete_quarantine_items:
    case protocol::restore_and_exclude_quarantine_items: {
      std::vector<quarantine_item> items;
      if (wire::decode(payload, items)) {
        line += " count=" + std::to_string(items.size());
        for (const auto& q : items) line += " id=" + wire::describer::quote(q.id);
      }
      break;
    }
    case protocol::set_default_exts: {
      std::vector<std::wstring> list;
      if (wire::decode(payload, list)) {
        line += " count=" + std::to_string(list.size());
        for (const auto& e : list) line += " " + wire::describer::quote(e);
      }
      break;
    }
    case protocol::scan_object: {
      wire::reader r(payload);
      const auto name = r.take<std::wstring>();
      const auto bytes = r.take<std::string>();
      // Records the object's name and size, not its bytes.
      if (!r.failed()) line += " object=" + wire::describer::quote(name) + " size=" + std::to_string(bytes.size());
      break;
    }
    case protocol::delete_log_file: {
      std::wstring name;
      if (wire::decode(payload, name)) line += " log_file=" + wire::describer::quote(name);
      break;
    }
    default:
      break;
  }
  return line;
}

}  // namespace

// Control commands and hello are taken from anyone; every other request needs a greeted client.
void engine_service::handle(const std::shared_ptr<client>& c, wire::frame& f) {
  if (f.type == protocol::control) {
    bool stop = false;
    const std::string answer = control(f.payload, stop);
    // The answer goes out as an encoded string after the result, which is what the tools'
    // control() reads back.
    reply(*c, f.id, GRV_OK, wire::encode(std::string_view(answer)));
    // The stop comes after the reply is queued, so the draining in run() still sends it.
    if (stop) request_stop(false);
    return;
  }
  if (f.type == protocol::hello) {
    wire::reader r(f.payload);
    // A version mismatch or a short payload is refused, and the client stays ungreeted.
    if (r.take<std::uint32_t>() != protocol::version || r.failed()) {
      reply(*c, f.id, GRV_BAD_PARAMETERS);
      return;
    }
    if (script_) {
      std::lock_guard lock(mutex_);
      journal_.push_back("GRV_connect");
    }
    greet(*c, f.id);
    return;
  }
  {
    std::lock_guard lock(clients_mutex_);
    if (!c->engine) {
      reply(*c, f.id, GRV_BAD_PARAMETERS);
      return;
    }
  }
  if (script_) {
    std::lock_guard lock(mutex_);
    journal_.push_back(journal_line(f.type, f.payload));
  }
  // A forced result skips the real work; get_engine_state still carries the raw state after it.
  if (const auto forced = script_ ? script_->forced_result(protocol::request_name(f.type)) : std::nullopt) {
    std::string extra;
    if (f.type == protocol::get_engine_state) {
      std::lock_guard lock(mutex_);
      extra = wire::encode(raw_state_);
    }
    reply(*c, f.id, *forced, std::move(extra));
    return;
  }
  if (f.type == protocol::get_quarantine_items) {
    // The list goes after the reply, and no change of the quarantine may come between the two.
    std::lock_guard lock(mutex_);
    wire::writer w;
    w.put(std::int32_t{q_added});
    w.put(quarantine_->items());
    reply(*c, f.id, GRV_OK);
    send_event(*c, protocol::cb_quarantine, w.take());
    return;
  }
  // Announced: run() tells every client that the watch service stopped.
  if (f.type == protocol::stop_watch_service) {
    reply(*c, f.id, GRV_OK);
    request_stop(true);
    return;
  }
  std::string extra;
  events after;
  std::int32_t result = GRV_OK;
  // An exception is logged and answered as GRV_FAILED instead of ending the reader thread.
  try {
    result = dispatch(*c, f.type, f.payload, extra, after);
  } catch (const std::exception& e) {
    log_->write(service_log::scan, std::string("Request failed: ") + e.what());
    result = GRV_FAILED;
  }
  reply(*c, f.id, result, std::move(extra));
  // Events follow the reply, so the client sees the answer first.
  for (auto& [slot, payload] : after) send_event(*c, slot, std::move(payload));
}

void engine_service::greet(client& c, std::uint32_t id) {
  // With both locks held no broadcast can reach the client until its first reports are queued, and
  // it only becomes eligible for broadcasts once they are.
  std::lock_guard state_lock(mutex_);
  std::lock_guard lock(clients_mutex_);
  reply(c, id, GRV_OK);
  for (const std::uint16_t slot : script_ ? script_->first_reports() : script::default_first_reports())
    send_event(c, slot, event_payload(slot));
  c.engine = true;
}

void engine_service::request_stop(bool announce) {
  if (announce) announce_stop_ = true;
  stop_requested_ = true;
  wake();
}

// The first word selects the command; ping and shutdown work everywhere, the rest only in a
// testing service.
std::string engine_service::control(const std::string& command, bool& stop) {
  std::istringstream in(command);
  std::string word;
  in >> word;
  if (word == "ping") return "ok";
  if (word == "shutdown") {
    stop = true;
    return "ok";
  }
  if (!script_) return "error: unknown command";
  if (word == "journal") {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& l : journal_) text += l + "\n";
    return text;
  }
  if (word == "journal_clear") {
    std::lock_guard lock(mutex_);
    journal_.clear();
    return "ok";
  }
  if (word == "time_offset") {
    long long s = 0;
    // The offset must read as a number within ±max_time_offset; otherwise the current offset
    // stays.
    if (!(in >> s) || s > max_time_offset || s < -max_time_offset) return "error: time_offset <seconds>";
    time_offset_ = s;
    // Wakes the scheduler so it looks at the schedule again with the new clock.
    scheduler_cv_.notify_all();
    return "ok";
  }
  if (word == "run_schedule") {
    check_schedule();
    return "ok";
  }
  if (word == "watch_hold") {
    int held = 0;
    if (!(in >> held) || (held != 0 && held != 1)) return "error: watch_hold <0|1>";
    std::lock_guard lock(mutex_);
    if (!watcher_) return "error: real-time protection is off";
    watcher_->hold(held != 0);
    return "ok";
  }
  if (word == "emit_state") {
    int s = 0;
    if (!(in >> s)) return "error: emit_state <raw state>";
    broadcast(protocol::cb_state, wire::encode(std::int32_t{s}));
    return "ok";
  }
  // Any other word is handed to the script, which answers its own errors.
  const std::string answer = script_->apply(command);
  scheduler_cv_.notify_all();  // a scan pausing between objects looks at its pause again
  return answer;
}

// Returns the result code, fills extra with reply data, and fills after with events to send once
// the reply is queued.
std::int32_t engine_service::dispatch(client& c, std::uint16_t type, const std::string& payload, std::string& extra,
                                      events& after) {
  switch (type) {
    case protocol::get_engine_state: {
      std::lock_guard lock(mutex_);
      extra = wire::encode(raw_state_);
      return GRV_OK;
    }
    case protocol::activate_protection:
      return set_protection(true);
    case protocol::deactivate_protection:
      return set_protection(false);
    case protocol::set_engine_settings: {
      settings s;
      if (!wire::decode(payload, s)) return GRV_BAD_PARAMETERS;
      std::lock_guard lock(mutex_);
      // The versions and the definitions' date are the engine's own.
      s.engine_version = settings_.engine_version;
      s.engine_def_version = settings_.engine_def_version;
      s.engine_def_date = settings_.engine_def_date;
      settings_ = std::move(s);
      save_settings();
      broadcast(protocol::cb_settings, wire::encode(settings_));
      return GRV_OK;
    }
    case protocol::set_default_exts: {
      std::vector<std::wstring> list;
      if (!wire::decode(payload, list)) return GRV_BAD_PARAMETERS;
      std::lock_guard lock(mutex_);
      settings_.extensions = std::move(list);
      save_settings();
      broadcast(protocol::cb_settings, wire::encode(settings_));
      return GRV_OK;
    }
    case protocol::set_exclusions: {
      exclusions e;
      if (!wire::decode(payload, e)) return GRV_BAD_PARAMETERS;
      for (auto& f : e.files)
        if (f.key.empty()) f.key = f.path;
      std::lock_guard lock(mutex_);
      exclusions_ = std::move(e);
      store::save(data_folder_ / "exclusions.dat", exclusions_);
      broadcast(protocol::cb_exclusions, wire::encode(exclusions_));
      return GRV_OK;
    }
    case protocol::restore_quarantine_items:
    case protocol::delete_quarantine_items:
    case protocol::restore_and_exclude_quarantine_items: {
      std::vector<quarantine_item> items;
      if (!wire::decode(payload, items)) return GRV_BAD_PARAMETERS;
      quarantine_items(c, type, items);
      return GRV_OK;
    }
    case protocol::start_scanning: {
      scan_options o;
      if (!wire::decode(payload, o)) return GRV_BAD_PARAMETERS;
      std::lock_guard lock(mutex_);
      return start_scan(o, L"a client");
    }
    case protocol::stop_scanning: {
      std::lock_guard lock(mutex_);
      // Only the first stop of a running scan changes anything; later ones just answer GRV_OK.
      if (scanning_ && !cancel_scan_) {
        cancel_scan_ = true;
        set_raw_state(4);
        scheduler_cv_.notify_all();  // a scan pausing between objects waits on it
      }
      return GRV_OK;
    }
    case protocol::scan_object:
      return scan_object(payload, after);
    case protocol::start_updating: {
      std::lock_guard lock(mutex_);
      // Refused while an update runs or the service is stopping.
      if (updating_ || stopping_) return GRV_FAILED;
      // A thread that cleared updating_ no longer needs the lock we hold: joining it cannot wait on us.
      if (update_thread_.joinable()) update_thread_.join();
      cancel_update_ = false;
      try {
        update_thread_ = std::thread([this] { run_update(); });
      } catch (const std::system_error& e) {
        log_->write(service_log::watch, std::string("Definitions update cannot start: ") + e.what());
        return GRV_FAILED;
      }
      updating_ = true;  // before the update can look: it takes the lock first
      return GRV_OK;
    }
    case protocol::cancel_updating:
      // Answers GRV_OK even with no update running; an update already started sees the flag.
      cancel_update_ = true;
      return GRV_OK;
    case protocol::set_schedule_settings: {
      schedule s;
      if (!wire::decode(payload, s)) return GRV_BAD_PARAMETERS;
      {
        std::lock_guard lock(mutex_);
        // The record's time gives the time of day; its date is no order to scan then (the product's default
        // schedule holds today's 19:00 whatever the hour or weekday). The record stays as the client sent it.
        schedule_due_ = next_run(s, now());
        schedule_ = std::move(s);
        store::save(data_folder_ / "schedule.dat", schedule_);
        broadcast(protocol::cb_schedule, wire::encode(schedule_));
      }
      scheduler_cv_.notify_all();
      return GRV_OK;
    }
    case protocol::delete_log_file: {
      std::wstring name;
      if (!wire::decode(payload, name)) return GRV_BAD_PARAMETERS;
      return delete_log_file(name);
    }
    default:
      // Unknown request types are refused rather than ignored.
      return GRV_BAD_PARAMETERS;
  }
}

}  // namespace gravik
