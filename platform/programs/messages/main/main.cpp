// UlmaricMessages.exe: the suite's message program, as the products start it with the suite's message data.
//
//   UlmaricMessages.exe "<message data>"
//
// The data is the suite's own (suite.cfg m_msg_system_data) and names the messages its server has for the user;
// the machine has no message server, so the program takes its one argument and ends. Exit codes: 0 done; 2 not
// exactly one argument (usage on standard error).
#include <processenv.h>
#include <shellapi.h>
#include <windows.h>

#include <iostream>

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv) LocalFree(argv);
  if (count != 2) {
    std::wcerr << L"usage: UlmaricMessages.exe \"<message data>\"\n";
    return 2;
  }
  return 0;
}
