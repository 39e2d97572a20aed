// The host program of the user-interface library and the suite launcher, each started as its own process on a
// machine, and the launcher's choices run in-process.
#include "../host/host.h"

#include <gtest/gtest.h>
#include <platform/gravik/engine.h>
#include <platform/launch_journal.h>
#include <platform/machine.h>
#include <platform/message_box_journal.h>
#include <platform/paths.h>
#include <platform/testing/scoped_env.h>
#include <platform/testing/test_machine.h>
#include <processthreadsapi.h>
#include <signal.h>
#include <synchapi.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "../launcher/launcher.h"
#include "../setup/setup.h"

namespace fs = std::filesystem;

namespace {

// Starts a program of the machine with the arguments; a null process when it cannot be started.
PROCESS_INFORMATION start_program(const std::wstring& program, const std::wstring& arguments) {
  std::wstring line = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return PROCESS_INFORMATION{};
  return process;
}

// Starts a program of the machine with the arguments and waits for its end; its exit code, or -1.
int run_program(const std::wstring& program, const std::wstring& arguments) {
  PROCESS_INFORMATION process = start_program(program, arguments);
  if (!process.hProcess) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The host over the recording stand-in library, in a folder of its own.
class host_program : public platform::testing::machine_test {
 protected:
  const std::wstring program = L"C:\\Program Files\\Test Host\\dnpro.exe";

  void install(bool with_library = true) {
    const fs::path folder = drive_c() / "Program Files" / "Test Host";
    fs::create_directories(folder);
    fs::copy_file(DNPRO_HOST, folder / "dnpro.exe");
    if (with_library) fs::copy_file(FAKE_UI_LIBRARY, folder / "dnpro.dll");
  }

  // Runs the host; the exit code and the library's calls, one a line.
  std::pair<int, std::string> run(const std::wstring& arguments, const std::string& mode) {
    const fs::path record = machine_root() / "fake-ui.txt";
    fs::remove(record);
    platform::testing::scoped_env m("FAKE_UI_MODE", mode), r("FAKE_UI_RECORD", record.string());
    const int code = run_program(program, arguments);
    return {code, read_text(record)};
  }
};

// The same host, installed by setup with the real library of each edition.
class installed_host : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    platform::message_boxes::clear_journal();
  }
  static std::wstring program_of(const platform::programs::setup::edition& e) {
    return platform::programs::setup::program_folder(e) + e.module_name + L".exe";
  }
  struct outcome {
    bool window;
    int code;
    bool operator==(const outcome&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const outcome& o) {
      return out << (o.window ? "window, " : "no window, ") << "exit code " << o.code;
    }
  };
  // Waits (up to two minutes) for the host to end by itself; a main window it shows is closed as a task manager
  // closes it.
  static outcome finish_host(PROCESS_INFORMATION& process, const wchar_t* title) {
    outcome o{false, -1};
    if (!process.hProcess) return o;
    for (int i = 0; i < 12000; ++i) {
      if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) break;
      if (!o.window && FindWindowW(L"Ulmaric Host Window", title)) {
        o.window = true;
        ::kill(static_cast<pid_t>(process.dwProcessId), SIGTERM);
      }
    }
    DWORD code = 99;
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(process.hProcess, &code))
      o.code = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return o;
  }
  static std::string configurator_log(const platform::programs::setup::edition& e) {
    const std::wstring user = L"C:\\Users\\" + platform::paths::windows_name(platform::machine::user_name()) +
                              L"\\AppData\\Roaming\\Corvanel\\" + e.product_name + L"\\Logs\\Configurator.log.txt";
    return read_text(platform::paths::to_host(user).host);
  }
};

}  // namespace

TEST_F(host_program, drives_the_library_through_its_interfaces_in_the_order_of_a_session) {
  install();
  const std::string end = "shutdown_application\n~application\n~gui_interface\n~command_interface\n";
  const struct {
    const char* mode;
    const wchar_t* arguments;
    int code;
    std::string calls;
  } cases[] = {
      {"window", L"", 0,
       "create_application\nget_gui_interface\ncreate_view\nget_title\nget_min_size\ncan_close\n" + end},
      // The suite launcher's line: no switch the command interface carries out, so it goes to the main window.
      {"window", L"DNPRO  /update", 0,
       "create_application\nget_command_interface\nexecute DNPRO  /update\nget_gui_interface\ncreate_view\n"
       "get_title\nget_min_size\nhandle_command_line DNPRO  /update\ncan_close\n" +
           end},
      // An installer's line that the library carries out: no window.
      {"execute", L"/default", 0, "create_application\nget_command_interface\nexecute /default\n" + end},
      // One the library did not carry out: no window either, and the installer learns of it.
      {"window", L"/import C:\\settings.xml", platform::programs::host::command_line_failed,
       "create_application\nget_command_interface\nexecute /import C:\\settings.xml\n" + end},
      // "/scan" asks for the window, whatever came before it.
      {"window", L"/default /scan", 0,
       "create_application\nget_command_interface\nexecute /default /scan\nget_gui_interface\ncreate_view\n"
       "get_title\nget_min_size\nhandle_command_line /default /scan\ncan_close\n" +
           end},
      // A close the main window refuses is ignored; the next one ends the session.
      {"refuse_close", L"", 0,
       "create_application\nget_gui_interface\ncreate_view\nget_title\nget_min_size\ncan_close\ncan_close\n" + end},
      {"no_view", L"", 4, "create_application\nget_gui_interface\n" + end},
      {"no_application", L"", 3, "create_application\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::string(c.arguments, c.arguments + wcslen(c.arguments)));
    const auto [code, calls] = run(c.arguments, c.mode);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(host_program, a_later_start_hands_its_line_to_the_running_window_and_ends) {
  install();
  const std::string end = "shutdown_application\n~application\n~gui_interface\n~command_interface\n";
  const fs::path first_record = machine_root() / "first.txt", later_record = machine_root() / "later.txt";
  const fs::path gate = machine_root() / "gate";
  auto start = [&](const std::wstring& arguments, const char* mode, const fs::path& record) {
    platform::testing::scoped_env m("FAKE_UI_MODE", mode), r("FAKE_UI_RECORD", record.string()),
        g("FAKE_UI_GATE", gate.string());
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    return process;
  };
  auto eventually = [](const std::function<bool()>& holds) {
    for (int i = 0; i < 6000; ++i) {
      if (holds()) return true;
      Sleep(10);
    }
    return false;
  };
  auto exit_code = [](PROCESS_INFORMATION& p) {
    DWORD code = 99;
    if (WaitForSingleObject(p.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(p.hProcess, &code);
    CloseHandle(p.hThread);
    CloseHandle(p.hProcess);
    return static_cast<int>(code);
  };
  auto contains = [](const fs::path& file, const std::string& text) {
    return read_text(file).find(text) != std::string::npos;
  };

  // The first start holds its window back until the gate opens; the later one comes while it is being made.
  PROCESS_INFORMATION first = start(L"", "stay", first_record);
  ASSERT_TRUE(eventually([&] { return contains(first_record, "create_view"); }));
  PROCESS_INFORMATION later = start(L"DNPRO /update", "window", later_record);
  ASSERT_TRUE(eventually([&] { return contains(later_record, "get_title"); }));
  std::ofstream(gate).put('\n');
  EXPECT_EQ(exit_code(later), 0);
  EXPECT_EQ(read_text(later_record),
            "create_application\nget_command_interface\nexecute DNPRO /update\nget_gui_interface\nget_title\n" + end);
  EXPECT_TRUE(eventually([&] { return contains(first_record, "handle_command_line DNPRO /update"); }))
      << read_text(first_record);

  // Without arguments the running window only comes to the front: nothing reaches its main window.
  const auto [code, calls] = run(L"", "window");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(calls, "create_application\nget_gui_interface\nget_title\n" + end);
  // An installer's line is carried out by the start that received it, beside the running window.
  EXPECT_EQ(run(L"/default", "execute").first, 0);

  ::kill(static_cast<pid_t>(first.dwProcessId), SIGTERM);
  EXPECT_EQ(exit_code(first), 0);
  const std::string first_calls = read_text(first_record);
  EXPECT_EQ(first_calls.find("handle_command_line"), first_calls.rfind("handle_command_line")) << first_calls;
  // With the first window gone, the next start shows its own.
  EXPECT_EQ(run(L"", "window").second,
            "create_application\nget_gui_interface\ncreate_view\nget_title\nget_min_size\ncan_close\n" + end);
}

TEST_F(host_program, without_its_library_ends_with_its_own_code) {
  install(false);
  EXPECT_EQ(run(L"", "window").first, 2);
}

TEST(host_arguments, are_the_text_after_the_program_by_the_windows_rules) {
  using platform::programs::host::arguments_of;
  EXPECT_EQ(arguments_of(L"\"C:\\Program Files\\x\\dnpro.exe\"  DNPRO /update"), L"DNPRO /update");
  EXPECT_EQ(arguments_of(L"dnpro.exe /default"), L"/default");
  EXPECT_EQ(arguments_of(L"\"C:\\a b\\dnpro.exe\""), L"");
  EXPECT_EQ(arguments_of(L""), L"");
}

TEST(host_arguments, an_installers_line_holds_a_switch_and_no_scan_before_it_ends) {
  using platform::programs::host::is_installer_line;
  const struct {
    const wchar_t* arguments;
    bool installer;
  } cases[] = {
      {L"/default", true},
      {L"/check", true},
      {L"/import C:\\settings.xml", true},
      {L"/collectlogs", true},
      {L"/stopwatchservice", true},
      {L"/resetstartcounter", true},
      {L"/uninstall", true},
      {L"DNPRO /support /faq", true},
      {L"/privacy", true},
      {L"", false},
      {L"DNPRO", false},
      {L"DNPRO /update", false},
      {L"/scan", false},
      {L"/scan /default", false},
      {L"/default /scan", false},
      {L"/DEFAULT", false},          // compared exactly, as the library does
      {L"/default\t/check", false},  // only a blank separates words
      {L"/import /scan", true},      // the word after /import is its file
      {L"/import a b /scan", false},
      {L"DNPRO  /check", true},  // two blanks: an empty word between
  };
  for (const auto& c : cases) EXPECT_EQ(is_installer_line(c.arguments), c.installer) << std::wstring(c.arguments);
}

TEST_F(installed_host, each_editions_host_shows_the_overview_once_the_engine_runs_and_closes_cleanly) {
  for (const auto& e : platform::programs::setup::editions()) {
    SCOPED_TRACE(std::string(e.module_name, e.module_name + wcslen(e.module_name)));
    const std::wstring program = program_of(e);
    std::wstring line = L"\"" + program + L"\" DNPRO";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    // Its window, titled with the product's name, and the overview once the engine has reported its state.
    bool shown = false;
    for (int i = 0; i < 3000 && !shown; ++i) {
      shown = FindWindowW(L"Ulmaric Host Window", e.product_name) != nullptr &&
              configurator_log(e).find("main_view::on_engine_state_changed():av::idle") != std::string::npos;
      if (!shown) Sleep(10);
    }
    EXPECT_TRUE(shown) << configurator_log(e);
    // Closed as a task manager closes a program: the window is asked to close.
    ::kill(static_cast<pid_t>(process.dwProcessId), SIGTERM);
    DWORD code = 99;
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);
    const std::string log = configurator_log(e);
    for (const char* text :
         {"library loaded", "execute command line: DNPRO", "Product switch: ks=", "library detached"})
      EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    EXPECT_EQ(log.find("!  ["), std::string::npos) << "no error on the way: " << log;
  }
  EXPECT_TRUE(platform::message_boxes::read_journal().empty());
  platform::gravik::stop_service();
}

// An installer's switches end the host without a window: 0 when carried out, command_line_failed when not.
TEST_F(installed_host, an_engine_switch_against_a_working_engine_shows_no_window_and_ends_with_zero) {
  const auto& e = platform::programs::setup::editions()[0];
  std::ofstream(platform::paths::to_host(L"C:\\Users\\Public\\settings.xml").host)
      << "<application><value id=\"ScanPredefinedFiles\">0</value></application>";
  // One after another, as they would change the engine under each other.
  for (const wchar_t* line : {L"/default", L"/check", L"/import C:\\Users\\Public\\settings.xml"}) {
    PROCESS_INFORMATION host = start_program(program_of(e), line);
    EXPECT_EQ(finish_host(host, e.product_name), (outcome{false, 0})) << std::wstring(line);
  }
  EXPECT_TRUE(platform::gravik::stop_service());
}

TEST_F(installed_host, the_other_switches_show_no_window_and_say_whether_they_were_carried_out) {
  const auto& e = platform::programs::setup::editions()[0];
  const struct {
    const wchar_t* arguments;
    int code;
  } cases[] = {
      {L"/collectlogs", 0},
      {L"/stopwatchservice", 0},
      {L"/resetstartcounter", 0},
      {L"/uninstall", 0},
      {L"/import C:\\Users\\Public\\missing.xml", platform::programs::host::command_line_failed},
  };
  std::vector<PROCESS_INFORMATION> hosts;
  for (const auto& c : cases) hosts.push_back(start_program(program_of(e), c.arguments));
  for (size_t i = 0; i < hosts.size(); ++i)
    EXPECT_EQ(finish_host(hosts[i], e.product_name), (outcome{false, cases[i].code})) << cases[i].arguments;
}

TEST_F(installed_host, an_engine_switch_against_an_engine_that_never_answers_fails_without_a_window) {
  // The engine takes connections but never reports its state, settings or schedule.
  platform::gravik::install_for_tests(machine_root());
  const fs::path script = machine_root() / "gravik-script";
  std::ofstream(script) << "first_reports\n";
  platform::testing::scoped_env rules("GRAVIK_SCRIPT", script.string());
  std::ofstream(platform::paths::to_host(L"C:\\Users\\Public\\settings.xml").host)
      << "<application><value id=\"ScanPredefinedFiles\">0</value></application>";
  const auto& e = platform::programs::setup::editions()[0];
  // All at once: each waits out the engine's limit.
  const std::wstring lines[] = {L"/default", L"/check", L"/import C:\\Users\\Public\\settings.xml"};
  std::vector<PROCESS_INFORMATION> hosts;
  for (const auto& line : lines) hosts.push_back(start_program(program_of(e), line));
  for (size_t i = 0; i < hosts.size(); ++i)
    EXPECT_EQ(finish_host(hosts[i], e.product_name), (outcome{false, platform::programs::host::command_line_failed}))
        << lines[i];
  EXPECT_NE(configurator_log(e).find("the engine did not answer within"), std::string::npos) << configurator_log(e);
  EXPECT_TRUE(platform::gravik::stop_service());
}

TEST_F(installed_host, a_configuration_that_cannot_be_loaded_stops_the_start_with_the_librarys_message_box) {
  const auto& virus = platform::programs::setup::editions()[1];
  fs::remove(drive_c() / "ProgramData" / "Corvanel" / "Corvanel Helvanto" / "suite.cfg");
  EXPECT_EQ(run_program(program_of(virus), L""), 3);
  const auto boxes = platform::message_boxes::read_journal();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L"Corvanel Helvanto");
  EXPECT_EQ(boxes[0].text, L"Failed to load configurator. Check log files for details.");
}

TEST_F(installed_host, the_suite_launcher_opens_web_addresses_and_starts_the_products_program) {
  platform::launch::set_mode(platform::launch::mode::record_urls);
  platform::launch::clear_journal();
  const std::wstring address = L"https://community.corvanel.example/login.aspx?Login_Product=DNPRO&Login_UserID=a b";
  EXPECT_EQ(run_program(platform::programs::setup::suite_launcher_path, L"/suite /pcode=DNPRO /url=" + address), 0);
  EXPECT_EQ(run_program(platform::programs::setup::suite_launcher_path, L"/suite /pcode=DNPRO /url=file:///etc/x"), 2);

  platform::launch::set_mode(platform::launch::mode::record_only);  // the product's program is only recorded
  std::wostringstream err;
  EXPECT_EQ(platform::programs::launcher::run(L"DNPRO /update", err), 0) << err.str();
  EXPECT_EQ(platform::programs::launcher::run(L"NOPRODUCT", err), 2);

  std::vector<platform::launch::record> wanted = {
      {"url", L"open", address, {}},
      {"process", L"", L"C:\\Program Files\\Corvanel\\Corvanel Helvanto qel\\dnpro.exe", {L"DNPRO", L"/update"}},
  };
  std::vector<platform::launch::record> seen;
  for (const auto& r : platform::launch::read_journal())
    if (r.program != platform::programs::setup::suite_launcher_path) seen.push_back(r);
  EXPECT_EQ(seen, wanted);
}

TEST(suite_launcher, refuses_every_address_that_is_not_http_or_https) {
  platform::testing::scoped_machine machine;
  platform::launch::set_mode(platform::launch::mode::record_only);
  for (const wchar_t* arguments : {
           L"/suite /pcode=DNPRO /url=file:///C:/Windows/win.ini",
           L"/suite /pcode=DNPRO /url=javascript:alert(1)",
           L"/suite /pcode=DNPRO /url=ftp://maker.example/",
           L"/suite /pcode=DNPRO /url=C:\\Windows\\System32\\calc.exe",
           L"/suite /pcode=DNPRO /url=https://",
           L"/suite /pcode=DNPRO",
           L"",
       }) {
    std::wostringstream err;
    EXPECT_EQ(platform::programs::launcher::run(arguments, err), 2) << std::wstring(arguments);
  }
  EXPECT_TRUE(platform::launch::read_journal().empty());
  std::wostringstream err;
  EXPECT_EQ(platform::programs::launcher::run(L"/suite /pcode=DNPRO /url=HTTP://Maker.example/a", err), 0);
  EXPECT_EQ(platform::launch::read_journal().size(), 1u);
}

TEST(suite_launcher, takes_a_quoted_address_as_one_argument) {
  platform::testing::scoped_machine machine;
  platform::launch::set_mode(platform::launch::mode::record_only);
  std::wostringstream err;
  // The products quote each argument; the quotes are not part of the address.
  EXPECT_EQ(platform::programs::launcher::run(
                L"/suite \"/pcode=DNPRO\" \"/url=https://maker.example/log in?a=\\\"b\\\"&Goto_Page=x\"", err),
            0)
      << err.str();
  EXPECT_EQ(platform::programs::launcher::run(L"/suite \"/pcode=DNPRO\" \"/url=file:///etc/passwd\" https://x/", err), 2);
  const auto journal = platform::launch::read_journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].program, L"https://maker.example/log in?a=\"b\"&Goto_Page=x");
}
