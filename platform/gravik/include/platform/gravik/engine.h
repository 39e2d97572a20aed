// Installing the scanning engine into a machine, and reaching its service from tests and tools.
//
// install() copies Gravik.dll and GravikService.exe (as built) to the machine's
// C:\Program Files\Common Files\Lorvensa\Gravik\, and lays out the engine's data folder
// C:\ProgramData\Lorvensa\Gravik\ with gravik.ini (the service log folder: C:\ProgramData\<company>\Logs)
// and the first definitions, unless they are there already. Throws std::filesystem::filesystem_error.
//
// install_for_tests() does the same with the service made for tests: the only one that takes test scripts.
//
// control() sends one command to the running service of the current machine (MACHINE_ROOT) and answers its
// reply text; nullopt when no service runs. Every service takes "ping" and "shutdown". A service installed
// for tests also takes the script rules (result, withhold, delay, first_reports, scan_pause, fail_threads, clear; also
// read at start from the file named by GRAVIK_SCRIPT), "journal" (one line per call received: the entry
// point's name and its arguments), "journal_clear", "time_offset <seconds>" (the service's clock runs ahead
// by that much, at most about 300 years either way), "run_schedule" (checks the schedule now) and
// "emit_state <raw>" (reports a raw engine state to every client) and "watch_hold <0|1>" (real-time
// protection reads no file events while held, so that the system's queue of them overflows as it would behind a
// busy service; an error while protection is off); the production service answers them
// "error: unknown command".
//
// Any thread may call these functions.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::gravik {

// The Windows path the product loads the library from.
inline constexpr wchar_t library_path[] = L"C:\\Program Files\\Common Files\\Lorvensa\\Gravik\\Gravik.dll";
inline constexpr wchar_t data_folder[] = L"C:\\ProgramData\\Lorvensa\\Gravik";

// Answers the host path of the installed Gravik.dll.
std::filesystem::path install(const std::filesystem::path& machine_root, const std::wstring& company = L"Corvanel");
std::filesystem::path install_for_tests(const std::filesystem::path& machine_root,
                                        const std::wstring& company = L"Corvanel");

// Names the machine's update sources folder to the engine (gravik.ini "UpdateSources="): the engine reads an
// http or https update address "scheme://host/a/b/" from "<folder>\host\a\b" (a folder holding gravik.def, or
// the file itself). Sets the update address the engine starts with (gravik.ini "UpdateUrl=") unless one is set
// already. Throws std::filesystem::filesystem_error.
void set_update_sources(const std::filesystem::path& machine_root, const std::wstring& folder,
                        const std::wstring& default_update_url);

// True when the machine's engine holds settings somebody set (its settings, its schedule or the real-time
// protection state were stored): an installation keeps them.
bool holds_settings(const std::filesystem::path& machine_root);

// The first definitions install() lays down.
inline constexpr char initial_definitions_version[] = "2024.06.01.1";

std::optional<std::string> control(const std::string& command);

// True while a service runs on the current machine.
bool service_running();

// Asks the running service to end and waits until it has; true when none runs any more.
bool stop_service(std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace platform::gravik
