/*
 * Checks environment-variable expansion and lookup on a test machine: the machine's Windows-style
 * path variables, names that do not resolve, a process's own variables layered over the host's,
 * and the sizes reported for buffers that are too small. expand() asks ExpandEnvironmentStringsW
 * for the needed size first, then expands into a string of exactly that size and drops the
 * trailing zero.
 */
#include <gtest/gtest.h>
#include <platform/machine.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring expand(const wchar_t* text) {
  const DWORD needed = ExpandEnvironmentStringsW(text, nullptr, 0);
  std::wstring out(needed, L'\0');
  EXPECT_EQ(ExpandEnvironmentStringsW(text, out.data(), needed), needed);
  // needed counts the terminating zero. For example, "%SystemRoot%\x" needs 13 for the 12
  // characters of "C:\Windows\x", so the string is cut back by one.
  out.resize(needed - 1);
  return out;
}

class Environment : public platform::testing::machine_test {};

TEST_F(Environment, MachineVariablesAreWindowsPaths) {
  const std::string user = platform::machine::user_name();
  const std::wstring profile = L"C:\\Users\\" + std::wstring(user.begin(), user.end());
  EXPECT_EQ(expand(L"%SystemRoot%\\x"), L"C:\\Windows\\x");
  // Names match without regard to case, and two references side by side expand independently.
  EXPECT_EQ(expand(L"%systemdrive%%WINDIR%"), L"C:C:\\Windows");
  EXPECT_EQ(expand(L"%ProgramFiles%|%CommonProgramFiles%"), L"C:\\Program Files|C:\\Program Files\\Common Files");
  EXPECT_EQ(expand(L"%ProgramData%|%ALLUSERSPROFILE%"), L"C:\\ProgramData|C:\\ProgramData");
  EXPECT_EQ(expand(L"%APPDATA%"), profile + L"\\AppData\\Roaming");
  EXPECT_EQ(expand(L"%LocalAppData%"), profile + L"\\AppData\\Local");
  EXPECT_EQ(expand(L"%TEMP%|%tmp%"), profile + L"\\AppData\\Local\\Temp|" + profile + L"\\AppData\\Local\\Temp");
  EXPECT_EQ(expand(L"%USERPROFILE%"), profile);
}

TEST_F(Environment, UnknownNamesAndLonePercentsStay) {
  EXPECT_EQ(expand(L"%NoSuchVariable_1234%\\x"), L"%NoSuchVariable_1234%\\x");
  EXPECT_EQ(expand(L"100%"), L"100%");
  // The unknown name keeps its opening % and its text, and its closing % is then reused as the
  // opening of %SystemDrive%, which expands to C:.
  EXPECT_EQ(expand(L"%unknown_987%SystemDrive%"), L"%unknown_987C:");
  EXPECT_EQ(expand(L"%%"), L"%%");
}

TEST_F(Environment, HostAndOwnVariables) {
  ::setenv("ULMARIC_TEST_VAR", "host value", 1);
  EXPECT_EQ(expand(L"[%ulmaric_test_var%]"), L"[host value]");
  // A variable set through SetEnvironmentVariableW hides the host's value of the same name until
  // it is deleted with nullptr.
  ASSERT_TRUE(SetEnvironmentVariableW(L"Ulmaric_Test_Var", L"mine"));
  EXPECT_EQ(expand(L"[%ULMARIC_TEST_VAR%]"), L"[mine]");
  WCHAR buffer[8];
  EXPECT_EQ(GetEnvironmentVariableW(L"ulmaric_test_var", buffer, 8), 4u);
  EXPECT_EQ(std::wstring(buffer), L"mine");
  // When the value fits, the result is its length without the zero (4). When it does not fit, the
  // result is the size needed including the zero.
  EXPECT_EQ(GetEnvironmentVariableW(L"ulmaric_test_var", buffer, 4), 5u);  // needs 5 with the zero
  ASSERT_TRUE(SetEnvironmentVariableW(L"ULMARIC_TEST_VAR", nullptr));
  EXPECT_EQ(expand(L"%ULMARIC_TEST_VAR%"), L"host value");
  ::unsetenv("ULMARIC_TEST_VAR");
  SetLastError(0);
  // Once the variable is gone from both the process and the host, lookup returns 0 with
  // ERROR_ENVVAR_NOT_FOUND.
  EXPECT_EQ(GetEnvironmentVariableW(L"ULMARIC_TEST_VAR", buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST_F(Environment, ReturnsTheNeededSizeAndLeavesASmallBufferAlone) {
  WCHAR small[4] = {L'x', L'x', L'x', L'x'};
  const DWORD needed = ExpandEnvironmentStringsW(L"%SystemRoot%", small, 4);
  EXPECT_EQ(needed, 11u);  // "C:\Windows" and its zero
  // A buffer that is too small gets only the needed size back, and its contents stay untouched.
  EXPECT_EQ(small[0], L'x');
  char narrow[32];
  // The narrow form counts the zero too: "C:\a" is 4 chars, so 5.
  EXPECT_EQ(ExpandEnvironmentStringsA("%SystemDrive%\\a", narrow, sizeof narrow), 5u);
  EXPECT_STREQ(narrow, "C:\\a");
}

}  // namespace
