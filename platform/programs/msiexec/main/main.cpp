// msiexec.exe: the machine's Windows Installer (msiexec.h).
#include <processenv.h>
#include <shellapi.h>
#include <windows.h>

#include <iostream>

#include "../msiexec.h"

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments;
  // Element 0 is the program. When splitting fails the list stays empty, which run answers with
  // invalid_command_line, so the usage is printed.
  for (int i = 1; argv && i < count; ++i) arguments.emplace_back(argv[i]);
  if (argv) LocalFree(argv);
  const int code = platform::programs::msiexec::run(arguments);
  if (code == platform::programs::msiexec::invalid_command_line) std::wcerr << L"usage: msiexec.exe /i <package>\n";
  return code;
}
