// Start-up: the single-instance mutex and the relay of a second start's command line, the log files with and
// without DNV_TRAY_LOG_FILE, the event log taking the lines when the files cannot be set up, and the command line
// as a Windows program receives it.
#include <gmock/gmock.h>
#include <platform/eventlog.h>
#include <platform/message_box_journal.h>
#include <platform/testing/joined_thread.h>
#include <platform/testing/scoped_env.h>

#include "foundation/exception.h"
#include "tray/system_event_log.h"
#include "tray/tray_startup.h"
#include "tray_test.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::wstring> relayed;

LRESULT CALLBACK fake_tray(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    const auto* d = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    relayed.emplace_back(static_cast<const wchar_t*>(d->lpData), d->cbData / sizeof(wchar_t));
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

class Startup : public tray_test::fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    relayed.clear();
  }
  std::string log_file(const std::wstring& base) {
    std::ifstream in(platform::paths::to_host(base + L".log.txt").host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::wstring main_log() { return config::user_data_folder() + L"Logs\\Tray"; }
};

TEST_F(Startup, NamesComeFromTheProductName) {
  EXPECT_EQ(tray::tray_mutex_name(), config::product_name() + L"_tray_mutex");
  EXPECT_EQ(tray::tray_window_class_name(), config::product_name() + L" tray window class");
}

TEST_F(Startup, ASecondStartRelaysExactlyItsCommandLineToTheRunningTray) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = fake_tray;
  const std::wstring cls = tray::tray_window_class_name();
  wc.lpszClassName = cls.c_str();
  ASSERT_TRUE(RegisterClassExW(&wc));
  EXPECT_FALSE(tray::is_tray_already_running());
  EXPECT_TRUE(tray::is_tray_already_running());  // the mutex of the first start exists now

  tray::relay_command_line(L"");  // an empty line is not sent
  EXPECT_TRUE(relayed.empty());
  tray::relay_command_line(L"/scan \"C:\\a b\\c.txt\"");
  EXPECT_TRUE(relayed.empty());  // no tray window yet
  EXPECT_EQ(logged("Unable to find running " + std::string("")).size(), 1u);

  HWND w = CreateWindowExW(0, cls.c_str(), L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(w);
  tray::relay_command_line(L"/scan \"C:\\a b\\c.txt\"");
  EXPECT_THAT(relayed, ElementsAre(L"/scan \"C:\\a b\\c.txt\""));
  EXPECT_EQ(logged("tray is already running").size(), 3u);
  DestroyWindow(w);
}

TEST_F(Startup, ARelayToATrayThatDoesNotAnswerEndsAtItsBound) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = fake_tray;
  const std::wstring cls = tray::tray_window_class_name();
  wc.lpszClassName = cls.c_str();
  ASSERT_TRUE(RegisterClassExW(&wc));
  // The running tray's window thread is stuck: it handles no message until the test lets it go.
  HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  platform::testing::joined_thread hung(
      [&] {
        HWND w = CreateWindowExW(0, cls.c_str(), L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        SetEvent(created);
        WaitForSingleObject(release, INFINITE);
        DestroyWindow(w);
      },
      [&] { SetEvent(release); });
  ASSERT_EQ(WaitForSingleObject(created, 30000), WAIT_OBJECT_0);
  tray::relay_command_line(L"/translate", 200);
  EXPECT_THAT(logged("did not take the command line"), ElementsAre(HasSubstr("3 The running tray did not take the "
                                                                             "command line within 200 ms")));
  hung.join();  // lets the stuck tray go first
  EXPECT_TRUE(relayed.empty());  // withdrawn: the stuck tray never gets a line its sender has given up on
  CloseHandle(created);
  CloseHandle(release);
}

TEST_F(Startup, AStartThatCannotGoOnSaysSoInABoxAndEndsWithOne) {
  platform::message_boxes::clear_journal();
  // A module without the branding strings: the box names the program by its own file.
  HMODULE library = LoadLibraryW(
      (platform::programs::setup::program_folder(platform::programs::setup::editions()[0]) + L"Notification.dll")
          .c_str());
  ASSERT_TRUE(library);
  EXPECT_EQ(tray::tray_main(library, L""), 1);
  FreeLibrary(library);
  // Neither the log file nor the event log can be had.
  write_file(config::user_data_folder() + L"Logs", "not a folder");
  platform::eventlog::set_registration_failure(true);
  EXPECT_EQ(tray::tray_main(GetModuleHandleW(nullptr), L""), 1);
  platform::eventlog::set_registration_failure(false);
  using box = platform::message_boxes::record;
  EXPECT_THAT(platform::message_boxes::read_journal(),
              ElementsAre(box{L"Notification.dll",
                              L"Important configuration files are missing, please run installer in the repair mode.",
                              MB_ICONERROR, false},
                          box{config::product_name(), L"Failed to load tray application. Check log files for details.",
                              MB_ICONERROR, false}));
}

TEST_F(Startup, TheMainLogHasNoBannerTheExtraLogHasOne) {
  tray::log_initialize();
  global_log::info("one line");
  global_log::destroy();
  EXPECT_THAT(log_file(main_log()), HasSubstr("one line"));
  EXPECT_THAT(log_file(main_log()), ::testing::Not(HasSubstr("Started logging")));

  platform::testing::scoped_env extra("DNV_TRAY_LOG_FILE", "C:\\extra");
  tray::log_initialize();
  global_log::destroy();
  const std::string banner = "-Started logging for tray w pid " + std::to_string(GetCurrentProcessId());
  EXPECT_THAT(log_file(L"C:\\extra"), HasSubstr(banner));
  EXPECT_THAT(log_file(main_log()), HasSubstr(banner));
}

TEST_F(Startup, WhenTheLogFileCannotBeMadeTheEventLogTakesTheLines) {
  // Something that is no folder stands where the logs folder should be.
  write_file(config::user_data_folder() + L"Logs", "not a folder");
  platform::eventlog::clear();
  ASSERT_NO_THROW(tray::log_initialize());
  global_log::info_w(L"after the fallback: Grüße");
  global_log::destroy();
  const auto events = platform::eventlog::read();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].source, config::company_name());
  EXPECT_EQ(events[0].type, static_cast<unsigned>(EVENTLOG_ERROR_TYPE));
  ASSERT_EQ(events[0].strings.size(), 1u);
  EXPECT_THAT(events[0].strings[0], HasSubstr(L"log_initialize() "));
  EXPECT_EQ(events[1].type, static_cast<unsigned>(EVENTLOG_INFORMATION_TYPE));
  EXPECT_THAT(events[1].strings[0], HasSubstr(L"after the fallback: Grüße"));
  EXPECT_EQ(events[1].strings[0].rfind(L"20", 0), 0u);  // the process log's date-time prefix first
}

TEST_F(Startup, WhenOnlyTheExtraLogCannotBeMadeTheMainLogKeepsItsLinesBesideTheEventLog) {
  // The extra log's folder is a file.
  write_file(L"C:\\blocked", "not a folder");
  platform::testing::scoped_env extra("DNV_TRAY_LOG_FILE", "C:\\blocked\\extra");
  platform::eventlog::clear();
  ASSERT_NO_THROW(tray::log_initialize());
  global_log::info("a line after the start");
  global_log::destroy();
  EXPECT_THAT(log_file(main_log()), HasSubstr("a line after the start"));
  const auto events = platform::eventlog::read();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_THAT(events[0].strings[0], HasSubstr(L"log_initialize() "));
  EXPECT_THAT(events[1].strings[0], HasSubstr(L"a line after the start"));
}

TEST_F(Startup, AnEventSourceThatCannotBeRegisteredFailsTheListener) {
  platform::eventlog::set_registration_failure(true);
  try {
    Toolkit::system_event_log l(L"Corvanel");
    ADD_FAILURE() << "registered";
  } catch (const replay::exception_w& e) {
    EXPECT_STREQ(e.message_w(), L"Error of RegisterEventSource");
  }
  platform::eventlog::set_registration_failure(false);
}

TEST(CommandLineTail, AsTheWindowsRuntimePassesIt) {
  const struct {
    const wchar_t* full;
    const wchar_t* tail;
  } cases[] = {
      {L"dnproTray.exe", L""},
      {L"dnproTray.exe /quit", L"/quit"},
      {L"\"C:\\Program Files\\Corvanel\\x\\dnproTray.exe\"   /scan \"C:\\a b\"", L"/scan \"C:\\a b\""},
      {L"\"C:\\unterminated quote", L""},
      {L"C:\\Program Files\\x.exe /translate", L"Files\\x.exe /translate"},  // unquoted: the runtime's own rule
  };
  for (const auto& c : cases) EXPECT_EQ(tray::command_line_tail(c.full), c.tail) << c.full;
}

}  // namespace
