// The RPC runtime: string bindings, typed calls to a server, faults, and the server's identity check.
#include <gtest/gtest.h>
#include <platform/rpc.h>
#include <platform/testing/child_process.h>
#include <platform/testing/eventually.h>
#include <platform/testing/joined_thread.h>
#include <platform/testing/test_machine.h>
#include <poll.h>
#include <rpc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include "rpc_wire.h"

namespace {

const wchar_t kEndpoint[] = L"\\pipe\\Test_Endpoint";
const platform::rpc::interface_spec kInterface{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 1, 0};

RPC_BINDING_HANDLE bind(const wchar_t* endpoint) {
  std::wstring object = L"2002EB96-8393-42FD-849C-7AAF3591742D", protocol = L"ncacn_np", pipe = endpoint;
  RPC_WSTR text = nullptr;
  EXPECT_EQ(RpcStringBindingComposeW(object.data(), protocol.data(), nullptr, pipe.data(), nullptr, &text), RPC_S_OK);
  RPC_BINDING_HANDLE binding = nullptr;
  EXPECT_EQ(RpcBindingFromStringBindingW(text, &binding), RPC_S_OK);
  RpcStringFreeW(&text);
  return binding;
}

RPC_STATUS status_of(RPC_BINDING_HANDLE binding, unsigned procedure, std::initializer_list<platform::rpc::argument> a,
                     std::int32_t* result = nullptr) {
  RPC_STATUS status = RPC_S_OK;
  // clang-format off
  RpcTryExcept {
    const std::int32_t r = platform::rpc::call(binding, kInterface, procedure, a);
    if (result) *result = r;
  }
  RpcExcept(1) { status = RpcExceptionCode(); }
  RpcEndExcept
      // clang-format on
      return status;
}

// A server in a thread of the test: procedure 0 answers the sum of its integers and the characters of its
// strings; procedure 1 answers a fault; every request's arguments are kept.
class server_thread {
 public:
  // adjust: changes the options before the server starts; hold: runs at the start of every call (outside the
  // lock).
  explicit server_thread(std::function<void(platform::rpc::server_options&)> adjust = nullptr,
                         std::function<void(const platform::rpc::request&)> hold = nullptr) {
    platform::rpc::server_options o;
    o.endpoint = kEndpoint;
    o.linger = std::chrono::hours(1);
    if (adjust) adjust(o);
    o.dispatch = [this, hold](const platform::rpc::request& r) {
      ++calls;
      if (hold) hold(r);
      std::lock_guard guard(lock_);
      last_ = r;
      if (r.procedure == 1) return platform::rpc::reply{true, RPC_S_PROCNUM_OUT_OF_RANGE};
      std::int32_t sum = 0;
      for (const auto& a : r.arguments) {
        if (const auto* n = std::get_if<std::int32_t>(&a))
          sum += *n;
        else
          sum += static_cast<std::int32_t>(std::get<std::wstring>(a).size());
      }
      return platform::rpc::reply{false, sum};
    };
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    o.ready_fd = ready[1];
    thread_ = platform::testing::joined_thread([this, o] { served_ = platform::rpc::serve(o); },
                                               [this] { shut_down_ = platform::rpc::control(kEndpoint, "shutdown"); });
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  }
  // The test's held calls are let go before this: no call may run on into this object.
  ~server_thread() {
    thread_.join();
    EXPECT_TRUE(shut_down_);
    EXPECT_EQ(served_, 0);
  }
  platform::rpc::request last() {
    std::lock_guard guard(lock_);
    return last_;
  }
  std::atomic<int> calls{0};

 private:
  std::mutex lock_;
  platform::rpc::request last_;
  bool shut_down_ = false;
  int served_ = -1;
  platform::testing::joined_thread thread_;
};

class rpc : public platform::testing::machine_test {};

}  // namespace

// A binding names its socket in the machine's run folder: even parsing needs a machine.
TEST_F(rpc, bindings_compose_and_parse) {
  std::wstring object = L"2002EB96-8393-42FD-849C-7AAF3591742D", protocol = L"ncacn_np", pipe = L"\\pipe\\x";
  RPC_WSTR text = nullptr;
  ASSERT_EQ(RpcStringBindingComposeW(object.data(), protocol.data(), nullptr, pipe.data(), nullptr, &text), RPC_S_OK);
  EXPECT_STREQ(text, L"2002EB96-8393-42FD-849C-7AAF3591742D@ncacn_np:[\\pipe\\x]");
  EXPECT_EQ(RpcStringFreeW(&text), RPC_S_OK);
  EXPECT_EQ(text, nullptr);
  std::wstring bad = L"a@b";
  EXPECT_EQ(RpcStringBindingComposeW(nullptr, protocol.data(), nullptr, bad.data(), nullptr, &text),
            RPC_S_INVALID_STRING_BINDING);

  const struct {
    const wchar_t* binding;
    RPC_STATUS status;
  } cases[] = {
      {L"2002EB96-8393-42FD-849C-7AAF3591742D@ncacn_np:[\\pipe\\x]", RPC_S_OK},
      {L"ncacn_np:[\\PIPE\\x]", RPC_S_OK},
      {L"ncacn_np:", RPC_S_OK},  // a partial binding: its calls find no endpoint
      {L"not-a-uuid@ncacn_np:[\\pipe\\x]", RPC_S_INVALID_STRING_UUID},
      {L"ncacn_ip_tcp:[4000]", RPC_S_PROTSEQ_NOT_SUPPORTED},
      {L"ncacn_np:otherhost[\\pipe\\x]", RPC_S_INVALID_NET_ADDR},
      {L"ncacn_np:[x]", RPC_S_INVALID_ENDPOINT_FORMAT},
      {L"ncacn_np:[\\pipe\\x", RPC_S_INVALID_STRING_BINDING},
      {L"no separator", RPC_S_INVALID_STRING_BINDING},
  };
  for (const auto& c : cases) {
    std::wstring s = c.binding;
    RPC_BINDING_HANDLE binding = nullptr;
    EXPECT_EQ(RpcBindingFromStringBindingW(s.data(), &binding), c.status) << c.binding;
    if (binding) {
      EXPECT_EQ(RpcBindingFree(&binding), RPC_S_OK);
    }
    EXPECT_EQ(binding, nullptr);
  }
  std::wstring partial = L"ncacn_np:";
  RPC_BINDING_HANDLE binding = nullptr;
  ASSERT_EQ(RpcBindingFromStringBindingW(partial.data(), &binding), RPC_S_OK);
  EXPECT_EQ(status_of(binding, 0, {}), EPT_S_NOT_REGISTERED);
  RPC_BINDING_HANDLE copy = binding;
  EXPECT_EQ(RpcBindingFree(&binding), RPC_S_OK);
  EXPECT_EQ(RpcBindingFree(&copy), RPC_S_INVALID_BINDING);
  EXPECT_EQ(status_of(copy, 0, {}), RPC_S_INVALID_BINDING);
}

TEST_F(rpc, typed_arguments_reach_the_server_and_faults_come_back) {
  server_thread server;
  RPC_BINDING_HANDLE binding = bind(L"\\PIPE\\test_endpoint");  // pipe names ignore case
  std::int32_t result = 0;
  EXPECT_EQ(status_of(binding, 0, {std::int32_t{-5}, L"ab\U0001F600", std::int32_t{100}}, &result), RPC_S_OK);
  EXPECT_EQ(result, 98);
  const auto r = server.last();
  ASSERT_EQ(r.arguments.size(), 3u);
  EXPECT_EQ(std::get<std::wstring>(r.arguments[1]), L"ab\U0001F600");
  std::uint8_t object[16];
  ASSERT_TRUE(platform::rpc::parse_uuid("2002eb96-8393-42fd-849c-7aaf3591742d", object));
  EXPECT_EQ(std::memcmp(r.object_uuid, object, 16), 0);
  EXPECT_EQ(r.major, 1);

  EXPECT_EQ(status_of(binding, 1, {}), RPC_S_PROCNUM_OUT_OF_RANGE);
  EXPECT_EQ(status_of(binding, 0, {static_cast<const wchar_t*>(nullptr)}), RPC_X_NULL_REF_POINTER);
  RpcBindingFree(&binding);

  RPC_BINDING_HANDLE nobody = bind(L"\\pipe\\nobody_listens");
  EXPECT_EQ(status_of(nobody, 0, {}), RPC_S_SERVER_UNAVAILABLE);
  RpcBindingFree(&nobody);
}

TEST_F(rpc, a_server_of_another_user_is_refused_before_the_request_is_sent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  platform::testing::child_process child([](platform::testing::child_process& self) {
    const std::string path = platform::rpc::pipe_socket_path(kEndpoint).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 10;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 11;
    if (::listen(fd, 4) != 0) return 12;  // the peer credentials are those of the listening process
    self.signal();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return 13;
    const int client = ::accept(fd, nullptr, nullptr);
    char byte;
    return ::recv(client, &byte, 1, 0) == 0 ? 0 : 1;  // nothing may arrive before the client hangs up
  });
  ASSERT_TRUE(child.wait_signal());
  RPC_BINDING_HANDLE binding = bind(kEndpoint);
  EXPECT_EQ(status_of(binding, 0, {L"secret"}), RPC_S_ACCESS_DENIED);
  RpcBindingFree(&binding);
  EXPECT_EQ(child.wait(), 0);
}

namespace {

int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Whether the server has closed the connection: it reads as closed within `wait`.
bool dropped(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

int connect_raw(const std::filesystem::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.string().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Every connection's peer is checked before its request is read, not only control requests': a process of
// another user that reaches the socket (here through a link in a public folder) gets the access fault and
// no call is made.
TEST_F(rpc, a_caller_of_another_user_is_refused_before_its_request_is_read) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";
  server_thread server;
  const auto folder = machine_root().parent_path() / (machine_root().filename().string() + "-public");
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  const auto socket = folder / "rpc.sock";
  std::filesystem::create_hard_link(platform::rpc::pipe_socket_path(kEndpoint), socket);
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);

  platform::rpc::wire::writer w;
  w.u8(platform::rpc::wire::kind_request);
  const std::uint8_t zero[16] = {};
  w.raw(zero, 16);
  w.u16(1);
  w.u16(0);
  w.raw(zero, 16);
  w.u32(0);
  w.u32(0);
  const std::string request = w.frame();
  platform::rpc::wire::writer denied;
  denied.u8(platform::rpc::wire::kind_fault);
  denied.u32(RPC_S_ACCESS_DENIED);
  const std::string expected = denied.frame();
  const std::string path = socket.string();
  platform::testing::child_process child([&](platform::testing::child_process&) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 11;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 12;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char answer[64];
    std::size_t got = 0;
    for (ssize_t r; got < sizeof answer && (r = ::recv(fd, answer + got, sizeof answer - got, 0)) > 0;) got += r;
    return got == expected.size() && std::memcmp(answer, expected.data(), got) == 0 ? 0 : 13;
  });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(server.calls, 0);
  std::filesystem::remove_all(folder);
}

// A connection that sends nothing costs no thread and is dropped once its time is up; beyond the bound of
// connections on their way, the one waiting longest makes room, so callers still get through.
TEST_F(rpc, idle_connections_hold_no_thread_and_do_not_lock_callers_out) {
  server_thread server([](platform::rpc::server_options& o) {
    o.request_wait = std::chrono::milliseconds(500);
    o.max_connections = 8;
  });
  const auto socket = platform::rpc::pipe_socket_path(kEndpoint);
  const int threads = thread_count();
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(connect_raw(socket));
    ASSERT_GE(idle.back(), 0);
  }
  RPC_BINDING_HANDLE binding = bind(kEndpoint);
  std::int32_t result = 0;
  EXPECT_EQ(status_of(binding, 0, {std::int32_t{7}}, &result), RPC_S_OK);
  EXPECT_EQ(result, 7);
  EXPECT_LT(thread_count(), threads + 4);
  EXPECT_TRUE(dropped(idle.front(), std::chrono::milliseconds(0)));  // made room at once
  EXPECT_TRUE(dropped(idle.back(), std::chrono::seconds(10)));       // timed out
  for (int fd : idle) ::close(fd);
  RpcBindingFree(&binding);
}

// Calls run on a bounded number of threads: one more while they are all busy is answered "too busy" at once.
TEST_F(rpc, calls_beyond_the_bound_are_refused_as_too_busy) {
  std::mutex lock;
  std::condition_variable cv;
  int holding = 0;
  bool release = false;
  server_thread server([](platform::rpc::server_options& o) { o.max_calls = 2; },
                       [&](const platform::rpc::request& r) {
                         if (r.procedure != 2) return;
                         std::unique_lock guard(lock);
                         ++holding;
                         cv.notify_all();
                         cv.wait(guard, [&] { return release; });
                       });
  auto let_go = [&] {
    {
      std::lock_guard guard(lock);
      release = true;
    }
    cv.notify_all();
  };
  std::atomic<int> held_ok{0};
  std::vector<platform::testing::joined_thread> held;
  for (int i = 0; i < 2; ++i) {
    held.emplace_back(
        [&] {
          RPC_BINDING_HANDLE b = bind(kEndpoint);
          std::int32_t r = -1;
          if (status_of(b, 2, {std::int32_t{1}}, &r) == RPC_S_OK && r == 1) ++held_ok;
          RpcBindingFree(&b);
        },
        let_go);
  }
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(10), [&] { return holding == 2; }));
  }
  RPC_BINDING_HANDLE binding = bind(kEndpoint);
  EXPECT_EQ(status_of(binding, 0, {}), RPC_S_SERVER_TOO_BUSY);
  for (auto& t : held) t.join();
  EXPECT_EQ(held_ok, 2);
  EXPECT_EQ(status_of(binding, 0, {}), RPC_S_OK);
  RpcBindingFree(&binding);
}

namespace {

// A call that waits in dispatch until the test lets it go.
struct gate {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  void pass() {
    std::unique_lock guard(lock);
    entered = true;
    changed.notify_all();
    changed.wait(guard, [&] { return open; });
  }
  bool wait_entered() {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return entered; });
  }
  void let_go() {
    {
      std::lock_guard guard(lock);
      open = true;
    }
    changed.notify_all();
  }
};

// Whether the server's socket is gone within the bound: the server takes no more calls.
bool socket_removed(std::chrono::seconds bound) {
  return platform::testing::eventually(
      [] { return !std::filesystem::exists(platform::rpc::pipe_socket_path(kEndpoint)); }, bound);
}

}  // namespace

// A call is in flight when the server is asked to end. serve()'s caller owns what the call uses and destroys it
// as soon as serve() says no call runs any more: a call let go while the server ends is waited for, and one
// still held after call_end_wait is reported, so that it runs into nothing destroyed either way.
TEST_F(rpc, serve_answers_only_when_no_call_can_run_into_what_its_caller_destroys) {
  const struct {
    const char* name;
    bool let_go_while_ending;  // else only once serve() has answered
    std::chrono::milliseconds call_end_wait;
    int served;
  } cases[] = {
      {"let go while the server ends", true, std::chrono::seconds(60), 0},
      {"held past the end's wait", false, std::chrono::milliseconds(200), platform::rpc::calls_still_running},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gate held;
    auto owned = std::make_unique<std::atomic<int>>(0);  // what a call uses, owned by serve()'s caller
    platform::rpc::server_options o;
    o.endpoint = kEndpoint;
    o.linger = std::chrono::hours(1);
    o.call_end_wait = c.call_end_wait;
    o.dispatch = [&held, used = owned.get()](const platform::rpc::request&) {
      held.pass();
      ++*used;
      return platform::rpc::reply{false, 7};
    };
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    o.ready_fd = ready[1];
    int served = -1;
    platform::testing::joined_thread server([&served, o] { served = platform::rpc::serve(o); },
                                            [] { platform::rpc::control(kEndpoint, "shutdown"); });
    char r = 0;
    EXPECT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);

    std::int32_t result = -1;
    RPC_STATUS status = RPC_S_OK;
    platform::testing::joined_thread caller(
        [&] {
          RPC_BINDING_HANDLE b = bind(kEndpoint);
          status = status_of(b, 0, {}, &result);
          RpcBindingFree(&b);
        },
        [&] { held.let_go(); });
    ASSERT_TRUE(held.wait_entered());
    EXPECT_TRUE(platform::rpc::control(kEndpoint, "shutdown"));
    if (c.let_go_while_ending) {
      EXPECT_TRUE(socket_removed(std::chrono::seconds(10)));
      held.let_go();
    }
    server.join();
    EXPECT_EQ(served, c.served);
    if (served == 0) {  // no call runs: the caller may destroy what they use
      EXPECT_EQ(*owned, 1);
      owned.reset();
    }
    caller.join();                   // lets a call still held go, and waits for its answer
    EXPECT_EQ(status, RPC_S_OK);
    EXPECT_EQ(result, 7);
  }
}
