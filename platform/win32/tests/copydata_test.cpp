// WM_COPYDATA between processes of one session, to a window found by class name.
#include <windows.h>

#include <platform/machine.h>
#include <platform/message_pump.h>
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "window_recorder.h"

namespace {

using namespace test_windows;
using namespace std::chrono_literals;
using platform::testing::child_process;

// The command line the child sends: quotes, a backslash path with a space and a non-ASCII letter
// check that the bytes arrive unchanged.
const std::wstring relayed = L"/scan \"C:\\Users\\x y\" \u00e9";

class CopyData : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    rec().clear();
    // Only WM_COPYDATA is handled here, and returning false leaves every other message alone. The
    // value stored through r becomes the result of SendMessageW in the sending process.
    rec().handler = [this](HWND, UINT msg, WPARAM, LPARAM lp, LRESULT* r) {
      if (msg != WM_COPYDATA) return false;
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      received_data = cds->dwData;
      // cbData counts bytes, so it is divided by the character size to get a length. The sender
      // sets it to relayed.size() times sizeof(wchar_t), so the whole string comes back.
      received.assign(static_cast<const wchar_t*>(cds->lpData), cds->cbData / sizeof(wchar_t));
      ++copies;
      *r = 77;
      return true;
    };
    ASSERT_NE(register_recorder(L"Test Tray Class"), 0);
    tray = make_window(L"Dornavel tray", 0, nullptr, L"Test Tray Class");
    ASSERT_TRUE(tray);
  }
  void TearDown() override {
    platform::testing::fake_copydata_peer_uid(std::nullopt);
    machine_test::TearDown();
  }

  // Pumps this thread's queue until the child signals (it has sent), then answers its exit code.
  int serve(child_process& child) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Waits up to 20 ms for input, then dispatches it. The child's SendMessageW blocks until
      // this thread handles the message, so without pumping the child never signals and the loop
      // runs out its 20 s.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      platform::testing::pump_until_idle();
      if (child.wait_signal(0ms)) break;
    }
    return child.wait();
  }

  static int send_relayed(child_process& self, DWORD* error) {
    // The class is asked for in a different letter case than the one it was registered with, so
    // the lookup must ignore case.
    HWND h = FindWindowW(L"test tray CLASS", nullptr);
    if (!h) return 10;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    // The window must belong to the parent, the test process that made it, so a tray of another
    // process is not taken for this one. The codes 10, 11 and 12 tell the failing check apart in
    // the exit code.
    if (pid != static_cast<DWORD>(::getppid())) return 11;
    wchar_t title[32];
    // The tray title has 13 characters, so any other count means another window or a cut title.
    if (GetWindowTextW(h, title, 32) != 13) return 12;
    COPYDATASTRUCT cds{5, static_cast<DWORD>(relayed.size() * sizeof(wchar_t)), const_cast<wchar_t*>(relayed.data())};
    // Cleared first so that the error read afterwards comes from this send alone.
    SetLastError(0);
    const LRESULT r = SendMessageW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    *error = GetLastError();
    // Signalled only after SendMessageW returns, which tells serve that the handler has already
    // run.
    self.signal();
    return static_cast<int>(r);
  }

  HWND tray = nullptr;
  std::wstring received;
  ULONG_PTR received_data = 0;
  int copies = 0;
};

TEST_F(CopyData, AnotherProcessSendsBytesToAWindowFoundByClass) {
  child_process child([](child_process& self) {
    DWORD error = 0;
    const int r = send_relayed(self, &error);
    // Exit 0 only for the reply 77 with no error; otherwise the reply or check code becomes the
    // exit code.
    return r == 77 && error == 0 ? 0 : r;
  });
  EXPECT_EQ(serve(child), 0);
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(received, relayed);
  EXPECT_EQ(received_data, 5u);
}

TEST_F(CopyData, APeerOfAnotherUserIsRefused) {
  // The peer is made to look like a different user. TearDown resets this, so later tests see the
  // real id.
  platform::testing::fake_copydata_peer_uid(::geteuid() + 12345);
  child_process child([](child_process& self) {
    DWORD error = 0;
    const int r = send_relayed(self, &error);
    // A refused send returns 0 with ERROR_ACCESS_DENIED. Any other outcome exits as 100 plus the
    // reply, which keeps it apart from a clean 0.
    return r == 0 && error == ERROR_ACCESS_DENIED ? 0 : 100 + r;
  });
  EXPECT_EQ(serve(child), 0);
  EXPECT_EQ(copies, 0);
}

TEST_F(CopyData, OnlyCopyDataCrossesAndDeadProcessesAreForgotten) {
  child_process child([](child_process& self) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"Short Lived";
    if (!RegisterClassExW(&wc)) return 1;
    if (!CreateWindowExW(0, L"Short Lived", L"gone soon", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr)) return 2;
    self.signal();
    for (;;) std::this_thread::sleep_for(1s);
  });
  ASSERT_TRUE(child.wait_signal());
  HWND h = FindWindowW(L"Short Lived", L"Gone Soon");
  ASSERT_TRUE(h);
  EXPECT_TRUE(IsWindow(h));
  EXPECT_EQ(FindWindowW(L"Short Lived", nullptr), h);  // the same handle each time
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(h, &pid), 0u);
  EXPECT_EQ(pid, static_cast<DWORD>(child.pid()));
  // Between processes only WM_COPYDATA is let through: posting or sending any other message fails
  // with ERROR_ACCESS_DENIED.
  EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"x")), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // Killing the child must drop its window at once: the handle goes invalid, the class finds
  // nothing and the child's listing file is removed.
  child.kill();
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(FindWindowW(L"Short Lived", nullptr), nullptr);
  const auto folder = platform::machine::session_run_folder() / "windows";
  EXPECT_FALSE(std::filesystem::exists(folder / (std::to_string(child.pid()) + ".list")));
  COPYDATASTRUCT cds{0, 0, nullptr};
  // A send to the dead handle returns 0 with ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_EQ(SendMessageW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // Our own listing stays private to the user.
  const auto own = folder / (std::to_string(::getpid()) + ".sock");
  ASSERT_TRUE(std::filesystem::exists(own));
  // Only the owner's read and write bits may be set, which is mode 0600.
  EXPECT_EQ(std::filesystem::status(own).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
