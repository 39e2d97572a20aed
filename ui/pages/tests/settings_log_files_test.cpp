// The service log list's order and the names the page lets through to the shell and the engine.
#include "ui/pages/settings_log_files.h"

#include <gtest/gtest.h>

namespace {

// Every time falls on the same day, so the order depends only on hour, minute and second.
SYSTEMTIME at(int hour, int minute, int second = 0) {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 3;
  t.wDay = 10;
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  return t;
}

TEST(log_file_list, newest_first_and_equal_seconds_keep_their_order) {
  pages::log_file_list list;
  list.insert({L"ten.log", at(10, 0)});
  list.insert({L"eleven.log", at(11, 0)});
  list.insert({L"also_ten.log", at(10, 0)});
  list.insert({L"noon.log", at(12, 0)});
  std::vector<std::wstring> names;
  for (const auto& e : list.entries()) names.push_back(e.name);
  // The two 10:00 entries keep their insertion order: ten.log stays before also_ten.log.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"noon.log", L"eleven.log", L"ten.log", L"also_ten.log"}));

  pages::log_file_list same;
  for (const auto& e : list.entries()) same.insert(e);
  // Reinserting the entries in list order gives an equal list; == also compares times, as the
  // one-second change shows.
  EXPECT_TRUE(same == list);
  same.remove(L"ten.log");
  same.insert({L"ten.log", at(10, 0, 1)});  // one second later: the list changed
  EXPECT_FALSE(same == list);
  same.clear();
  // After clear, the list holds only what is inserted later.
  same.insert({L"one.log", at(9, 0)});  // a list filled again starts afresh
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same.entries().front().name, L"one.log");
}

TEST(log_file_list, only_plain_log_names_of_the_folder_pass) {
  for (const wchar_t* name : {L"ScanService.log", L"old.LOG", L"a b.log"})
    EXPECT_TRUE(pages::is_plain_log_name(name)) << name;
  // Refused: any path part, a drive, a stream, a wildcard, nothing before .log, another extension,
  // and the empty name.
  for (const wchar_t* name : {L"..\\..\\Windows\\system.log", L"C:\\Windows\\system.log", L"../x.log", L"sub\\x.log",
                              L"..", L".log", L"readme.txt", L"*.log", L"x.log:stream", L""})
    EXPECT_FALSE(pages::is_plain_log_name(name)) << name;
}

TEST(log_file_list, shell_failures_have_their_texts) {
  EXPECT_EQ(pages::shell_execute_error_text(2), L"The specified file was not found.");
  // The test expects the leading space in this text as it stands.
  EXPECT_EQ(pages::shell_execute_error_text(26), L" A sharing violation occurred.");
  EXPECT_EQ(pages::shell_execute_error_text(32), pages::shell_execute_error_text(28));
  // Codes without a text of their own give "Unknown code" followed by the number.
  EXPECT_EQ(pages::shell_execute_error_text(99), L"Unknown code 99");
}

}  // namespace
