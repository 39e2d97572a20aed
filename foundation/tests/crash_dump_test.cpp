// The crash-dump writer: a crash in a child process leaves a dump file of its own.
#include <foundation/crash_dump.h>
#include <gtest/gtest.h>
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {
namespace fs = std::filesystem;
using platform::testing::child_process;

// Each test gets a fresh test machine with an empty C:\Dumps. dumps() returns that folder's
// entries sorted, so both the count and the names can be checked.
class CrashDump : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    fs::create_directories(drive_c() / "Dumps");
  }
  // Tests that skip this copy see what install does when dbghelp.dll is not in System32.
  void install_dbghelp() { fs::copy_file(DBGHELP_PATH, drive_c() / "Windows" / "System32" / "dbghelp.dll"); }

  std::vector<fs::path> dumps() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(drive_c() / "Dumps")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  // A child that installs the writer (twice, with a second base that must be ignored) and crashes.
  static int crash(child_process&) {
    // Exit code 3 marks a failed install. The parent's wait() sees it as nonzero, just like a
    // crash, so the count of dump files is what tells the two apart.
    if (!replay::crash_dump::install(L"C:\\Dumps\\tray.exe")) return 3;
    // The second call's base must not take effect: every dump name checked below starts with
    // tray.exe.
    replay::crash_dump::install(L"C:\\Dumps\\other.exe");
    *reinterpret_cast<volatile int*>(0x10) = 1;  // not null, so that only the hardware notices
    // Not reached, because the write above faults.
    return 0;
  }
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(CrashDump, EachCrashLeavesItsOwnDumpFile) {
  install_dbghelp();
  child_process first(&CrashDump::crash);
  EXPECT_NE(first.wait(), 0);
  child_process second(&CrashDump::crash);
  EXPECT_NE(second.wait(), 0);

  const auto files = dumps();
  ASSERT_EQ(files.size(), 2u);
  // The second number must equal the crashing child's pid, so crashes in two processes give two
  // distinct file names. The name ends in .0.dmp in both.
  const std::regex name(R"(tray\.exe\.(\d+)\.(\d+)\.0\.dmp)");
  std::set<std::string> pids;
  for (const auto& f : files) {
    std::smatch m;
    const std::string leaf = f.filename().string();
    ASSERT_TRUE(std::regex_match(leaf, m, name)) << leaf;
    pids.insert(m[2]);
    const std::string dump = read_all(f);
    // The dump is read as text and must name its own process and the access-violation code
    // 0xC0000005.
    EXPECT_NE(dump.find("process: " + m[2].str() + "\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("exception code: 0xC0000005"), std::string::npos) << dump;
  }
  // Comparing sets checks that each child's pid appears, one file per crash.
  EXPECT_EQ(pids, (std::set<std::string>{std::to_string(first.pid()), std::to_string(second.pid())}));
}

TEST_F(CrashDump, WithoutDbghelpNothingIsInstalled) {
  // The child returns 1 only if install succeeds. It never crashes, so a missing dbghelp.dll must
  // give exit 0 and no dump at all.
  child_process child([](child_process&) { return replay::crash_dump::install(L"C:\\Dumps\\tray.exe") ? 1 : 0; });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(dumps().empty());
}

TEST_F(CrashDump, FilterCalledDirectlyWritesAndChainsAndUninstallRestores) {
  install_dbghelp();
  static int previous_calls = 0;
  // A previous filter that counts its calls; the later checks show filter passes each exception on
  // to it and returns its answer.
  SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG {
    ++previous_calls;
    return EXCEPTION_EXECUTE_HANDLER;
  });
  EXCEPTION_POINTERS none{};
  EXPECT_EQ(replay::crash_dump::filter(&none), EXCEPTION_CONTINUE_SEARCH);  // not installed: nothing written
  EXPECT_TRUE(dumps().empty());

  ASSERT_TRUE(replay::crash_dump::install(L"C:\\Dumps\\addin.dll"));
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  // The context pointer is left null, so filter must write a dump from a bare exception record
  // when called directly.
  EXCEPTION_POINTERS pointers{&record, nullptr};
  EXPECT_EQ(replay::crash_dump::filter(&pointers), EXCEPTION_EXECUTE_HANDLER);  // the previous filter's answer
  EXPECT_EQ(replay::crash_dump::filter(&pointers), EXCEPTION_EXECUTE_HANDLER);
  EXPECT_EQ(previous_calls, 2);
  EXPECT_EQ(dumps().size(), 2u);  // two dumps, two files

  replay::crash_dump::uninstall();
  // SetUnhandledExceptionFilter returns the filter it replaces; after uninstall that must no
  // longer be crash_dump::filter.
  EXPECT_NE(SetUnhandledExceptionFilter(nullptr), &replay::crash_dump::filter);
}

// The dump folder lies in the user's profile, whose name the ANSI code page may not hold.
TEST_F(CrashDump, DumpFolderOutsideTheAnsiCodePageGetsItsDumps) {
  install_dbghelp();
  // The folder name is given as UTF-8 bytes here and as UTF-16 in the install path below, so both
  // name the same folder.
  const fs::path folder = drive_c() / "Dumps" / "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";
  fs::create_directories(folder);
  ASSERT_TRUE(replay::crash_dump::install(L"C:\\Dumps\\\x0418\x0432\x0430\x043D\\tray.exe"));
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  EXCEPTION_POINTERS pointers{&record, nullptr};
  replay::crash_dump::filter(&pointers);
  replay::crash_dump::uninstall();
  std::vector<fs::path> written;
  for (const auto& e : fs::directory_iterator(folder)) written.push_back(e.path().filename());
  ASSERT_EQ(written.size(), 1u);
  // Only the prefix is checked, since the numbers after it depend on the process.
  EXPECT_EQ(written[0].string().rfind("tray.exe.", 0), 0u) << written[0];
}

}  // namespace
