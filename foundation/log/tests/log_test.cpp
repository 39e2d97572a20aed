#include <foundation/exception.h>
#include <foundation/log/dispatcher.h>
#include <foundation/log/exception_text.h>
#include <foundation/log/file.h>
#include <foundation/log/global_log.h>
#include <foundation/log/log_configuration.h>
#include <foundation/log/proxy.h>
#include <foundation/log/timing_scope.h>
#include <gtest/gtest.h>
#include <platform/testing/child_process.h>
#include <platform/testing/scoped_env.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::testing::child_process;

// A listener that keeps what it is given.
struct recorder : replay::log::listener {
  std::vector<std::tuple<int, std::string, std::string>>* lines;
  explicit recorder(std::vector<std::tuple<int, std::string, std::string>>* l) : lines(l) {}
  void write(int level, const std::string& prefix, const std::string& text) override {
    lines->emplace_back(level, prefix, text);
  }
};

struct ProcessLogPaths {
  std::wstring base;
  fs::path live;
  fs::path backup;
};

class ProcessLog : public platform::testing::machine_test {
 protected:
  void TearDown() override {
    global_log::destroy();
    machine_test::TearDown();
  }

  // The Windows path of the test's log folder and its host counterpart.
  std::wstring base(const std::wstring& name) const { return L"C:\\ProgramData\\" + name; }
  fs::path host(const std::string& file_name) const { return drive_c() / "ProgramData" / file_name; }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ProcessLog, NewFileStartsWithMarkAndReopenedFileIsAppendedWithoutSecondMark) {
  {
    replay::log::file f(base(L"app"), replay::log::file_size_limit, 1);
    f.write(0, "P ", "one");
  }
  {
    replay::log::file f(base(L"app"), replay::log::file_size_limit, 1);
    f.write(0, "P ", "two");
  }
  EXPECT_EQ(read(host("app.log.txt")), "\xEF\xBB\xBFP one\r\nP two\r\n");
}

TEST_F(ProcessLog, LineFromModuleDispatcherReachesConfigurationFileWithPidAndMark) {
  {
    log_configuration config("Configurator", L"C:\\ProgramData\\Corp\\Logs");
    replay::log::module_dispatcher().add_listener(new replay::log::proxy(global_log::instance(), ""));
    replay::log::module_dispatcher().write("x", 3);
    replay::log::module_dispatcher().clear();
  }
  const std::string text = read(drive_c() / "ProgramData/Corp/Logs/Configurator.log.txt");
  const std::regex line("\xEF\xBB\xBF\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d !  \\[" +
                        std::to_string(GetCurrentProcessId()) + "\\] x\r\n");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(ProcessLog, LevelsCarryTheirMarksAndUnknownLevelsAreWrittenAsErrors) {
  std::vector<std::tuple<int, std::string, std::string>> lines;
  replay::log::dispatcher d;
  d.add_listener(new recorder(&lines));
  const char expected[] = {'#', ' ', '+', '!', '>', '!', '!'};
  const int levels[] = {0, 1, 2, 3, 4, -1, 6};
  for (int level : levels) d.write("t", level);
  ASSERT_EQ(lines.size(), 7u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& prefix = std::get<1>(lines[i]);
    ASSERT_EQ(prefix.size(), 23u) << prefix;
    EXPECT_EQ(prefix[20], expected[i]) << "level " << levels[i];
    EXPECT_EQ(prefix.substr(21), "  ");
  }
}

TEST_F(ProcessLog, ControlCharactersFromOutsideTextAreEscaped) {
  std::vector<std::tuple<int, std::string, std::string>> lines;
  replay::log::dispatcher d;
  d.add_listener(new recorder(&lines));
  d.write_w(L"name\r\n2026/01/01 00:00:00 #  forged\x1b[0m\tend", 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::get<2>(lines[0]), "name\\r\\n2026/01/01 00:00:00 #  forged\\x1B[0m\tend");
}

TEST_F(ProcessLog, NarrowTextInvalidInAnsiCodePageIsReadAsUtf8) {
  std::vector<std::tuple<int, std::string, std::string>> lines;
  replay::log::dispatcher d;
  d.add_listener(new recorder(&lines));
  d.write("caf\xE9", 0);  // "cafe" with e acute in code page 1252, the machine's default
  // Code page 1253 has no characters at 0xD2 and 0xAA: the bytes are read as UTF-8 (U+04AA).
  {
    platform::testing::scoped_env greek("MACHINE_ACP", "1253");
    d.write("\xD2\xAA", 0);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::get<2>(lines[0]), "caf\xC3\xA9");
  EXPECT_EQ(std::get<2>(lines[1]), "\xD2\xAA");
}

TEST_F(ProcessLog, RotationKeepsOneBackupOrNone) {
  const std::string line(40, 'a');
  {
    replay::log::file f(base(L"one"), 100, 1);
    f.write(0, "", line);  // 3 + 42
    f.write(0, "", line);  // 87
    f.write(0, "", line);  // 129: at the limit from now on
    f.write(0, "", "after");
  }
  EXPECT_EQ(read(host("one.log.txt")),
            "\xEF\xBB\xBF"
            "after\r\n");
  EXPECT_EQ(read(host("one.1.log.txt")), "\xEF\xBB\xBF" + line + "\r\n" + line + "\r\n" + line + "\r\n");
  {
    replay::log::file f(base(L"none"), 100, 0);
    for (int i = 0; i < 3; ++i) f.write(0, "", line);
    f.write(0, "", "after");
  }
  EXPECT_EQ(read(host("none.log.txt")),
            "\xEF\xBB\xBF"
            "after\r\n");
  EXPECT_FALSE(fs::exists(host("none.1.log.txt")));
}

TEST_F(ProcessLog, FailedBackupLosesNothingUntilFourTimesTheLimit) {
  // A folder in the backup's place: it can be neither deleted as a file nor copied over.
  fs::create_directory(host("held.1.log.txt"));
  const std::string line(48, 'b');  // 50 bytes a line
  replay::log::file f(base(L"held"), 100, 1);
  for (int i = 0; i < 8; ++i) f.write(0, "", line);  // 3 + 400 bytes: past the limit, below four times it
  EXPECT_EQ(fs::file_size(host("held.log.txt")), 403u);
  f.write(0, "", "kept");  // 403 bytes: four times the limit reached, emptied after all
  EXPECT_EQ(read(host("held.log.txt")),
            "\xEF\xBB\xBF"
            "kept\r\n");
}

// Processes append to one file at once, two threads each; returns each writer's line numbers as found in the
// backup and then the live file, after checking that each file starts with one mark and has no other, that each
// line is whole and that each writer's lines keep their order with none missing between its first and its last.
std::map<char, std::vector<int>> write_from_processes(const ProcessLogPaths& paths, std::uint32_t limit,
                                                      int per_writer) {
  auto writer = [&](char first_tag) {
    return [&, first_tag](platform::testing::child_process&) {
      replay::log::file f(paths.base, limit, 1);
      auto lines = [&](char tag) {
        for (int i = 0; i < per_writer; ++i)
          f.write(0, "P ", std::string(1, tag) + std::to_string(i) + std::string(20, tag));
      };
      std::thread second(lines, static_cast<char>(first_tag + 1));
      lines(first_tag);
      second.join();
      return 0;
    };
  };
  {
    platform::testing::child_process a(writer('a')), b(writer('c')), c(writer('e'));
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
    EXPECT_EQ(c.wait(), 0);
  }
  std::map<char, std::vector<int>> seen;
  const std::regex whole("^P ([a-f])(\\d+)\\1{20}$");
  for (const fs::path& p : {paths.backup, paths.live}) {
    std::ifstream in(p, std::ios::binary);
    std::string l;
    bool first = true;
    while (std::getline(in, l)) {
      if (first) {
        EXPECT_EQ(l.rfind("\xEF\xBB\xBF", 0), 0u) << p << " does not start with its mark";
        if (l.rfind("\xEF\xBB\xBF", 0) == 0) l.erase(0, 3);
        first = false;
      }
      EXPECT_TRUE(!l.empty() && l.back() == '\r') << l;
      if (!l.empty()) l.pop_back();
      std::smatch m;
      if (!std::regex_match(l, m, whole)) {
        ADD_FAILURE() << "broken line: " << l;
        continue;
      }
      auto& numbers = seen[m[1].str()[0]];
      const int n = std::stoi(m[2]);
      EXPECT_TRUE(numbers.empty() || n == numbers.back() + 1)
          << "writer " << m[1] << ": line " << n << " after " << numbers.back();
      numbers.push_back(n);
    }
  }
  return seen;
}

TEST_F(ProcessLog, ProcessesWritingOneLogLoseAndInterleaveNoLines) {
  const ProcessLogPaths paths{base(L"shared"), host("shared.log.txt"), host("shared.1.log.txt")};
  auto seen = write_from_processes(paths, replay::log::file_size_limit, 500);
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& [tag, numbers] : seen) {
    EXPECT_EQ(numbers.size(), 500u) << tag;
  }
  EXPECT_FALSE(fs::exists(paths.backup));
}

// Many rotations while every writer writes: what the live file and its backup keep is, for each writer, an
// unbroken run of its lines that ends with its last one, unless the writer finished early enough for all of
// its lines to have aged out.
TEST_F(ProcessLog, ProcessesRotatingOneLogKeepEveryLineWhole) {
  const ProcessLogPaths paths{base(L"rotating"), host("rotating.log.txt"), host("rotating.1.log.txt")};
  auto seen = write_from_processes(paths, 16384, 3000);
  ASSERT_FALSE(seen.empty());
  for (const auto& [tag, numbers] : seen) {
    EXPECT_EQ(numbers.back(), 2999) << tag;
  }
}

// The writers of every process count into one size, and a writer whose handle still names a file another process
// has rotated away learns of it before its next line: that line goes into the new file, not into the backup.
TEST_F(ProcessLog, ProcessesShareTheSizeAndLearnOfEachOthersRotations) {
  const std::string mark = "\xEF\xBB\xBF", line = std::string(98, 'c') + "\r\n";  // 100 bytes a line
  auto lines = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return out;
  };
  auto child_writes = [&](int n) {
    child_process child([&](child_process&) {
      replay::log::file mine(base(L"sharing"), 1000, 1);
      for (int i = 0; i < n; ++i) mine.write(0, "", line.substr(0, 98));
      return 0;
    });
    EXPECT_EQ(child.wait(), 0);
  };
  replay::log::file f(base(L"sharing"), 1000, 1);
  f.write(0, "", "parent 1");                                      // 13 bytes
  child_writes(9);                                                 // 913
  for (int i = 0; i < 2; ++i) f.write(0, "", line.substr(0, 98));  // 1013, then a rotation
  EXPECT_EQ(read(host("sharing.1.log.txt")), mark + "parent 1\r\n" + lines(10));
  EXPECT_EQ(read(host("sharing.log.txt")), mark + lines(1));
  child_writes(12);  // 1003 after nine lines, then a rotation
  f.write(0, "", "parent 2");
  EXPECT_EQ(read(host("sharing.1.log.txt")), mark + lines(10));
  EXPECT_EQ(read(host("sharing.log.txt")), mark + lines(3) + "parent 2\r\n");
}

TEST_F(ProcessLog, ExceptionIsReportedInOneLine) {
  std::vector<std::tuple<int, std::string, std::string>> lines;
  replay::log::dispatcher d;
  d.add_listener(new recorder(&lines));
  try {
    throw replay::exception_w(L"bad\r\nthing");
  } catch (...) {
    global_log::report_exception_w(L"main_view::on_message", d);
  }
  try {
    throw std::runtime_error("plain");
  } catch (...) {
    global_log::report_exception("tray", d);
  }
  try {
    throw 42;
  } catch (...) {
    global_log::report_exception("worker", d);
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(std::get<0>(lines[0]), 3);
  EXPECT_EQ(std::get<2>(lines[0]), "main_view::on_message Exception: [bad\\r\\nthing]");
  EXPECT_EQ(std::get<2>(lines[1]), "tray exception: plain");
  EXPECT_EQ(std::get<2>(lines[2]), "worker unknown exception caught");
}

TEST_F(ProcessLog, ExceptionTextDescribesTheHandledExceptionAndToleratesNone) {
  try {
    throw replay::exception_w(L"m");
  } catch (...) {
    EXPECT_EQ(replay::log::exception_text(L"ctx"), L"ctx exception: [m]");
    EXPECT_EQ(replay::log::exception_text(L""), L"exception: [m]");
  }
  EXPECT_EQ(replay::log::exception_text(L"ctx "), L"ctx unknown exception");
}

TEST_F(ProcessLog, DestroyedProcessLogTakesLinesNowhereAndIsUsableAgain) {
  std::vector<std::tuple<int, std::string, std::string>> lines;
  global_log::add_listener(new recorder(&lines));
  global_log::info("%s", "first");
  global_log::destroy();
  global_log::info("%s", "lost");
  global_log::add_listener(new recorder(&lines));
  global_log::error_w(L"%s %d", L"again", 7);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::get<2>(lines[0]), "first");
  EXPECT_EQ(std::get<2>(lines[1]), "again 7");
  EXPECT_EQ(std::get<0>(lines[1]), 3);
}

TEST_F(ProcessLog, ModuleProxyOutlivesTheConfigurationSafely) {
  replay::log::module_dispatcher().add_listener(new replay::log::proxy(global_log::instance(), ""));
  { log_configuration config("Outlook", L"C:\\ProgramData\\Logs"); }
  // The configuration emptied the process log: this line must go nowhere, not into freed memory.
  replay::log::module_dispatcher().write("late", 0);
  replay::log::module_dispatcher().clear();
  EXPECT_EQ(read(drive_c() / "ProgramData/Logs/Outlook.log.txt"), "\xEF\xBB\xBF");
}

TEST_F(ProcessLog, ConfigurationFailsWithLogErrorWhenFileCannotBeOpened) {
  fs::create_directories(drive_c() / "ProgramData/Bad/Logs/Configurator.log.txt");  // a folder in the file's place
  try {
    log_configuration config("Configurator", L"C:\\ProgramData\\Bad\\Logs");
    FAIL() << "expected replay::log::generic";
  } catch (const replay::exception& e) {
    EXPECT_STREQ(e.tag(), "log");
    EXPECT_EQ(std::string(e.message()).rfind("CreateFile failed: ", 0), 0u) << e.message();
  }
}

// A profile folder the ANSI code page cannot hold (a Cyrillic user name on a Western system) became "????" on
// the way to the file system: no log at all, and programs that need one refused to start.
TEST_F(ProcessLog, FolderOutsideTheAnsiCodePageGetsItsLogAndBackup) {
  const std::wstring folder = L"C:\\Users\\\x0418\x0432\x0430\x043D\\Logs";
  const fs::path host_folder = drive_c() / "Users" / "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD" / "Logs";
  {
    log_configuration config("Configurator", folder);
    global_log::info("%s", "started");
  }
  EXPECT_NE(read(host_folder / "Configurator.log.txt").find("] started\r\n"), std::string::npos);
  {
    replay::log::file f(folder + L"\\Tray", 8, 1);
    f.write(0, "", "one");
    f.write(0, "", "two");  // past the limit: "one" moves to the backup
  }
  EXPECT_EQ(read(host_folder / "Tray.1.log.txt"),
            "\xEF\xBB\xBF"
            "one\r\n");
  EXPECT_EQ(read(host_folder / "Tray.log.txt"),
            "\xEF\xBB\xBF"
            "two\r\n");
}

// A process that hangs while holding a log's mutex blocked every other writer of that log for ever (and with
// it every thread that logs). Writers now give up after a bounded wait, drop the line, count it and say so once
// the mutex is free again.
TEST_F(ProcessLog, HungHolderOfTheLogsMutexCostsDroppedLinesNotAFrozenWriter) {
  child_process holder([](child_process& self) {
    replay::real_mutex m(std::wstring(L"log-C:_ProgramData_hung"));  // the mutex of base C:\ProgramData\hung
    m.acquire();
    self.signal();
    Sleep(INFINITE);
    return 0;
  });
  ASSERT_TRUE(holder.wait_signal());
  // Should the writer wait for ever after all, end the holder so that the test fails instead of hanging.
  std::promise<void> written;
  std::thread watchdog([&, done = written.get_future()] {
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) holder.kill();
  });
  std::uint64_t dropped = 0;
  {
    replay::log::file f(base(L"hung"), replay::log::file_size_limit, 1);
    for (const char* text : {"a", "b", "c"}) f.write(0, "P ", text);
    dropped = f.dropped_lines();
    written.set_value();
    watchdog.join();
    holder.kill();  // the mutex is abandoned: the next writer owns it
    f.write(0, "P ", "back");
    EXPECT_EQ(f.dropped_lines(), 3u);
  }
  EXPECT_EQ(dropped, 3u);
  EXPECT_EQ(read(host("hung.log.txt")),
            "\xEF\xBB\xBFP replay::log: 3 lines dropped: the log's lock was held elsewhere\r\nP back\r\n");
}

// Lines need the mutex only for the mark and for rotation: while a hung process holds it, lines below the limit
// go in without a wait, lines past it after the bounded wait, and only at four times the limit are they dropped.
TEST_F(ProcessLog, HungHolderCostsNoLinesBeforeFourTimesTheLimit) {
  replay::log::file f(base(L"stuck"), 100, 1);  // its mark is written: 3 bytes
  child_process holder([](child_process& self) {
    replay::real_mutex m(std::wstring(L"log-C:_ProgramData_stuck"));
    m.acquire();
    self.signal();
    Sleep(INFINITE);
    return 0;
  });
  ASSERT_TRUE(holder.wait_signal());
  std::promise<void> written;
  std::thread watchdog([&, done = written.get_future()] {
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) holder.kill();
  });
  const std::string line(48, 's');                   // 50 bytes a line
  for (int i = 0; i < 8; ++i) f.write(0, "", line);  // 403 bytes: past the limit from the third line on
  const std::uint64_t dropped_before = f.dropped_lines();
  const auto size_before = fs::file_size(host("stuck.log.txt"));
  f.write(0, "", "lost");  // four times the limit
  const std::uint64_t dropped_after = f.dropped_lines();
  written.set_value();
  watchdog.join();
  holder.kill();
  f.write(0, "", "back");  // the mutex is free again: the file rotates
  EXPECT_EQ(dropped_before, 0u);
  EXPECT_EQ(size_before, 403u);
  EXPECT_EQ(dropped_after, 1u);
  EXPECT_EQ(fs::file_size(host("stuck.1.log.txt")), 403u);
  EXPECT_EQ(read(host("stuck.log.txt")),
            "\xEF\xBB\xBFreplay::log: 1 lines dropped: the log's lock was held elsewhere\r\nback\r\n");
}

TEST_F(ProcessLog, LongTimingScopeIsLogged) {
  std::vector<std::tuple<int, std::string, std::string>> lines;
  replay::log::module_dispatcher().add_listener(new recorder(&lines));
  {
    timing_scope t(L"slow work");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  replay::log::module_dispatcher().clear();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(std::get<2>(lines[0]), std::regex("time spent in \\(slow work\\): \\d{5,} mcs")))
      << std::get<2>(lines[0]);
}

}  // namespace
