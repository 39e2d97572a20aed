// The link to the machine's screen at its ends, against a screen server the test plays itself: a connection the
// link gives up while a frame is half written, shutdown() while a caller still waits for an answer, and a link
// thread that cannot start.
#include <gtest/gtest.h>
#include <platform/machine.h>
#include <platform/screen_link.h>
#include <platform/testing/joined_thread.h>
#include <platform/testing/scoped_env.h>
#include <platform/testing/test_machine.h>
#include <platform/testing/thread_failures.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::testing::joined_thread;
using clock_type = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(30);

int ms_left(clock_type::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool wait_readable(int fd, clock_type::time_point until) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, ms_left(until));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

struct event {
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~event() { CloseHandle(h); }
};

// The session's screen server, played by the test: it listens where the link looks for the server, and reads
// (or does not read) what the link writes.
class screen_link_ends : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    // The server listens before the link looks, so the program named here is never started.
    screen_.emplace("MACHINE_SCREEN", (machine_root() / "no-screen-program").string());
    const auto dir = platform::machine::session_run_folder() / "screen";
    std::filesystem::create_directories(dir);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = (dir / "screen.sock").string();
    ASSERT_LT(path.size(), sizeof a.sun_path);
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener_, 8), 0);
  }
  void TearDown() override {
    platform::screen_link::shutdown();
    for (int c : connections_) ::close(c);
    if (listener_ >= 0) ::close(listener_);
    screen_.reset();
    machine_test::TearDown();
  }

  // The link's next connection; poke runs while none has come (what makes the link connect again).
  int accept_one(const std::function<void()>& poke = nullptr) {
    const auto until = clock_type::now() + kBound;
    while (clock_type::now() < until) {
      if (poke) poke();
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, std::min(100, ms_left(until))) > 0) {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) connections_.push_back(c);
        return c;
      }
    }
    return -1;
  }

  // One frame's text; nullopt when the stream ends, nothing comes within the bound, or the length is none a
  // frame of these tests has (the stream is out of step).
  static std::optional<std::string> read_frame(int fd) {
    const auto until = clock_type::now() + kBound;
    auto read_exact = [&](char* out, std::size_t size) {
      for (std::size_t done = 0; done < size;) {
        if (!wait_readable(fd, until)) return false;
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
      return true;
    };
    unsigned char h[4];
    if (!read_exact(reinterpret_cast<char*>(h), 4)) return std::nullopt;
    const std::uint32_t size = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<std::uint32_t>(h[3]) << 24);
    if (size == 0 || size > (1u << 20)) return std::nullopt;
    std::string body(size, '\0');
    if (!read_exact(body.data(), size)) return std::nullopt;
    return body;
  }

  // Lets any write of the link to this server fail.
  void hang_up() {
    for (int c : connections_) ::shutdown(c, SHUT_RDWR);
  }
  void close_connection(int c) {
    std::erase(connections_, c);
    ::close(c);
  }

 private:
  std::optional<platform::testing::scoped_env> screen_;
  int listener_ = -1;
  std::vector<int> connections_;
};

bool is_hello(const std::optional<std::string>& frame) {
  return frame && frame->rfind("{\"t\":\"hello\",", 0) == 0;
}

// A writer in the middle of a large frame when the link gives its connection up (the server sent what is no
// frame) must not write the frame's rest into the connection made next, which may get the same descriptor
// number: the new connection starts with the hello, and the cut frame is reported unsent.
TEST_F(screen_link_ends, a_frame_cut_by_a_dropped_connection_never_runs_on_into_the_next) {
  ASSERT_TRUE(platform::screen_link::connect());
  const int first = accept_one();
  ASSERT_GE(first, 0);
  ASSERT_TRUE(is_hello(read_frame(first)));

  // Far more than the socket's buffers hold: as the server reads nothing, the write stops part-way.
  std::atomic<int> sent{-1};
  joined_thread writer(
      [&] { sent = platform::screen_link::send("{\"t\":\"clip\",\"text\":\"" + std::string(4 << 20, 'x') + "\"}"); },
      [this] { hang_up(); });
  ASSERT_TRUE(wait_readable(first, clock_type::now() + kBound)) << "the frame's start never came";

  const char no_frame[4] = {0, 0, 0, 0};  // a frame of no length: the link gives the connection up
  ASSERT_EQ(::write(first, no_frame, sizeof no_frame), 4);
  const int second = accept_one([] { platform::screen_link::windows_changed(); });
  ASSERT_GE(second, 0) << "the link did not connect again";
  // The first connection's peer goes: a write still blocked on it returns what it got through.
  close_connection(first);

  EXPECT_TRUE(is_hello(read_frame(second))) << "the new connection does not start with the hello";
  writer.join();
  EXPECT_EQ(sent, 0) << "a frame cut short is not sent";
}

HANDLE g_inside = nullptr;
HANDLE g_release = nullptr;

// Holds the asker inside its modal wait (ask() handles messages sent to its thread) until the test lets go.
LRESULT CALLBACK holding_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP) {
    SetEvent(g_inside);
    WaitForSingleObject(g_release, INFINITE);
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// shutdown() while a caller waits for the page's answer: the asker wakes with nothing, on a link still there.
TEST_F(screen_link_ends, shutdown_wakes_an_asker_with_nothing_and_leaves_it_the_link) {
  event made, inside, release;
  g_inside = inside.h;
  g_release = release.h;
  static const ATOM cls = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = holding_proc;
    wc.lpszClassName = L"ScreenLinkAsker";
    return RegisterClassExW(&wc);
  }();
  ASSERT_NE(cls, 0);

  std::atomic<HWND> window{nullptr};
  std::optional<std::string> answer = "not returned";
  joined_thread asker(
      [&] {
        window = CreateWindowExW(0, L"ScreenLinkAsker", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        SetEvent(made.h);
        answer = platform::screen_link::ask("msgbox", "\"text\":\"Go on?\"");
      },
      [&] {
        SetEvent(release.h);
        platform::screen_link::shutdown();
      });
  ASSERT_EQ(WaitForSingleObject(made.h, 30000), WAIT_OBJECT_0);
  ASSERT_NE(window.load(), nullptr);
  const int c = accept_one();
  ASSERT_GE(c, 0);
  bool asked = false;
  while (!asked)
    if (auto f = read_frame(c))
      asked = f->rfind("{\"t\":\"msgbox\",", 0) == 0;
    else
      break;
  ASSERT_TRUE(asked) << "the question never reached the server";

  // The asker is held inside its wait, holding nothing of the link, while the link ends.
  joined_thread sender([&] { SendMessageW(window, WM_APP, 0, 0); }, [&] { SetEvent(release.h); });
  ASSERT_EQ(WaitForSingleObject(inside.h, 30000), WAIT_OBJECT_0);
  platform::screen_link::shutdown();
  SetEvent(release.h);
  sender.join();
  asker.join();
  EXPECT_FALSE(answer) << *answer;
}

// A link whose thread cannot start keeps no connection nobody would read (connect() says it has none), and
// connects with the next call that has something to show.
TEST_F(screen_link_ends, a_link_thread_that_cannot_start_fails_the_connection_and_the_next_call_connects) {
  platform::testing::fail_thread_starts(1);
  EXPECT_FALSE(platform::screen_link::connect());
  EXPECT_EQ(platform::testing::thread_start_failures_left(), 0) << "the link did not try to start its thread";
  const int given_up = accept_one();
  ASSERT_GE(given_up, 0);
  auto hello = read_frame(given_up);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->rfind("{\"t\":\"hello\"", 0), 0u) << *hello;
  ASSERT_TRUE(wait_readable(given_up, clock_type::now() + kBound)) << "the connection stays open";
  char more;
  EXPECT_EQ(::read(given_up, &more, 1), 0) << "more than the hello on a connection given up";

  const int next = accept_one([] { platform::screen_link::windows_changed(); });
  ASSERT_GE(next, 0);
  hello = read_frame(next);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->rfind("{\"t\":\"hello\"", 0), 0u) << *hello;
}

}  // namespace
