// NotificationWindow.exe <seconds> <folder> <file> [<title>]: see notification.h.
#include <processenv.h>
#include <shellapi.h>
#include <windows.h>

#include <cwchar>
#include <iostream>

#include "../notification.h"

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  // Four or five entries: the program name, the seconds, the folder, the file and the optional
  // title.
  if (!argv || count < 4 || count > 5) {
    std::wcerr << L"usage: NotificationWindow.exe <seconds> <folder> <file> [<title>]\n";
    if (argv) LocalFree(argv);
    return 2;
  }
  // Text that is not a number gives 0, which run_window turns into the default seconds.
  const int seconds = static_cast<int>(std::wcstol(argv[1], nullptr, 10));
  const int code = platform::programs::notification::run_window(seconds, argv[2], argv[3], count == 5 ? argv[4] : L"");
  LocalFree(argv);
  return code;
}
