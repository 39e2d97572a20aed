// CreateProcessW, CommandLineToArgvW and the shell's launch functions, through a helper program that writes
// down the command line and argument vector it received.
#include <errhandlingapi.h>
#include <handleapi.h>
#include <platform/launch_journal.h>
#include <platform/package_signature.h>
#include <platform/paths.h>
#include <platform/registry.h>
#include <platform/shell_record.h>
#include <platform/testing/rename_on_event.h>
#include <platform/testing/scoped_env.h>
#include <platform/testing/test_machine.h>
#include <poll.h>
#include <processenv.h>
#include <processthreadsapi.h>
#include <shellapi.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <winerror.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "poll_wait.h"
#include "process_start.h"

namespace {
namespace fs = std::filesystem;
using platform::launch::record;

bool wait_for(HANDLE h, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return testing_support::poll_wait(h, timeout);
}

class Processes : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    fs::create_directories(drive_c() / "Program Files" / "Test App");
    fs::copy_file(PRINT_ARGS_PATH, drive_c() / "Program Files" / "Test App" / "print args.exe");
    fs::copy_file(PRINT_ARGS_PATH, drive_c() / "Windows" / "System32" / "printargs.exe");
    out_ = machine_root() / "args.out";
    ::setenv("PRINT_ARGS_OUT", out_.c_str(), 1);
    platform::launch::set_mode(platform::launch::mode::start);
    platform::registry::set_elevated(false);  // a user process: programs for administrators need the shell
  }

  // A program in `folder` that leaves `marker` when it runs: the stand-in for what must never run elevated.
  static fs::path marking_program(const fs::path& folder, const fs::path& marker) {
    fs::create_directories(folder);
    const fs::path program = folder / "marking.exe";
    std::ofstream(program) << "#!/bin/sh\necho ran > '" << marker.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }

  // The command line and arguments the helper wrote down.
  std::vector<std::string> reported() {
    std::ifstream in(out_, std::ios::binary);
    std::vector<std::string> parts;
    std::string part;
    while (std::getline(in, part, '\0')) parts.push_back(part);
    return parts;
  }

  DWORD run(const std::wstring& command_line, const wchar_t* application = nullptr) {
    std::wstring text = command_line;
    STARTUPINFOW si{};
    GetStartupInfoW(&si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(application, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return GetLastError();
    EXPECT_TRUE(wait_for(pi.hProcess));
    EXPECT_TRUE(wait_for(pi.hThread));
    DWORD code = 12345;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    exit_code_ = code;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
  }

  // Hands `file` to the shell (ShellExecuteExW, the process handle asked for); `answered` gets what the shell answered.
  // A process it starts is waited for, its exit code kept as run() keeps it, and its handle closed.
  bool shell_run(const wchar_t* verb, const std::wstring& file, const wchar_t* parameters,
                 SHELLEXECUTEINFOW* answered = nullptr) {
    SHELLEXECUTEINFOW local{};
    SHELLEXECUTEINFOW& info = answered ? *answered : local;
    info = SHELLEXECUTEINFOW{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters;
    if (!ShellExecuteExW(&info)) return false;
    EXPECT_TRUE(wait_for(info.hProcess));
    DWORD code = 12345;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    exit_code_ = code;
    CloseHandle(info.hProcess);
    return true;
  }

  fs::path out_;
  DWORD exit_code_ = 0;
};

std::vector<std::wstring> argv_of(const wchar_t* line) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(line, &n);
  std::vector<std::wstring> out(argv, argv + n);
  LocalFree(argv);
  return out;
}

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct {
    const wchar_t* line;
    std::vector<std::wstring> argv;
  } cases[] = {
      {LR"(prog a b)", {L"prog", L"a", L"b"}},
      {LR"(prog   a	 b  )", {L"prog", L"a", L"b"}},
      {LR"("C:\Program Files\x.exe" /update KSPRO)", {LR"(C:\Program Files\x.exe)", L"/update", L"KSPRO"}},
      // The program takes no backslash rules: its quote ends it.
      {LR"("C:\dir\\" next)", {LR"(C:\dir\\)", L"next"}},
      {LR"(prog "a b" c)", {L"prog", L"a b", L"c"}},
      {LR"(prog a"b c"d)", {L"prog", L"ab cd"}},
      {LR"(prog a\\b)", {L"prog", LR"(a\\b)"}},         // backslashes not before a quote are literal
      {LR"(prog a\"b)", {L"prog", LR"(a"b)"}},          // 2n+1 backslashes: n and a literal quote
      {LR"(prog a\\"b c")", {L"prog", LR"(a\b c)"}},    // 2n backslashes: n, and the quote groups
      {LR"(prog "a\\" b)", {L"prog", LR"(a\)", L"b"}},  // a quoted folder with its trailing backslash
      {LR"(prog "a""b")", {L"prog", LR"(a"b)"}},        // "" inside quotes gives a quote
      {LR"(prog "")", {L"prog", L""}},                  // an empty quoted argument is kept
      {LR"(prog http://x.example/?a=1&b="2")", {L"prog", L"http://x.example/?a=1&b=2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(argv_of(c.line), c.argv) << platform::win32::utf8(c.line);
}

TEST(CommandLine, QuotingRoundTrips) {
  for (const std::wstring arg : {L"", L"plain", L"a b", LR"(a"b)", LR"(C:\dir\)", LR"(C:\a b\)", LR"(\\"\)"}) {
    const auto line = L"prog " + platform::win32::quote_argument(arg);
    const auto argv = argv_of(line.c_str());
    ASSERT_EQ(argv.size(), 2u) << platform::win32::utf8(line);
    EXPECT_EQ(argv[1], arg);
  }
}

TEST_F(Processes, ArgumentVectorReachesTheProgramExactlyAndNoShellSeesIt) {
  const std::wstring line = LR"x("C:\Program Files\Test App\print args.exe" "a b" c\"d e\\f "$(touch x)" ;|&)x";
  ASSERT_EQ(run(line), 0u);
  const auto got = reported();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], platform::win32::utf8(line));  // GetCommandLineW in the child
  EXPECT_EQ(got[1], "a b");
  EXPECT_EQ(got[2], "c\"d");
  EXPECT_EQ(got[3], "e\\\\f");
  EXPECT_EQ(got[4], "$(touch x)");
  EXPECT_EQ(got[5], ";|&");
  EXPECT_FALSE(fs::exists(drive_c() / "x"));
  EXPECT_EQ(platform::launch::read_journal().back(), (record{"process",
                                                             L"",
                                                             LR"(C:\Program Files\Test App\print args.exe)",
                                                             {L"a b", L"c\"d", L"e\\\\f", L"$(touch x)", L";|&"}}));
}

TEST_F(Processes, ExitCodeAndApplicationName) {
  ASSERT_EQ(run(L"anything /exit:7", LR"(c:\program files\TEST APP\print args.exe)"), 0u);
  EXPECT_EQ(exit_code_, 7u);
  EXPECT_EQ(reported().at(0), "anything /exit:7");
  // A bare name is found in the system folder, with ".exe" added.
  ASSERT_EQ(run(L"printargs /exit:3"), 0u);
  EXPECT_EQ(exit_code_, 3u);
}

TEST_F(Processes, MissingProgramFails) {
  EXPECT_EQ(run(LR"("C:\Program Files\Test App\nothing.exe" a)"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(run(L"nothing-here a"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // An unquoted path with a blank names "C:\Program", which is not there: no piecewise search.
  EXPECT_NE(run(LR"(C:\Program Files\Test App\print args.exe)"), 0u);
}

TEST_F(Processes, TerminateEndsAWaitingProcessWithTheGivenCode) {
  std::wstring line = L"printargs /wait";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_FALSE(wait_for(pi.hProcess, std::chrono::milliseconds(50)));
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 42));
  ASSERT_TRUE(wait_for(pi.hProcess));
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(Processes, ElevationIsRequiredOnlyFromCreateProcessAndRunasStartsTheProgram) {
  const std::wstring program = LR"(C:\Program Files\Test App\print args.exe)";
  ASSERT_TRUE(platform::launch::set_requires_elevation(program, true));
  EXPECT_EQ(run(L"\"" + program + L"\" x"), static_cast<DWORD>(ERROR_ELEVATION_REQUIRED));
  EXPECT_FALSE(fs::exists(out_));

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = LR"("a b" /exit:5)";
  info.nShow = 1;
  ASSERT_TRUE(ShellExecuteExW(&info));
  EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
  ASSERT_NE(info.hProcess, nullptr);
  ASSERT_TRUE(wait_for(info.hProcess));
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 5u);
  CloseHandle(info.hProcess);
  const auto got = reported();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], "a b");
  EXPECT_EQ(platform::launch::read_journal().back(), (record{"process", L"runas", program, {L"a b", L"/exit:5"}}));

  // "open" goes past the manifest's demand as the consent prompt would; the shell keeps both grants.
  info.lpVerb = L"open";
  info.lpParameters = L"/exit:6";
  ASSERT_TRUE(ShellExecuteExW(&info));
  ASSERT_TRUE(wait_for(info.hProcess));
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 6u);
  CloseHandle(info.hProcess);
  const auto granted = platform::shell::elevations();
  ASSERT_EQ(granted.size(), 2u);
  EXPECT_EQ(granted[0].verb, L"runas");
  EXPECT_EQ(granted[1].verb, L"open");
  EXPECT_EQ(granted[1].program, program);
  EXPECT_EQ(granted[1].parameters, L"/exit:6");
  EXPECT_EQ(granted[1].pid, static_cast<int>(GetCurrentProcessId()));

  platform::registry::set_elevated(true);  // an elevated process starts it directly
  EXPECT_EQ(run(L"\"" + program + L"\" /exit:4"), 0u);
  EXPECT_EQ(exit_code_, 4u);
}

// The consent step of an elevated start: an image outside the machine's protected folders (where it really lies, once
// opened) is elevated only when its detached signature verifies against the machine's trusted publisher over the
// bytes opened; a refusal starts nothing, fails the shell call with access denied and is kept in the shell's journal.
TEST_F(Processes, OnlyASignedImageOrOneInAProtectedFolderIsElevated) {
  platform::signing::make_update_source_keys();
  const fs::path apps = drive_c() / "Users" / "Public" / "Apps";
  const fs::path marker = machine_root() / "swapped-ran";
  const fs::path marking = marking_program(apps, marker);
  const std::wstring foreign_key = L"C:\\Users\\Public\\foreign.key";
  platform::signing::make_key_pair(platform::paths::to_host(foreign_key).host);

  const auto place_in = [&](const std::wstring& folder, const std::string& name, bool sign) {
    const fs::path host = platform::paths::to_host(folder).host;
    fs::create_directories(host);
    fs::copy_file(PRINT_ARGS_PATH, host / name, fs::copy_options::overwrite_existing);
    const std::wstring windows = folder + L"\\" + std::wstring(name.begin(), name.end());
    if (sign) platform::signing::sign_package(windows);
    return windows;
  };
  const auto place = [&](const std::string& name, bool sign) {
    return place_in(L"C:\\Users\\Public\\Apps", name, sign);
  };
  // A program of the user's, named through a link inside Program Files to it (its signature beside it).
  const auto linked_program = [&](const std::string& name, bool sign) {
    place(name, sign);
    fs::create_symlink(apps / name, drive_c() / "Program Files" / "Test App" / name);
    return L"C:\\Program Files\\Test App\\" + std::wstring(name.begin(), name.end());
  };
  // A program in a folder inside Program Files that is a link to the user's folder.
  const auto in_linked_folder = [&](const std::string& name, bool sign) {
    const fs::path link = drive_c() / "Program Files" / "Linked Apps";
    if (!fs::is_symlink(link)) fs::create_directory_symlink(apps, link);
    return place_in(L"C:\\Program Files\\Linked Apps", name, sign);
  };
  struct row {
    const char* what;
    std::function<std::wstring()> image;  // the Windows path handed to the shell
    const wchar_t* verb;
    const wchar_t* refusal;  // nullptr: elevated and run
  };
  const std::vector<row> rows = {
      {"a signed image", [&] { return place("signed.exe", true); }, L"runas", nullptr},
      {"an unsigned image outside the protected folders", [&] { return place("unsigned.exe", false); }, L"runas",
       L"the package has no signature"},
      {"an unsigned image whose manifest asks for administrator rights",
       [&] {
         const auto image = place("manifest.exe", false);
         platform::launch::set_requires_elevation(image, true);
         return image;
       },
       L"open", L"the package has no signature"},
      {"an unsigned image in the Windows folder", [] { return std::wstring(L"C:\\Windows\\System32\\printargs.exe"); },
       L"runas", nullptr},
      {"an unsigned image in Program Files",
       [] { return std::wstring(L"C:\\Program Files\\Test App\\print args.exe"); }, L"runas", nullptr},
      // Where a link leads, and what a standard user may write under the Windows folder, is no protected folder.
      {"an unsigned program a link in Program Files leads to", [&] { return linked_program("link.exe", false); },
       L"runas", L"the package has no signature"},
      {"a signed program a link in Program Files leads to", [&] { return linked_program("signed link.exe", true); },
       L"runas", nullptr},
      {"an unsigned program in a linked folder inside Program Files",
       [&] { return in_linked_folder("in link.exe", false); }, L"runas", L"the package has no signature"},
      {"a signed program in a linked folder inside Program Files",
       [&] { return in_linked_folder("signed in link.exe", true); }, L"runas", nullptr},
      {"an unsigned program in the Windows folder's Temp",
       [&] { return place_in(L"C:\\Windows\\Temp", "temp.exe", false); }, L"runas", L"the package has no signature"},
      {"a signed program in the Windows folder's Temp",
       [&] { return place_in(L"C:\\Windows\\Temp", "signed temp.exe", true); }, L"runas", nullptr},
      {"an image signed with another key",
       [&] {
         const auto image = place("foreign.exe", false);
         platform::signing::sign_package(image, platform::paths::to_host(foreign_key).host);
         return image;
       },
       L"runas", L"the signature does not match the package or was made with another key"},
      {"a signature that is a link to a good one",
       [&] {
         const auto image = place("linked.exe", false);
         place("real.exe", true);
         fs::create_symlink(apps / "real.exe.sig", apps / "linked.exe.sig");
         return image;
       },
       L"runas", L"the package has no signature"},
      {"an unsigned program renamed over a signed one after it was checked",
       [&] {
         const auto image = place("swapped.exe", true);
         fs::rename(marking, apps / "swapped.exe");
         return image;
       },
       L"runas", L"the signature does not match the package or was made with another key"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    platform::shell::clear_record();
    platform::launch::clear_journal();
    fs::remove(out_);
    const std::wstring image = r.image();
    if (!r.refusal) {
      ASSERT_TRUE(shell_run(r.verb, image, L"/exit:7"));
      EXPECT_EQ(exit_code_, 7u);
      ASSERT_EQ(platform::shell::elevations().size(), 1u);
      EXPECT_EQ(platform::shell::elevations()[0].program, image);
      EXPECT_TRUE(platform::shell::refused_elevations().empty());
      continue;
    }
    SetLastError(0);
    SHELLEXECUTEINFOW info{};
    EXPECT_FALSE(shell_run(r.verb, image, L"/exit:7", &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(reinterpret_cast<INT_PTR>(info.hInstApp), SE_ERR_ACCESSDENIED);
    EXPECT_EQ(info.hProcess, nullptr);
    EXPECT_TRUE(platform::shell::elevations().empty());
    const auto refused = platform::shell::refused_elevations();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].verb, r.verb);
    EXPECT_EQ(refused[0].program, image);
    EXPECT_EQ(refused[0].parameters, L"/exit:7");
    EXPECT_EQ(refused[0].reason, r.refusal);
    EXPECT_TRUE(platform::launch::read_journal().empty()) << "nothing was started";
    EXPECT_FALSE(fs::exists(out_));
  }
  EXPECT_FALSE(fs::exists(marker));
}

// The elevated process is started from the image the check opened: an unsigned program a program of the user
// renames over the name while the signature is being checked never runs.
TEST_F(Processes, AnElevatedStartRunsTheBytesCheckedNotWhatIsRenamedOverTheNameMeanwhile) {
  platform::signing::make_update_source_keys();
  const fs::path apps = drive_c() / "Users" / "Public" / "Apps";
  const fs::path marker = machine_root() / "swapped-ran";
  const fs::path marking = marking_program(apps, marker);
  fs::copy_file(PRINT_ARGS_PATH, apps / "setup.exe");
  const std::wstring image = L"C:\\Users\\Public\\Apps\\setup.exe";
  platform::signing::sign_package(image);

  // The moment the image is first read, the unsigned program takes its name.
  platform::testing::rename_on_event program(apps, "setup.exe", IN_ACCESS, marking);
  const bool started = shell_run(L"runas", image, L"checked /exit:9");
  ASSERT_TRUE(program.renamed());
  ASSERT_TRUE(started);
  EXPECT_EQ(exit_code_, 9u);
  const auto got = reported();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], "checked");
  EXPECT_FALSE(fs::exists(marker)) << "the program renamed over the checked one ran elevated";
  EXPECT_EQ(platform::shell::elevations().size(), 1u);
}

// An elevated child starts without the dynamic loader's variables of its caller and the others the C library drops
// for a program run with raised rights, so that a library a program of the user preloads never runs inside it; a
// child started with its caller's rights keeps them all.
TEST_F(Processes, AnElevatedChildStartsWithoutTheLoaderVariablesOfItsCaller) {
  const fs::path environment = machine_root() / "environment.out";
  platform::testing::scoped_env report("PRINT_ARGS_ENVIRONMENT", environment.string());
  const std::vector<std::string> dropped = {"LD_PRELOAD", "LD_LIBRARY_PATH", "GLIBC_TUNABLES", "TMPDIR"};
  platform::testing::scoped_env preload("LD_PRELOAD", (machine_root() / "planted.so").string());
  platform::testing::scoped_env library_path("LD_LIBRARY_PATH", (machine_root() / "lib").string());
  platform::testing::scoped_env tunables("GLIBC_TUNABLES", "glibc.malloc.perturb=0");
  platform::testing::scoped_env temporary("TMPDIR", machine_root().string());
  platform::testing::scoped_env kept("PROCESS_TEST_KEPT", "yes");
  const auto names_seen = [&] {
    std::ifstream in(environment, std::ios::binary);
    std::set<std::string> names;
    std::string entry;
    while (std::getline(in, entry, '\0')) names.insert(entry.substr(0, entry.find('=')));
    return names;
  };
  const std::wstring program = LR"(C:\Program Files\Test App\print args.exe)";

  ASSERT_EQ(run(L"\"" + program + L"\""), 0u);
  auto names = names_seen();
  for (const auto& name : dropped) EXPECT_TRUE(names.count(name)) << name << " reaches a child of the same rights";
  EXPECT_TRUE(names.count("PROCESS_TEST_KEPT"));

  fs::remove(environment);
  ASSERT_TRUE(shell_run(L"runas", program, nullptr));
  EXPECT_EQ(exit_code_, 0u);
  names = names_seen();
  for (const auto& name : dropped) EXPECT_FALSE(names.count(name)) << name << " reached the elevated child";
  EXPECT_TRUE(names.count("PROCESS_TEST_KEPT"));
  EXPECT_TRUE(names.count("MACHINE_ELEVATED"));
}

TEST_F(Processes, WebAddressesGoToTheRecorderAndOtherSchemesAreRefused) {
  platform::launch::set_mode(platform::launch::mode::record_urls);
  const wchar_t* url = L"https://example.com/login?user=a&id=\"1 2\"";
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, 1)), 32);
  std::wstring params = std::wstring(L"url.dll,FileProtocolHandler ") + L"http://example.com/a b";
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"rundll32.exe", params.c_str(), nullptr, 1)),
            32);
  for (const wchar_t* bad : {L"file:///etc/passwd", L"javascript:alert(1)", L"ms-settings:x"})
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", bad, nullptr, nullptr, 1)), SE_ERR_NOASSOC);
  std::wstring local = L"url.dll,FileProtocolHandler C:\\Windows\\System32\\printargs.exe";
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"rundll32.exe", local.c_str(), nullptr, 1)),
            SE_ERR_NOASSOC);
  EXPECT_EQ(platform::launch::read_journal(),
            (std::vector<record>{{"url", L"open", url, {}}, {"url", L"open", L"http://example.com/a b", {}}}));
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(Processes, RecordOnlyStartsNothingAndTheHandleIsSignalled) {
  platform::launch::set_mode(platform::launch::mode::record_only);
  ASSERT_EQ(run(L"printargs /exit:9"), 0u);
  EXPECT_EQ(exit_code_, 0u);
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_EQ(platform::launch::read_journal(), (std::vector<record>{{"process", L"", L"printargs", {L"/exit:9"}}}));
}

// As Explorer opens a folder: the opener gets it as a document.
TEST_F(Processes, ShellOpenOfAFolderHandsItToTheOpener) {
  platform::launch::set_mode(platform::launch::mode::record_only);
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"C:\\Windows", nullptr, nullptr, 1)), 32);
  EXPECT_EQ(platform::launch::read_journal(), (std::vector<record>{{"document", L"open", L"C:\\Windows", {}}}));
}

TEST_F(Processes, ShellOpenOfMissingFileFails) {
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"C:\\nope\\x.exe", nullptr, nullptr, 1)),
            SE_ERR_PNF);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"C:\\x.exe", nullptr, nullptr, 1)), SE_ERR_FNF);
}

}  // namespace
