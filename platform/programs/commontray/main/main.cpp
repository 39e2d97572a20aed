// UlmaricTray.exe: the suite's common tray (commontray.h).
#include <processenv.h>
#include <shellapi.h>
#include <windows.h>

#include <iostream>

#include "../commontray.h"

int main() {
  int count = 0;
  // Splits the command line into arguments; if that fails, argv is null, no arguments are
  // collected, and parse fails, so usage is printed and the exit code is 2.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments;
  // Starts at 1 to skip the program name, as parse expects only the arguments after it.
  for (int i = 1; argv && i < count; ++i) arguments.emplace_back(argv[i]);
  // The arguments are copied into the vector first, so the array can be freed here.
  if (argv) LocalFree(argv);
  platform::programs::commontray::request r;
  if (!platform::programs::commontray::parse(arguments, r)) {
    std::wcerr << L"usage: UlmaricTray.exe /update <product code> /lang <language code>\n";
    return 2;
  }
  return platform::programs::commontray::run(r);
}
