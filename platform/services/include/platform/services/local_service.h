// The product family's local service, as installed on a machine, and its controls for tests and tools.
//
// UlmaricService.exe serves one RPC endpoint per process (platform/rpc.h), started on demand by the first
// client (the service registration names the program and the endpoint). It answers two interfaces:
//   configuration ddb014fe-cfe7-44b8-abf6-b0a27445a5f2 1.0: 0 is the service ready (1); 1 set the language
//                 (product code, language code)
//   update        2002eb96-8393-42fd-849c-7aaf3591742d 1.0: 2 start an update, 3 stop it (product code);
//                 4 set an update mode (product code, mode text, value). An update runs the scanning engine's
//                 definitions update (one that runs already is followed) and is reported on the update notices'
//                 pipe the registration names (notice_pipe.h; the kinds and their order: service/update_runs.h)
// A procedure answers 1 when done and 0 for invalid usage (an empty product code, language code or mode).
// What it is told is kept in its state file, C:\ProgramData\Corvanel\Service\<pipe name>.state, one
// "key=value" line each (UTF-8; "%", "=", CR and LF in keys and values as %XX):
//   language.<product>=<code>   update_running.<product>=1|0   update_mode.<product>.<mode>=<value>
// Script (tests): C:\ProgramData\Corvanel\Service\<pipe name>.script, read on every call, one rule a line:
//   answer <procedure> <value>   the procedure answers the value and does nothing else
//   hang <procedure>             the procedure never answers
// The service ends after PRODUCT_SERVICE_LINGER_MS (default 30000) without calls, when asked to stop, or
// when its machine is removed.
//
// Any thread may call these functions; they act on the current machine (MACHINE_ROOT).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace platform::services {

inline constexpr wchar_t program_path[] = L"C:\\Program Files\\Corvanel\\Service\\UlmaricService.exe";
inline constexpr wchar_t data_folder[] = L"C:\\ProgramData\\Corvanel\\Service";

// Copies the built service program to program_path (a running service keeps its old file). Throws
// std::exception on failure.
void install_program();

// Registers the service `name` for the endpoint ("\pipe\<name>"), to be started on demand, and for the update
// notices' pipe ("\\.\pipe\<name>", none when empty; its notices: update_runs in the service, notice_pipe.h).
// Writes HKEY_LOCAL_MACHINE: the process must be elevated (an installer). Throws std::exception on failure.
void register_service(const std::wstring& name, const std::wstring& endpoint, const std::wstring& notice_pipe = {});

// Removes the service's registration (an uninstaller; elevated): its endpoint then has no service to start.
void unregister_service(const std::wstring& name);

// Host paths of an endpoint's state and script files.
std::filesystem::path state_file(const std::wstring& endpoint);
std::filesystem::path script_file(const std::wstring& endpoint);

// The state file's entries (empty when there is none).
std::map<std::string, std::string> state(const std::wstring& endpoint);

// Replaces the script (an empty text removes it).
void set_script(const std::wstring& endpoint, const std::string& text);

// Whether a service serves the endpoint now, and asking it to end (true once none runs).
bool running(const std::wstring& endpoint);
bool stop(const std::wstring& endpoint, std::chrono::milliseconds wait = std::chrono::seconds(15));

}  // namespace platform::services
