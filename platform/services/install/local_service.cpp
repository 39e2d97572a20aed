/*
 * Installs the service program, writes and removes its registry registration, and gives tools
 * access to the per-endpoint state and script files in the data folder. Both files are named by
 * files::pipe_stem of the endpoint under files::data_folder_host, so looking one up also creates
 * the folder. Running and stopping are handed to the RPC library's instance lock and stop call.
 */
#include "platform/services/local_service.h"

#include <platform/paths.h>
#include <platform/rpc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>
#include <winreg.h>

#include <fstream>
#include <stdexcept>

#include "../common/files.h"

namespace platform::services {

namespace fs = std::filesystem;

namespace {

// Throws when the Windows path has no host equivalent, so callers never use an empty path.
fs::path host(const std::wstring& windows_path) {
  const auto m = platform::paths::to_host(windows_path);
  if (m.error != 0 || m.host.empty()) throw std::runtime_error("cannot map a path of the machine");
  return m.host;
}

void set_text(HKEY key, const wchar_t* name, const std::wstring& value) {
  // REG_SZ sizes are in bytes and count the terminating NUL: L"ab" gives 3 * sizeof(WCHAR).
  const LONG r = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  if (r != ERROR_SUCCESS) throw std::runtime_error("cannot write a service registration: " + std::to_string(r));
}

}  // namespace

void install_program() {
  const fs::path target = host(program_path);
  fs::create_directories(target.parent_path());
  // Under a name of this process's own, then moved over the program in one step: two installations at once
  // never share (and move away) one temporary file, and a running service keeps its old program.
  const fs::path pending = target.string() + "." + std::to_string(::getpid()) + ".new";
  try {
    // Any failure of the copy, the rename or the folder creation above leaves the installed
    // program as it was.
    fs::copy_file(LOCAL_SERVICE_BUILT_PROGRAM, pending, fs::copy_options::overwrite_existing);
    ::chmod(pending.c_str(), 0755);
    fs::rename(pending, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(pending, ignored);
    throw;
  }
}

void register_service(const std::wstring& name, const std::wstring& endpoint, const std::wstring& notice_pipe) {
  HKEY key = nullptr;
  const std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + name;
  LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  try {
    if (r != ERROR_SUCCESS) throw std::runtime_error("cannot register the service: " + std::to_string(r));
    // The program path is quoted because it contains spaces; the notice pipe is passed as an
    // argument and also kept as a value of its own.
    std::wstring image = L"\"" + std::wstring(program_path) + L"\"";
    if (!notice_pipe.empty()) image += L" --notice-pipe=" + notice_pipe;
    set_text(key, L"ImagePath", image);
    set_text(key, L"RpcEndpoint", endpoint);
    if (!notice_pipe.empty()) set_text(key, L"NoticePipe", notice_pipe);
    const DWORD automatic = 2;
    r = RegSetValueExW(key, L"Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&automatic), sizeof automatic);
    if (r != ERROR_SUCCESS) throw std::runtime_error("cannot register the service: " + std::to_string(r));
  } catch (...) {
    // key stays null when the create failed, so only an opened key is closed; the success path
    // closes it below.
    if (key) RegCloseKey(key);
    throw;
  }
  RegCloseKey(key);
}

void unregister_service(const std::wstring& name) {
  const std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + name;
  const LONG r = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  // A registration that is already gone counts as removed, so uninstalling twice does not throw.
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
    throw std::runtime_error("cannot remove the service registration: " + std::to_string(r));
}

fs::path state_file(const std::wstring& endpoint) {
  return files::data_folder_host() / (files::pipe_stem(endpoint) + ".state");
}

fs::path script_file(const std::wstring& endpoint) {
  return files::data_folder_host() / (files::pipe_stem(endpoint) + ".script");
}

std::map<std::string, std::string> state(const std::wstring& endpoint) {
  return files::read_state(state_file(endpoint));
}

void set_script(const std::wstring& endpoint, const std::string& text) {
  const fs::path file = script_file(endpoint);
  // An empty text means no script; fs::remove on a missing file does not throw.
  if (text.empty()) {
    fs::remove(file);
    return;
  }
  const fs::path pending = file.string() + ".new";
  {
    std::ofstream out(pending, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write the service's script");
  }
  // The service reads the script on every call, so it is written beside it and renamed over it: a
  // reader never sees half a script.
  fs::rename(pending, file);
}

bool running(const std::wstring& endpoint) {
  const int fd = platform::rpc::take_instance_lock(endpoint);
  // A negative result counts as a running service; a lock that was obtained is released at once so
  // a service can still start.
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

bool stop(const std::wstring& endpoint, std::chrono::milliseconds wait) {
  return platform::rpc::stop_server(endpoint, wait);
}

}  // namespace platform::services
