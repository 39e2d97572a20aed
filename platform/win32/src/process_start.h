// Starting programs, shared by CreateProcessW and the shell's launch functions.
#pragma once

#include <processthreadsapi.h>
#include <windef.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::win32 {

// The command line split by the Windows rules (the first element with the program's rules).
std::vector<std::wstring> split_command_line(std::wstring_view command_line);
// One argument quoted so that split_command_line gives it back unchanged.
std::wstring quote_argument(std::wstring_view argument);

struct resolved_program {
  DWORD error = 0;  // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ...
  std::filesystem::path host;
  bool executable = false;  // a regular file the host can run
};
// Finds the program the way CreateProcessW does (see processthreadsapi.h).
resolved_program resolve_program(std::wstring_view program);

struct start_request {
  std::wstring program;       // as given: a Windows path or a bare name
  std::wstring command_line;  // the text the child sees; split for its argument vector
  std::wstring directory;     // Windows path, or empty for the current one
  std::wstring verb;          // "" for CreateProcessW, else the shell verb (journal)
  std::wstring parameters;    // the shell's parameters (the shell's journal of elevations)
  // "runas": past the need for administrator rights. The image is opened and checked once and started from that
  // descriptor; one outside the machine's protected folders whose signature does not verify is refused
  // (ERROR_ACCESS_DENIED), and the shell's journal keeps the grant or the refusal.
  bool elevated = false;
};
// Records the start in the launch journal and starts (unless the journal's mode says record only).
// Returns 0 or a Windows error code; *info gets the handles and ids.
DWORD start_process(const start_request& request, PROCESS_INFORMATION* info);

// Hands an address (or a host file) to the desktop's opener, without waiting for it; 0 or a Windows error.
DWORD start_opener(const std::string& target_utf8);

// Whether the program's manifest asks for administrator rights (platform/launch_journal.h).
bool requires_elevation(const std::filesystem::path& host_program);

// Text conversions at the host boundary.
std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view text);

}  // namespace platform::win32
