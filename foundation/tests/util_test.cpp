// util: starting programs and the browser (through the machine's launch journal), text, folders, dates.
#include <foundation/log/global_log.h>
#include <foundation/util.h>
#include <platform/launch_journal.h>
#include <platform/registry.h>
#include <platform/system_folders.h>
#include <platform/testing/test_machine.h>
#include <platform/testing/time_zone.h>
#include <platform/version.h>
#include <winreg.h>

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>

namespace {
namespace fs = std::filesystem;
using platform::launch::record;

// Each test gets the test machine's drive C with the argument-printing program copied in as "tray
// app.exe", in a folder whose name has blanks. The launch mode is record_only and the process is
// unelevated. TearDown restores the Windows version and directory that some tests change.
class Util : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    fs::create_directories(drive_c() / "Program Files" / "Test App");
    fs::copy_file(PRINT_ARGS_PATH, drive_c() / "Program Files" / "Test App" / "tray app.exe");
    platform::launch::set_mode(platform::launch::mode::record_only);
    platform::registry::set_elevated(false);  // a user process: programs for administrators need the shell
  }
  void TearDown() override {
    platform::reset_windows_version();
    platform::reset_windows_directory();
    machine_test::TearDown();
  }
};

TEST_F(Util, RunCommandFindsAnUnquotedProgramWithBlanksWithoutTryingShorterNames) {
  // A planted "C:\Program.exe" must never be what runs.
  fs::copy_file(PRINT_ARGS_PATH, drive_c() / "Program.exe");
  // Unquoted, the program path is still found whole despite its blanks, and the quoted "a b"
  // arrives as one argument without its quotes.
  EXPECT_TRUE(util::run_command(LR"(C:\Program Files\Test App\tray app.exe /attach_deleted "a b")"));
  EXPECT_TRUE(util::run_command(LR"("C:\Program Files\Test App\tray app.exe" /update KSPRO)"));
  EXPECT_EQ(
      platform::launch::read_journal(),
      (std::vector<record>{{"process", L"", LR"(C:\Program Files\Test App\tray app.exe)", {L"/attach_deleted", L"a b"}},
                           {"process", L"", LR"(C:\Program Files\Test App\tray app.exe)", {L"/update", L"KSPRO"}}}));
}

TEST_F(Util, RunCommandFallsBackToTheShellsRunasWithTheSameArguments) {
  const std::wstring program = LR"(C:\Program Files\Test App\tray app.exe)";
  ASSERT_TRUE(platform::launch::set_requires_elevation(program, true));
  // a\"b is a backslash-escaped quote, so the journal shows the single argument a"b, and the
  // quoted file path stays one argument.
  const std::wstring rest = LR"(/msg "C:\Users\x\login data.xml" a\"b)";
  EXPECT_TRUE(util::run_command(L"\"" + program + L"\" " + rest));
  const auto journal = platform::launch::read_journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0], (record{"process", L"runas", program, {L"/msg", LR"(C:\Users\x\login data.xml)", L"a\"b"}}));

  // Clearing the journal lets the second check see only what the failing call recorded, which must
  // be nothing.
  platform::launch::clear_journal();
  platform::set_windows_version(5, 1, 2600);  // before elevation existed: no shell fallback
  EXPECT_FALSE(util::run_command(L"\"" + program + L"\" x"));
  EXPECT_TRUE(platform::launch::read_journal().empty());
}

// Suite-bar links carry login identifiers in their arguments: the log names the program only.
TEST_F(Util, RunCommandLogsTheProgramButNotItsArguments) {
  // Collects each logged text in order and ignores the level and the middle string.
  struct recorder : replay::log::listener {
    std::vector<std::string>* lines;
    explicit recorder(std::vector<std::string>* l) : lines(l) {}
    void write(int, const std::string&, const std::string& text) override { lines->push_back(text); }
  };
  std::vector<std::string> lines;
  // The log is handed a raw pointer, and global_log::destroy ends the logging before the lines are
  // counted.
  global_log::add_listener(new recorder(&lines));
  EXPECT_TRUE(util::run_command(LR"("C:\Program Files\Test App\tray app.exe" /url=https://x/?Login_UserID=42)"));
  EXPECT_FALSE(util::run_command(LR"(C:\Program Files\Test App\missing.exe)"));
  global_log::destroy();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"(Executing command: "C:\Program Files\Test App\tray app.exe" <arguments hidden>)");
  // No prefix of an unquoted path names a file: the program is its first blank-separated piece, as Windows reads it.
  EXPECT_EQ(lines[1], R"(Executing command: "C:\Program" <arguments hidden>)");
  // rfind at position 0 is a prefix test: it returns 0 only when the line starts with the text, so
  // the error code after the prefix may be anything.
  EXPECT_EQ(lines[2].rfind("Failed to create process (0x", 0), 0u) << lines[2];
}

TEST_F(Util, RunCommandOfAMissingProgramFails) {
  EXPECT_FALSE(util::run_command(LR"(C:\Program Files\Test App\missing.exe /update)"));
  EXPECT_TRUE(platform::launch::read_journal().empty());
}

// Only http and https addresses are opened, each recorded as one url entry with the verb open.
// Blanks and quotes become %20 and %22, so "a b\"c" is recorded as a%20b%22c.
TEST_F(Util, OpenUrlTakesOnlyWebAddressesAndHandsThemOverAsOneArgument) {
  platform::launch::set_mode(platform::launch::mode::record_urls);
  EXPECT_TRUE(util::open_url(L"https://example.com/tips?id=1&lang=EN"));
  EXPECT_TRUE(util::open_url(L"http://example.com/a b\"c"));
  // Rejected here are another scheme, a bare path, script, empty text and an address holding CR
  // LF; the journal comparison below shows none of them got through.
  for (const wchar_t* bad : {L"file:///C:/Windows/System32/calc.exe", L"C:\\Windows\\System32\\printargs.exe",
                             L"javascript:alert(1)", L"", L"http://example.com/\r\nx"})
    EXPECT_FALSE(util::open_url(bad));
  EXPECT_EQ(platform::launch::read_journal(),
            (std::vector<record>{{"url", L"open", L"https://example.com/tips?id=1&lang=EN", {}},
                                 {"url", L"open", L"http://example.com/a%20b%22c", {}}}));
}

// The browser command as the machine's user association has it.
void set_browser_command(const std::wstring& command) {
  HKEY key = nullptr;
  // Written under the current user's classes, which the merged HKEY_CLASSES_ROOT view also shows.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\http\\shell\\open\\command", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the terminating null, so a 10-character command is written as 22
  // bytes.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                           static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(Util, DefaultBrowserCommandIsReadWithoutCreatingTheKey) {
  EXPECT_EQ(util::default_browser_command(), L"");
  HKEY key = nullptr;
  // Reading the association when none exists must leave neither the command key nor the http key
  // behind in the merged classes view.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"http", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // Longer than the 130 characters a fixed 260-byte buffer would hold.
  const std::wstring long_command = L"\"C:\\Program Files\\" + std::wstring(200, L'b') + L"\\browser.exe\" -- \"%1\"";
  set_browser_command(long_command);
  EXPECT_EQ(util::default_browser_command(), long_command);
}

// With Internet Explorer as the browser, the address goes to iexplore.exe as a process argument.
// It is appended after -nohome when the command has no %1, and put in place of "%1" when it has
// one; blanks and quotes are still percent-encoded.
TEST_F(Util, OpenUrlWithInternetExplorerPassesTheAddressAsOneArgument) {
  fs::create_directories(drive_c() / "Program Files" / "Internet Explorer");
  fs::copy_file(PRINT_ARGS_PATH, drive_c() / "Program Files" / "Internet Explorer" / "iexplore.exe");
  const std::wstring ie = LR"(C:\Program Files\Internet Explorer\iexplore.exe)";
  set_browser_command(L"\"" + ie + L"\" -nohome");
  EXPECT_TRUE(util::open_url(L"http://example.com/a b?x=\"1\""));
  set_browser_command(L"\"" + ie + L"\" \"%1\"");
  EXPECT_TRUE(util::open_url(L"https://example.com/"));
  EXPECT_EQ(platform::launch::read_journal(),
            (std::vector<record>{{"process", L"", ie, {L"-nohome", L"http://example.com/a%20b?x=%221%22"}},
                                 {"process", L"", ie, {L"https://example.com/"}}}));
}

// Any other browser in the association is not started directly; the address goes to the shell with
// the verb open.
TEST_F(Util, OpenUrlWithAnotherBrowserGoesThroughTheShellsUrlHandler) {
  platform::launch::set_mode(platform::launch::mode::record_urls);
  set_browser_command(LR"("C:\Program Files\Test App\tray app.exe" -osint -url "%1")");
  EXPECT_TRUE(util::open_url(L"https://example.com/help"));
  EXPECT_EQ(platform::launch::read_journal(), (std::vector<record>{{"url", L"open", L"https://example.com/help", {}}}));
}

TEST_F(Util, TextConversionsUseTheConvertedLength) {
  // LC_CTYPE is process-wide, so the previous setting is saved and put back at the end.
  // setlocale's returned text is copied before the next call can overwrite it.
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = previous ? previous : "C";
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(util::to_wide("Gr\xC3\xBC\xC3\x9F"
                          "e"),
            L"Grüße");  // 7 bytes, 5 characters
  EXPECT_EQ(util::to_narrow(L"Grüße"),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  // An invalid byte becomes U+FFFD instead of ending the conversion.
  EXPECT_EQ(util::to_wide("a\xFF"
                          "b"),
            L"a\uFFFDb");
  EXPECT_EQ(util::to_wide(""), L"");
  std::setlocale(LC_CTYPE, "C");
  // In the plain C locale, ü cannot be narrowed and comes out as '?'.
  EXPECT_EQ(util::to_narrow(L"aüb"), "a?b");
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST_F(Util, SmallTextHelpers) {
  const std::wstring blanks = L" \t\f\v\n\r\\";
  EXPECT_EQ(util::trim_right(L"C:\\ \r\n", blanks), L"C:");
  EXPECT_EQ(util::trim_right(L" \\\t", blanks), L"");
  EXPECT_EQ(util::trim_right(L"", blanks), L"");
  EXPECT_EQ(util::trim_right(L"a b", blanks), L"a b");
  const std::wstring long_text(5000, L'x');
  // A 5000-character argument checks that format_w is not held to a small fixed buffer.
  EXPECT_EQ(util::format_w(L"%s-%d", long_text.c_str(), 42), long_text + L"-42");
  // The system text for error 2 keeps its trailing CR LF; a code with no message gives empty text
  // instead of an error.
  EXPECT_EQ(util::system_error_text_w(2), L"The system cannot find the file specified.\r\n");
  EXPECT_EQ(util::system_error_text_w(0x7FFF1234), L"");
}

// The second argument decides whether missing parents are made too. The result is true only when
// the last folder was newly created, so an existing folder gives false. So does a missing parent
// when the argument is false, or a file in the path.
TEST_F(Util, CreateDirectory) {
  EXPECT_TRUE(util::create_directory(LR"(C:\ProgramData\Corvanel\Dornavel\Logs)", true));
  EXPECT_TRUE(fs::is_directory(drive_c() / "ProgramData" / "Corvanel" / "Dornavel" / "Logs"));
  EXPECT_FALSE(util::create_directory(LR"(C:\ProgramData\Corvanel\Dornavel\Logs)", true));  // nothing created
  EXPECT_FALSE(util::create_directory(LR"(C:\ProgramData\Corvanel)", false));               // exists already
  EXPECT_TRUE(util::create_directory(LR"(C:\ProgramData\Corvanel\Dumps)", false));
  EXPECT_FALSE(util::create_directory(LR"(C:\ProgramData\A\B)", false));  // parent missing
  std::ofstream(drive_c() / "ProgramData" / "file") << "x";
  EXPECT_FALSE(util::create_directory(LR"(C:\ProgramData\file\sub)", true));
}

// system_drive is the drive part of the Windows directory, so it follows set_windows_directory and
// is empty when that directory is empty.
TEST_F(Util, SystemDrive) {
  EXPECT_EQ(system_drive(), L"C:");
  platform::set_windows_directory(LR"(D:\WINNT)");
  EXPECT_EQ(system_drive(), L"D:");
  platform::set_windows_directory(L"");
  EXPECT_EQ(system_drive(), L"");
}

// Both the US form with a time and the year-month-day form parse. A value without a time of day
// prints as the date alone, and a value with invalid status prints as empty text.
TEST(UtilDates, ParseAndFormat) {
  const util::date_value d = util::parse_date(L"3/15/2021 6:30:15 PM");
  EXPECT_EQ(d.status, util::date_value::valid);
  EXPECT_EQ(util::date_to_string(d), L"3/15/2021 6:30:15 PM");
  EXPECT_EQ(util::date_to_string(util::parse_date(L"2021-03-15")), L"3/15/2021");
  EXPECT_EQ(util::date_to_string(util::date_value(1.0, util::date_value::invalid)), L"");
  // Empty text throws BadDate, whose message quotes the input between single quotes.
  try {
    util::parse_date(L"");
    FAIL() << "no exception";
  } catch (const util::BadDate& e) {
    EXPECT_EQ(std::wstring(e.message_w()), L"Couldn't parse date ''");
  }
  EXPECT_THROW(util::parse_date(L"the day after"), util::BadDate);
}

// Each conversion uses the offset in force at that instant: Berlin is UTC+1 in January and UTC+2
// in July.
TEST(UtilDates, UtcToLocalFollowsTheZonesRulesForThatInstant) {
  platform::testing::scoped_time_zone zone("Europe/Berlin");
  // Winter: one hour ahead; summer: two. The result is in days, not minutes.
  EXPECT_EQ(util::date_to_string(util::utc_to_local(util::parse_date(L"1/15/2021 12:00:00 PM"))),
            L"1/15/2021 1:00:00 PM");
  EXPECT_EQ(util::date_to_string(util::utc_to_local(util::parse_date(L"7/15/2021 12:00:00 PM"))),
            L"7/15/2021 2:00:00 PM");
  // 11:30 PM UTC on 31 December plus one hour crosses into the next year, so day, month and year
  // all change.
  EXPECT_EQ(util::date_to_string(util::utc_to_local(util::parse_date(L"12/31/2021 11:30:00 PM"))),
            L"1/1/2022 12:30:00 AM");
  // A second scoped zone is opened while the first still lives. New York in July is UTC-4, so 3:00
  // AM UTC becomes 11:00 PM the day before.
  platform::testing::scoped_time_zone east("America/New_York");
  EXPECT_EQ(util::date_to_string(util::utc_to_local(util::parse_date(L"7/4/2020 3:00:00 AM"))),
            L"7/3/2020 11:00:00 PM");
  // An invalid value throws BadDate instead of being converted.
  EXPECT_THROW(util::utc_to_local(util::date_value(1.0, util::date_value::invalid)), util::BadDate);
}

}  // namespace
