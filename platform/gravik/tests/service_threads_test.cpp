// The service's threads at its ends: work asked for while the service stops, and threads that cannot start.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "../common/locations.h"
#include "../common/protocol.h"
#include "../common/wire.h"
#include "engine_harness.h"
#include <platform/testing/eventually.h>

namespace gravik::testing {
namespace {

using namespace std::chrono_literals;
using platform::testing::eventually;

constexpr auto bound = std::chrono::seconds(60);  // failure bound only

// A connection to the service that stays open, for control commands: a new connection per command (as
// platform::gravik::control makes) costs the service two thread starts, which would take failures armed for
// something else.
class control_line {
 public:
  control_line() : fd_(locations::connect_to_service()) {}
  ~control_line() {
    if (fd_ >= 0) ::close(fd_);
  }
  control_line(const control_line&) = delete;
  control_line& operator=(const control_line&) = delete;

  // Connected, and the service answers on it (its threads for this connection run).
  bool open() { return fd_ >= 0 && command("ping") == std::optional<std::string>("ok"); }
  // The service's answer; nullopt when it did not answer.
  std::optional<std::string> command(const std::string& text) {
    wire::frame answer;
    if (!wire::write_frame(fd_, {protocol::control, ++id_, text}) || !wire::read_frame(fd_, answer))
      return std::nullopt;
    wire::reader r(answer.payload);
    r.take<std::int32_t>();
    auto reply = r.take<std::string>();
    if (r.failed()) return std::nullopt;
    return reply;
  }
  pid_t service_pid() const {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : -1;
  }

 private:
  int fd_;
  std::uint32_t id_ = 0;
};

// A process's descriptors: number -> what it refers to.
std::map<int, std::string> descriptors_of(pid_t pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code gone;
    const auto target = std::filesystem::read_symlink(entry.path(), gone);
    if (!gone) out[std::stoi(entry.path().filename().string())] = target.string();
  }
  return out;
}

// Whether the peer has closed or shut down its end of the socket (waited for up to the bound).
bool dropped(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(bound).count())) != 1) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

class service_threads_test : public engine_test {
 protected:
  // The library starts the service detached from its client (service_start.cpp). This process adopts it when its
  // starter ends, and so learns how it ended: an exit code, or the signal that ended it (an abort).
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    engine_test::SetUp();
  }
  void TearDown() override {
    engine_test::TearDown();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // Waits for the adopted service to end: its wait status, or nullopt when it did not end within the bound (or
  // was not adopted).
  static std::optional<int> end_of(pid_t pid) {
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) return std::nullopt;
    pollfd p{process, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(bound).count()));
    ::close(process);
    int status = 0;
    if (ready != 1 || ::waitpid(pid, &status, 0) != pid) return std::nullopt;
    return status;
  }
  static std::string describe(std::optional<int> status) {
    if (!status) return "did not end";
    if (WIFEXITED(*status)) return "exit code " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return "ended by signal " + std::to_string(WTERMSIG(*status));
    return "status " + std::to_string(*status);
  }

  std::string watch_log() { return read_file(L"C:\\ProgramData\\Corvanel\\Logs\\WatchService.log"); }
};

// Work asked for while the service stops is refused. The stop is held open by a slow client: the service waits
// (up to 5 s) for it to take its last reports, and goes on reading its requests meanwhile; another client,
// told of the stop at once (callback 14), says when. Nothing may start then that nobody would end (an update
// thread left running aborts the service at its exit; a watcher would outlive what it reports to), nothing is
// stored or logged as started, and the service ends cleanly.
TEST_F(service_threads_test, WorkAskedForWhileTheServiceStopsIsRefused) {
  struct row {
    const char* entry;
    decltype(&::GRV_start_updating) library::*call;
  };
  for (const row& r : {row{"GRV_start_updating", &library::GRV_start_updating},
                       row{"GRV_activate_protection", &library::GRV_activate_protection}}) {
    SCOPED_TRACE(r.entry);
    session slow(*lib);
    ASSERT_TRUE(slow.ready());
    pid_t pid;
    {
      control_line line;
      ASSERT_TRUE(line.open());
      pid = line.service_pid();
      // Two reports the slow client's writer holds back: the first waits in the writer, the second in its queue.
      for (const char* command : {"delay 0 600000", "emit_state 1", "emit_state 1", "first_reports 1,2,13,3"})
        ASSERT_EQ(line.command(command), std::optional<std::string>("ok")) << command;
    }
    session told(*lib);  // connected after those reports; its own first ones leave out the delayed slot
    ASSERT_TRUE(told.rec.wait_for(3));
    lib->GRV_stop_watch_service(told.handle);  // its reply may be dropped once the service drains its clients
    ASSERT_TRUE(told.rec.wait_for(14));
    // The service has stopped its work and waits for the slow client, whose request comes now. No reply is sent
    // (the service sends nothing new while it drains): the call ends when the service lets the client go.
    EXPECT_NE(((*lib).*r.call)(slow.handle), GRV_OK);

    EXPECT_EQ(describe(end_of(pid)), "exit code 0");
    const std::string log = watch_log();
    const auto stop = log.rfind("Watch service stopped on request");
    ASSERT_NE(stop, std::string::npos) << log;
    EXPECT_EQ(log.find("Real-time protection starting", stop), std::string::npos) << log.substr(stop);
    EXPECT_EQ(log.find("Definitions update", stop), std::string::npos) << log.substr(stop);
    EXPECT_FALSE(exists(L"C:\\ProgramData\\Lorvensa\\Gravik\\protection.dat"));
  }
}

// A client whose threads cannot start (its writer, or its reader once its writer runs) is turned away: the service
// keeps none of its descriptors and goes on serving the others.
TEST_F(service_threads_test, AClientWhoseThreadsCannotStartIsTurnedAway) {
  session s(*lib);
  ASSERT_TRUE(s.ready());
  control_line line;
  ASSERT_TRUE(line.open());
  const pid_t pid = line.service_pid();
  const auto before = descriptors_of(pid);
  ASSERT_FALSE(before.empty());
  for (const char* arm : {"fail_threads 1", "fail_threads 1 1"}) {
    SCOPED_TRACE(arm);
    ASSERT_EQ(line.command(arm), std::optional<std::string>("ok"));
    const int turned_away = locations::connect_to_service();
    ASSERT_GE(turned_away, 0);
    EXPECT_TRUE(dropped(turned_away));
    ::close(turned_away);
    EXPECT_TRUE(eventually([&] { return descriptors_of(pid) == before; }));
    std::int32_t state = -5;
    EXPECT_EQ(lib->GRV_get_engine_state(s.handle, &state), GRV_OK);
    EXPECT_EQ(line.command("ping"), std::optional<std::string>("ok"));
  }
  EXPECT_NE(read_file(L"C:\\ProgramData\\Corvanel\\Logs\\ScanService.log")
                .find("Client turned away: its threads cannot start: "),
            std::string::npos);
  session next(*lib);
  EXPECT_TRUE(next.ready());
}

// A scan, an update or real-time protection whose thread cannot start fails its request and leaves nothing
// behind (no descriptor, no "busy" state): the next request starts it.
TEST_F(service_threads_test, WorkWhoseThreadCannotStartFailsAndTheNextRequestStartsIt) {
  write_file(L"C:\\Scan\\eicar.com", eicar());
  session s(*lib);
  ASSERT_TRUE(s.ready());
  control_line line;
  ASSERT_TRUE(line.open());
  const pid_t pid = line.service_pid();
  scan_request scan({L"C:\\Scan"});
  scan.record.detect_only = 1;
  auto count = [](const std::vector<event>& es, int slot, const std::function<bool(const event&)>& pred) {
    std::size_t n = 0;
    for (const auto& e : es) n += e.slot == slot && pred(e);
    return n;
  };
  auto scan_ended = [](const event& e) { return e.value == 6; };
  auto update_ended = [](const event& e) { return e.value == 0 || e.value == 3 || e.value >= 6; };
  auto protection_on = [](const event& e) { return e.value == 1; };
  struct row {
    const char* what;
    std::function<std::int32_t()> start;
    int slot;
    std::function<bool(const event&)> ended;
  };
  for (const row& r : {row{"scan", [&] { return lib->GRV_start_scanning(s.handle, &scan.record); }, 0, scan_ended},
                       row{"update", [&] { return lib->GRV_start_updating(s.handle); }, 10, update_ended},
                       row{"protection", [&] { return lib->GRV_activate_protection(s.handle); }, 3, protection_on}}) {
    SCOPED_TRACE(r.what);
    const auto before = descriptors_of(pid);
    const std::size_t seen = count(s.rec.events(), r.slot, r.ended);
    ASSERT_EQ(line.command("fail_threads 1"), std::optional<std::string>("ok"));
    EXPECT_EQ(r.start(), GRV_FAILED);
    EXPECT_EQ(descriptors_of(pid), before);
    EXPECT_EQ(r.start(), GRV_OK);
    EXPECT_TRUE(s.rec.wait([&](const std::vector<event>& es) { return count(es, r.slot, r.ended) > seen; }));
  }
}

// A scheduled scan whose thread cannot start is tried again at the schedule's next check; the service goes on.
TEST_F(service_threads_test, AScheduledScanThatCannotStartIsTriedAgain) {
  write_file(L"C:\\Scan\\eicar.com", eicar());
  session s(*lib);
  ASSERT_TRUE(s.ready());
  control_line line;
  ASSERT_TRUE(line.open());
  const schedule sch = scan_once_at(std::time(nullptr) + 3600);
  convert::schedule_view v(sch);  // points into sch
  ASSERT_EQ(lib->GRV_set_schedule_settings(s.handle, &v.record), GRV_OK);
  ASSERT_TRUE(s.rec.wait_for(13, [](const event& e) { return e.sched.enabled; }));
  ASSERT_EQ(line.command("fail_threads 1"), std::optional<std::string>("ok"));
  ASSERT_EQ(line.command("time_offset 7200"), std::optional<std::string>("ok"));  // due now
  EXPECT_TRUE(s.rec.wait_for(0, [](const event& e) { return e.value == 6; }));
  EXPECT_NE(read_file(L"C:\\ProgramData\\Corvanel\\Logs\\ScanService.log").find("Scan cannot start: "),
            std::string::npos);
}

}  // namespace
}  // namespace gravik::testing
