// UlmaricSuite.exe: the suite launcher.
#include <processenv.h>

#include <iostream>

#include "../../host/host.h"
#include "../launcher.h"

int main() {
  // arguments_of drops the program element by the Windows rules, so run sees only the arguments.
  return platform::programs::launcher::run(platform::programs::host::arguments_of(GetCommandLineW()), std::wcerr);
}
