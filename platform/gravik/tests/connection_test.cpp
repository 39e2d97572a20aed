// Connecting to the engine, the first reports, settings and schedule shared by every client, and the
// promises of GRV_close.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <platform/testing/joined_thread.h>
#include <platform/testing/scoped_env.h>
#include <platform/testing/thread_failures.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "../common/locations.h"
#include "../common/protocol.h"
#include "../common/wire.h"
#include "engine_harness.h"

namespace gravik::testing {
namespace {

// A call held in its write: the thread that arms it stops at its next send (below), on whatever descriptor,
// until it is released, and then sends as always.
class held_send {
 public:
  // The descriptor the held send is for; -1 when none came within the bound.
  int wait_held() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, recorder::timeout, [&] { return fd_ >= 0; });
    return fd_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  void hold(int fd) {
    std::unique_lock lock(mutex_);
    fd_ = fd;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int fd_ = -1;
  bool released_ = false;
};

thread_local held_send* hold_next_send = nullptr;

}  // namespace
}  // namespace gravik::testing

// This test program's own send(), in front of the C library's: Gravik.dll, loaded into it, writes its requests
// through it. It only ever holds a thread that armed it.
extern "C" ssize_t send(int fd, const void* bytes, size_t size, int flags) {
  using send_function = ssize_t (*)(int, const void*, size_t, int);
  static const auto next = reinterpret_cast<send_function>(::dlsym(RTLD_NEXT, "send"));
  if (auto* h = std::exchange(gravik::testing::hold_next_send, nullptr)) h->hold(fd);
  return next(fd, bytes, size, flags);
}

namespace gravik::testing {
namespace {

using namespace std::chrono_literals;

class connection_test : public engine_test {};

// The descriptors this process has open.
std::set<int> open_descriptors() {
  std::set<int> listed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    listed.insert(std::stoi(entry.path().filename().string()));
  std::set<int> open;  // without the listing's own, closed by now
  for (const int fd : listed)
    if (::fcntl(fd, F_GETFD) >= 0) open.insert(fd);
  return open;
}

TEST_F(connection_test, FirstReportsComeInOrderAfterConnect) {
  session s(*lib);
  ASSERT_NE(s.handle, 0u);
  ASSERT_TRUE(s.ready());
  const auto es = s.rec.events();
  ASSERT_GE(es.size(), 5u);
  EXPECT_EQ(es[0].slot, 0);
  EXPECT_EQ(es[0].value, 1);  // idle: the installed definitions are there
  EXPECT_EQ(es[1].slot, 1);
  EXPECT_EQ(es[1].engine_settings.engine_def_version, L"2024.06.01.1");
  EXPECT_EQ(es[1].engine_settings.engine_def_date, 1717200000);
  EXPECT_TRUE(es[1].engine_settings.detect_viruses);
  EXPECT_EQ(es[2].slot, 2);
  EXPECT_EQ(es[3].slot, 13);
  EXPECT_EQ(es[4].slot, 3);
  EXPECT_EQ(es[4].value, 0);
  std::int32_t state = -5;
  EXPECT_EQ(lib->GRV_get_engine_state(s.handle, &state), GRV_OK);
  EXPECT_EQ(state, 1);
  EXPECT_TRUE(platform::gravik::service_running());
}

TEST_F(connection_test, WithoutDefinitionsTheEngineAsksForAnUpdate) {
  std::filesystem::remove(host(L"C:\\ProgramData\\Lorvensa\\Gravik\\Definitions\\gravik.def"));
  session s(*lib);
  ASSERT_TRUE(s.ready());
  EXPECT_EQ(s.rec.of(0).front().value, 0);
  EXPECT_EQ(s.last_settings().engine_def_version, L"");
}

TEST_F(connection_test, BadHandlesAndRecordsAreRefused) {
  std::int32_t state = 0;
  EXPECT_EQ(lib->GRV_get_engine_state(12345, &state), GRV_BAD_PARAMETERS);
  EXPECT_EQ(lib->GRV_close(12345), GRV_BAD_PARAMETERS);
  EXPECT_EQ(lib->GRV_connect(nullptr, nullptr), 0u);
  session s(*lib);
  ASSERT_TRUE(s.ready());
  EXPECT_EQ(lib->GRV_get_engine_state(s.handle, nullptr), GRV_BAD_PARAMETERS);
  EXPECT_EQ(lib->GRV_set_engine_settings(s.handle, nullptr), GRV_BAD_PARAMETERS);
  EXPECT_EQ(lib->GRV_restore_quarantine_items(s.handle, 2, nullptr), GRV_BAD_PARAMETERS);
}

TEST_F(connection_test, SettingsChangedByOneClientReachEveryClientAndOutliveTheService) {
  session a(*lib), b(*lib);
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  settings s = a.last_settings();
  s.detect_spyware = false;
  s.use_extensions = true;
  s.extensions = {L"exe", L"com"};
  s.ap_max_scan_file_size = 2048;
  s.ap_max_scan_arc_size = 300;
  s.ap_heu_level = 2;
  s.engine_def_version = L"not mine to set";
  s.upd_s.update_url = L"file:///C:/Updates/";
  s.upd_s.proxy_port = 3128;
  s.upd_s.proxy_password = L"pässword";
  convert::settings_view v(s);
  ASSERT_EQ(lib->GRV_set_engine_settings(a.handle, &v.record), GRV_OK);
  for (session* x : {&a, &b}) {
    ASSERT_TRUE(x->rec.wait_for(1, [](const event& e) { return !e.engine_settings.detect_spyware; }));
    const settings got = x->last_settings();
    EXPECT_EQ(got.extensions, (std::vector<std::wstring>{L"exe", L"com"}));
    EXPECT_EQ(got.ap_max_scan_file_size, 2048);
    EXPECT_EQ(got.ap_heu_level, 2);
    EXPECT_EQ(got.upd_s.proxy_port, 3128);
    EXPECT_EQ(got.upd_s.proxy_password, L"pässword");
    EXPECT_EQ(got.engine_def_version, L"2024.06.01.1");  // the engine's own
  }
  a.close();
  b.close();
  ASSERT_TRUE(platform::gravik::stop_service());

  session c(*lib);
  ASSERT_TRUE(c.ready());
  EXPECT_FALSE(c.last_settings().detect_spyware);
  EXPECT_EQ(c.last_settings().upd_s.update_url, L"file:///C:/Updates/");
}

TEST_F(connection_test, ScheduleAndExclusionsReachEveryClient) {
  session a(*lib), b(*lib);
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  schedule sch;
  sch.mode = 1;
  sch.time = 1900000000;
  sch.weekdays = 0x24;
  sch.enabled = true;
  sch.scan.paths = {L"C:\\Users"};
  sch.scan.detect_viruses = true;
  convert::schedule_view sv(sch);
  ASSERT_EQ(lib->GRV_set_schedule_settings(a.handle, &sv.record), GRV_OK);
  exclusions ex;
  ex.folders = {L"C:\\Temp"};
  ex.files = {{L"k1", L"C:\\a.txt"}, {L"", L"C:\\b.txt"}};
  convert::exclusions_view ev(ex);
  ASSERT_EQ(lib->GRV_set_exclusions(a.handle, &ev.record), GRV_OK);
  for (session* x : {&a, &b}) {
    ASSERT_TRUE(x->rec.wait_for(13, [](const event& e) { return e.sched.enabled; }));
    const schedule got = x->rec.of(13).back().sched;
    EXPECT_EQ(got.mode, 1);
    EXPECT_EQ(got.time, 1900000000);
    EXPECT_EQ(got.weekdays, 0x24u);
    EXPECT_EQ(got.scan.paths, std::vector<std::wstring>{L"C:\\Users"});
    ASSERT_TRUE(x->rec.wait_for(2, [](const event& e) { return !e.excl.folders.empty(); }));
    const exclusions e = x->rec.of(2).back().excl;
    EXPECT_EQ(e.folders, std::vector<std::wstring>{L"C:\\Temp"});
    ASSERT_EQ(e.files.size(), 2u);
    EXPECT_EQ(e.files[0].key, L"k1");
    EXPECT_EQ(e.files[1].key, L"C:\\b.txt");  // an entry without a key is keyed by its path
  }
}

TEST_F(connection_test, CloseReturnsOnlyAfterTheRunningCallbackAndNoneFollows) {
  session s(*lib);
  ASSERT_TRUE(s.ready());
  std::atomic<bool> entered{false}, left{false};
  s.rec.hook = [&](const event& e) {
    if (e.slot == 1 && !entered.exchange(true)) {
      std::this_thread::sleep_for(300ms);
      left = true;
    }
  };
  control("delay 4 50");  // a queue of reports still to come when close is called
  const settings current = s.last_settings();
  convert::settings_view v(current);
  ASSERT_EQ(lib->GRV_set_engine_settings(s.handle, &v.record), GRV_OK);
  for (int i = 0; i < 20; ++i) lib->GRV_scan_object(s.handle, L"object", "x", 1);
  ASSERT_TRUE(s.rec.wait([&](const auto&) { return entered.load(); }));
  s.close();
  EXPECT_TRUE(left.load());
  EXPECT_EQ(s.rec.running.load(), 0);
  const std::size_t at_close = s.rec.count();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(s.rec.count(), at_close);
}

// A call that got past GRV_close's check may still be writing (here held in its write) when the close comes: the
// close does not wait for it, and the call fails; but the descriptor stays its connection's until the call has
// returned, so its frame can never reach another descriptor given the same number meanwhile.
TEST_F(connection_test, CloseNeverClosesTheDescriptorUnderACallStillWriting) {
  session s(*lib);
  ASSERT_TRUE(s.ready());
  held_send held;
  std::atomic<std::int32_t> result{1};
  platform::testing::joined_thread caller(
      [&] {
        hold_next_send = &held;
        std::int32_t state = 0;
        result = lib->GRV_get_engine_state(s.handle, &state);
      },
      [&] { held.release(); });
  const int fd = held.wait_held();
  ASSERT_GE(fd, 0);
  struct stat writing {};
  ASSERT_EQ(::fstat(fd, &writing), 0);
  auto same_socket = [&] {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_dev == writing.st_dev && now.st_ino == writing.st_ino;
  };

  s.close();
  EXPECT_TRUE(same_socket()) << "the descriptor was closed under a call still writing to it";
  held.release();
  caller.join();
  EXPECT_EQ(result.load(), GRV_NOT_RUNNING);
  EXPECT_FALSE(same_socket()) << "the descriptor was left open";
}

// A connection whose reader or callback thread cannot start is no connection: GRV_connect answers 0 and leaves no
// descriptor open, and the next one works.
TEST_F(connection_test, AConnectionWhoseThreadsCannotStartFailsAndLeavesNothingOpen) {
  session running(*lib);  // the service runs: connecting starts no process
  ASSERT_TRUE(running.ready());
  const engine_callbacks callbacks = recorder::table();
  for (const int after : {0, 1}) {  // the reader; the callback thread once the reader runs
    SCOPED_TRACE(after);
    recorder rec;
    const auto before = open_descriptors();
    platform::testing::fail_thread_starts(1, after);
    EXPECT_EQ(lib->GRV_connect(&rec, &callbacks), 0u);
    EXPECT_EQ(platform::testing::thread_start_failures_left(), 0);
    EXPECT_EQ(open_descriptors(), before);
  }
  session next(*lib);
  EXPECT_TRUE(next.ready());
}

TEST_F(connection_test, CloseFromACallbackIsRefused) {
  // The hook is armed only once the handle is known; the settings report that the change below causes is
  // then the callback that tries to close.
  std::atomic<std::uint32_t> armed{0};
  std::atomic<std::int32_t> result{-1};
  session s(*lib, [&](const event& e) {
    const std::uint32_t handle = armed.load();
    if (e.slot == 1 && handle != 0 && result.load() == -1) result = lib->GRV_close(handle);
  });
  ASSERT_TRUE(s.ready());
  const std::size_t reports = s.rec.of(1).size();
  armed = s.handle;
  const settings current = s.last_settings();
  convert::settings_view v(current);
  ASSERT_EQ(lib->GRV_set_engine_settings(s.handle, &v.record), GRV_OK);
  ASSERT_TRUE(s.rec.wait_more(1, reports));
  EXPECT_EQ(result.load(), GRV_BAD_PARAMETERS);
  // The refused close left the connection working.
  std::int32_t state = -5;
  EXPECT_EQ(lib->GRV_get_engine_state(s.handle, &state), GRV_OK);
}

TEST_F(connection_test, TheServiceEndsAfterItsLastClientLeaves) {
  ::setenv("GRAVIK_LINGER_MS", "0", 1);
  {
    session s(*lib);
    ASSERT_TRUE(s.ready());
  }
  // It ends on its own: the lock it holds for its life comes free without a stop request.
  const int fd = gravik::locations::take_lock(gravik::locations::service_lock_path(), 30000);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  ::unsetenv("GRAVIK_LINGER_MS");
}

// Whether the service has dropped the connection: its end of the socket reads as closed within `wait`.
bool dropped(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// One "ping" on a raw connection: whether the service answered it.
bool ping(int fd) {
  wire::frame answer;
  return wire::write_frame(fd, {protocol::control, 1, "ping"}) && wire::read_frame(fd, answer) &&
         answer.type == protocol::reply;
}

// A client holds threads of the service: a frame it begins must come whole within the frame limit, a new
// client must say something within it, and no more than a bounded number of clients are served at once.
TEST_F(connection_test, ClientsAreBoundedInTimeAndNumber) {
  platform::testing::scoped_env limit("GRAVIK_FRAME_LIMIT_MS", "300");
  session s(*lib);
  ASSERT_TRUE(s.ready());

  const int silent = gravik::locations::connect_to_service();
  ASSERT_GE(silent, 0);
  const int stalled = gravik::locations::connect_to_service();
  ASSERT_GE(stalled, 0);
  std::string head;
  wire::append_frame(head, {protocol::control, 1, "ping"});
  wire::writer claim;
  claim.put(wire::max_frame);
  head.replace(0, 4, claim.bytes());
  ASSERT_EQ(::send(stalled, head.data(), 12, 0), 12);
  EXPECT_TRUE(dropped(silent, 20s));
  EXPECT_TRUE(dropped(stalled, 20s));
  ::close(silent);
  ::close(stalled);

  // The session is one client; the others that fit are served and then may stay quiet.
  std::vector<int> clients;
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    const int fd = gravik::locations::connect_to_service();
    ASSERT_GE(fd, 0);
    if (ping(fd)) {
      clients.push_back(fd);
    } else {
      refused = true;
      ::close(fd);
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(clients.size(), 63u);
  ASSERT_FALSE(clients.empty());
  EXPECT_FALSE(dropped(clients.front(), 500ms));  // quiet after speaking is allowed
  EXPECT_TRUE(ping(clients.front()));
  for (int fd : clients) ::close(fd);
  std::int32_t state = 0;
  EXPECT_EQ(lib->GRV_get_engine_state(s.handle, &state), GRV_OK);
}

}  // namespace
}  // namespace gravik::testing
