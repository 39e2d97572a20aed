// Where the engine lives on the machine, and the checked socket between the library and the service.
//
//   C:\Program Files\Common Files\Lorvensa\Gravik   Gravik.dll and GravikService.exe
//   C:\ProgramData\Lorvensa\Gravik                  the service's state: gravik.ini, settings, schedule,
//                                                  exclusions, the Quarantine and Definitions folders
//   <machine>/run/global/gravik.sock                 the service's socket (0600), one per machine
//   <machine>/run/global/gravik-start.lock           taken by a client while it starts the service
//   <machine>/run/global/gravik-service.lock         held by the running service for its whole life
//
// The service log folder is named in gravik.ini ("LogFolder=", a Windows path); by default it is
// C:\ProgramData\Corvanel\Logs.
#pragma once

#include <filesystem>
#include <string>

namespace gravik::locations {

inline constexpr wchar_t install_folder[] = L"C:\\Program Files\\Common Files\\Lorvensa\\Gravik";
inline constexpr wchar_t data_folder[] = L"C:\\ProgramData\\Lorvensa\\Gravik";
inline constexpr wchar_t default_log_folder[] = L"C:\\ProgramData\\Corvanel\\Logs";
inline constexpr char library_name[] = "Gravik.dll";
inline constexpr char service_name[] = "GravikService.exe";

std::filesystem::path socket_path();
std::filesystem::path start_lock_path();
std::filesystem::path service_lock_path();

// The host path of a Windows path of the machine; throws std::runtime_error when it cannot be mapped.
std::filesystem::path host(const std::wstring& windows_path);

// A connected stream socket to the service, its peer checked (the same user); -1 when there is none.
int connect_to_service();

// True when the peer of a connected Unix socket runs as this process's user.
bool peer_is_trusted(int fd);

// Takes a lock file (flock, exclusive). Waits at most timeout_ms (0: one try). Answers the open descriptor
// holding the lock, or -1.
int take_lock(const std::filesystem::path& file, int timeout_ms);

}  // namespace gravik::locations
