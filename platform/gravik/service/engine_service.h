// The engine's scanning and watch service: one process per machine, serving every Gravik.dll client of the
// machine through the socket in the machine's run folder.
//
// It keeps the engine's state (settings, schedule, exclusions, protection state, quarantine, definitions)
// under the engine's data folder and reports every change to every connected client. Scans, updates,
// real-time protection and the schedule run on threads of their own. A starting service listens before
// anything slow is done: real-time protection left on places its watches in the background and reports
// itself on once they are in place. The service ends on a stop request (GRV_stop_watch_service: every
// client gets callback 14 first), on a "shutdown" control request, on SIGTERM, or when its last client has
// been gone for the linger time (GRAVIK_LINGER_MS, default 3000 ms).
//
// Test scripting (script.h), the call journal, the clock offset and the hold on real-time protection's reading
// ("watch_hold 1", to let the kernel's event queue overflow) exist only in a service made for tests
// (engine_service(true), the GravikService.exe that install_for_tests lays down): the production service
// answers every control command but "ping" and "shutdown" with an error, so that no client can change what
// the engine tells the others.
//
// Clients cost two threads each: at most 64 are served at once (more are turned away at connection). A frame
// once begun must arrive whole within the frame limit (GRAVIK_FRAME_LIMIT_MS, at most and by default 30 s),
// and a new client must begin its first frame within it; the reader's buffer grows only with the bytes that
// arrive. A client that has spoken may then stay quiet for as long as it stays connected.
//
// Threads: run() runs on its caller's thread and accepts clients. Each client has a reader (takes its requests and
// runs them) and a writer (sends what is queued for it); run() joins both, once the client has gone or at its
// end. A client whose threads cannot start is turned away. The scheduler, a scan and an update run on threads
// of their own, real-time protection on its watcher's thread (watcher.h): run() stops and joins them, taking
// each out under `mutex_`, before it tells the clients that the service stops; the destructor does the same
// when run() never got that far (the constructor switches protection on when it was left on; run() may fail
// before it serves). From then on a request that would start a scan, an update or real-time protection is
// refused (GRV_FAILED) and changes nothing; one whose thread cannot start fails the same way.
//
// Locks: `mutex_` guards the engine state; `clients_mutex_` the client list and the order of broadcasts.
// Whoever needs both takes `mutex_` first.
#pragma once

#include <gravik.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../common/records.h"
#include "../common/wire.h"
#include "detector.h"
#include "quarantine.h"
#include "script.h"
#include "service_log.h"
#include "watcher.h"

namespace gravik {

class engine_service {
 public:
  // `fail_thread_starts` (a service made for tests only) arms failed thread starts: script.h's "fail_threads".
  explicit engine_service(bool testing = false, std::function<void(int count, int after)> fail_thread_starts = nullptr);
  ~engine_service();

  // Serves until the service ends; ready_fd (or -1) gets 'R' once the socket listens. The exit code.
  int run(int ready_fd);

  // One line of a test script (script.h), before run(); ignored unless the service is made for tests.
  void apply_script(const std::string& line) {
    if (script_) script_->apply(line);
  }

  // The largest clock offset a test may set (about 300 years): the service's clock never overflows.
  static constexpr std::int64_t max_time_offset = 10'000'000'000;

  // From a signal handler: asks the service to end.
  static void request_shutdown_from_signal();

 private:
  struct client;
  struct outgoing {
    wire::frame frame;
    int delay_ms = 0;
  };

  // Clients.
  // Serves a new client on threads of its own; false (and the descriptor closed) when they cannot start.
  bool accept_client(int fd, std::string* why);
  void client_reader(const std::shared_ptr<client>& c);
  void client_writer(const std::shared_ptr<client>& c);
  bool enqueue(client& c, wire::frame f, int delay_ms);
  void reply(client& c, std::uint32_t id, std::int32_t result, std::string extra = {});
  void send_event(client& c, std::uint16_t slot, std::string payload);
  void broadcast(std::uint16_t slot, std::string payload);
  void wake();

  // Requests.
  void handle(const std::shared_ptr<client>& c, wire::frame& f);
  using events = std::vector<std::pair<std::uint16_t, std::string>>;  // callback slot, payload
  // Runs one request; `extra` follows the result in the reply, `after` goes to the caller after the reply.
  std::int32_t dispatch(client& c, std::uint16_t type, const std::string& payload, std::string& extra, events& after);
  std::int32_t scan_object(const std::string& payload, events& after);
  std::int32_t delete_log_file(const std::wstring& name);
  // A control request's answer; `stop` is set when the service is to stop once the answer is on its way.
  std::string control(const std::string& command, bool& stop);
  // Stops the service (the main loop ends), telling every client when `announce`. Called only once the request's
  // reply is queued: the end drains what is queued, so its caller hears the reply before the connection goes.
  void request_stop(bool announce);
  void greet(client& c, std::uint32_t id);

  // Ends the scheduler, a scan, an update and real-time protection, and refuses them from then on. Not under
  // mutex_; a second call finds nothing left to end.
  void stop_work();

  // Engine state (callers hold mutex_ where it says so).
  void load_state();
  void save_settings();                           // under mutex_
  std::string event_payload(std::uint16_t slot);  // under mutex_: the current value reported by that slot
  void set_raw_state(std::int32_t state);         // under mutex_
  std::int64_t now() const;

  // Scans.
  std::int32_t start_scan(const scan_options& options, const wchar_t* origin);  // under mutex_
  void run_scan(scan_options options);
  // The roots of a scan (Windows name, host path): each on the drive it names, none twice, none inside
  // another one or inside the engine's own folder.
  std::vector<std::pair<std::wstring, std::filesystem::path>> scan_roots(const scan_options& options);
  // Scans one file (a name in the open folder `at`, or a path with AT_FDCWD; a link is not followed): the
  // signature found. `outcome` says whether the file was read, was no longer a file to scan (gone, or no
  // regular file now), or could not be read (then `why`).
  enum class examined { read, skipped, unreadable };
  const signature* examine(const detector& d, int at, const char* file, bool viruses, bool spyware,
                           std::int64_t max_bytes, examined* outcome, std::string* why = nullptr);
  // Quarantines an infected file unless detect_only; the action taken. Takes mutex_.
  std::int32_t act_on(const std::filesystem::path& file, const std::wstring& windows_path,
                      const std::wstring& infection_name, bool detect_only);
  void quarantine_items(client& c, std::uint16_t type, const std::vector<quarantine_item>& items);

  // Real-time protection.
  // Switches protection on or off (takes mutex_). On, the watches are placed in the background and
  // protection reports itself on once they are in place; the wish is stored at once.
  std::int32_t set_protection(bool on);
  void on_watches_placed(std::uint64_t generation);  // the watcher's thread
  void on_watched_file(const std::filesystem::path& file);

  // Updates.
  void run_update();

  // Schedule.
  void run_scheduler();
  void check_schedule();

  // Folders.
  std::filesystem::path data_folder_;
  std::wstring data_folder_windows_;
  std::filesystem::path definitions_file_;
  std::wstring update_sources_;  // the machine's folder serving http and https update addresses, or empty
  std::wstring log_folder_windows_;
  std::unique_ptr<service_log> log_;

  // Engine state, under mutex_.
  std::mutex mutex_;
  settings settings_;
  schedule schedule_;
  // When the next scheduled scan starts: the schedule's next run from the moment the service started or a client
  // set it (next_run.h). The record keeps the time the client sent; a run missed while the service was down is
  // not caught up.
  std::int64_t schedule_due_ = 0;
  exclusions exclusions_;
  bool ap_on_ = false;                  // the watches are in place
  std::uint64_t watch_generation_ = 0;  // of the watcher last made: one switched off meanwhile reports nothing
  std::int32_t raw_state_ = 1;
  std::optional<definitions> definitions_;
  std::shared_ptr<const detector> detector_;
  std::unique_ptr<quarantine> quarantine_;
  // Files put back by a restore, which real-time protection must not take again: the file itself only (its
  // device, inode, size and time), never a later file written at that path.
  struct file_identity {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, mtime_ns = 0;
    bool operator==(const file_identity&) const = default;
  };
  static std::optional<file_identity> identity_of(const std::filesystem::path& file);
  std::map<std::filesystem::path, file_identity> restored_;
  std::vector<std::string> journal_;          // kept only in a service made for tests

  std::thread scan_thread_;
  bool scanning_ = false;
  std::atomic<bool> cancel_scan_{false};
  std::thread update_thread_;
  bool updating_ = false;
  std::atomic<bool> cancel_update_{false};

  std::thread scheduler_thread_;
  std::condition_variable scheduler_cv_;
  bool stopping_ = false;
  std::atomic<std::int64_t> time_offset_{0};

  const std::unique_ptr<script> script_;  // null unless the service is made for tests

  // Clients.
  std::mutex clients_mutex_;
  std::vector<std::shared_ptr<client>> clients_;
  std::vector<std::shared_ptr<client>> finished_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> announce_stop_{false};

  // Under mutex_. Last: its thread calls back into everything above (the engine state, the log, the clients).
  std::unique_ptr<watcher> watcher_;
};

}  // namespace gravik
