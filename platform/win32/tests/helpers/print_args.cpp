// A program the process tests start: it writes what it was given to the file named by PRINT_ARGS_OUT (its
// command line, then each host argument after the program, NUL-separated, UTF-8), its environment to the file named
// by PRINT_ARGS_ENVIRONMENT when that is set (one NUL-terminated "NAME=value" each), and then:
//   an argument "/exit:N"  ends with exit code N;
//   an argument "/wait"    waits until it is killed.
#include <processenv.h>
#include <platform/paths.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  if (const char* out = std::getenv("PRINT_ARGS_OUT")) {
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    const std::string command_line = platform::paths::host_name(GetCommandLineW());
    file.write(command_line.data(), static_cast<std::streamsize>(command_line.size()));
    file.put('\0');
    for (int i = 1; i < argc; ++i) {
      file << argv[i];
      file.put('\0');
    }
  }
  if (const char* out = std::getenv("PRINT_ARGS_ENVIRONMENT")) {
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    for (char** e = environ; *e; ++e) {
      file << *e;
      file.put('\0');
    }
  }
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("/exit:", 0) == 0) code = std::atoi(a.c_str() + 6);
    if (a == "/wait")
      for (;;) ::pause();
  }
  return code;
}
