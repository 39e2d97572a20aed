// ShellExecuteW and ShellExecuteExW: programs, web addresses and documents (see shellapi.h).
#include <errhandlingapi.h>
#include <handleapi.h>
#include <platform/launch_journal.h>
#include <platform/paths.h>
#include <platform/registry.h>
#include <platform/shell_record.h>
#include <shellapi.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winerror.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <optional>
#include <thread>

#include "process_start.h"

extern char** environ;

namespace platform::win32 {

namespace {

constexpr DWORD no_association = ERROR_NO_ASSOCIATION;
constexpr wchar_t windows_installer[] = L"C:\\Windows\\System32\\msiexec.exe";

// Copies the text and lowercases each character with towlower, so that verbs, schemes, file
// suffixes and program names compare without regard to case.
std::wstring lower(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

// The scheme of an address ("http"), or empty for anything that is not one ("C:\x" is a path).
std::wstring scheme_of(std::wstring_view target) {
  // There is no scheme when there is no colon or the colon comes before index 2. A single letter
  // before the colon is treated as a drive, so "C:\x" gives empty and "ab:x" gives "ab".
  const auto colon = target.find(L':');
  if (colon == std::wstring_view::npos || colon < 2) return {};
  for (size_t i = 0; i < colon; ++i) {
    const wchar_t c = target[i];
    // The first character must be a letter, and digits, '+', '-' and '.' are accepted only after
    // it. For example "svn+ssh:" passes, but "1ab:" and "a b:" give empty.
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                    (i > 0 && ((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.'));
    if (!ok) return {};
  }
  return lower(target.substr(0, colon));
}

bool is_web_address(std::wstring_view address) {
  const auto scheme = scheme_of(address);
  // Only http and https count as web addresses, so any other scheme makes execute fail with no
  // association.
  if (scheme != L"http" && scheme != L"https") return false;
  // Any control character (below 0x20, or 0x7f) anywhere in the address rejects it, so a tab or
  // line break never reaches the opener's argument.
  for (wchar_t c : address)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// The address of "rundll32.exe url.dll,FileProtocolHandler <address>", or nullopt for other programs.
std::optional<std::wstring> file_protocol_address(std::wstring_view file, std::wstring_view parameters) {
  // Only the last path component is compared, after lowercasing, so
  // "C:\Windows\System32\RunDll32.EXE" and "rundll32" both match.
  std::wstring name = lower(file);
  const auto slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  if (name != L"rundll32.exe" && name != L"rundll32") return std::nullopt;
  const std::wstring prefix = L"url.dll,fileprotocolhandler";
  std::wstring_view p = parameters;
  while (!p.empty() && (p.front() == L' ' || p.front() == L'\t')) p.remove_prefix(1);
  if (lower(p.substr(0, prefix.size())) != prefix) return std::nullopt;
  p.remove_prefix(std::min(prefix.size(), p.size()));
  while (!p.empty() && (p.front() == L' ' || p.front() == L'\t')) p.remove_prefix(1);
  while (!p.empty() && (p.back() == L' ' || p.back() == L'\t')) p.remove_suffix(1);
  // The result may be empty when nothing follows the prefix, and is_web_address then rejects it.
  return std::wstring(p);
}

// error is the value for SetLastError. code is the ShellExecuteW result, where values above 32
// mean success. process is filled only when the caller asked to keep the handle and a program
// started.
struct shell_result {
  DWORD error = 0;    // 0 on success
  INT_PTR code = 42;  // ShellExecuteW's answer
  HANDLE process = nullptr;
};

shell_result failure(DWORD error, INT_PTR code) { return {error, code, nullptr}; }

// A journal entry is appended for every call. The opener is spawned only in start mode; in any
// other mode this reports success without launching anything. An opener that cannot be spawned
// maps to SE_ERR_NOASSOC.
shell_result open_with_opener(const std::string& kind, std::wstring_view verb, const std::wstring& target,
                              const std::string& host_target) {
  platform::launch::append({kind, std::wstring(verb), target, {}});
  if (platform::launch::current_mode() != platform::launch::mode::start) return {};
  if (const DWORD error = start_opener(host_target)) return failure(error, SE_ERR_NOASSOC);
  return {};
}

shell_result execute(std::wstring_view verb_in, const wchar_t* file, const wchar_t* parameters,
                     const wchar_t* directory, bool keep_process) {
  // A null or empty file fails with SE_ERR_FNF before the verb is checked.
  if (!file || !*file) return failure(ERROR_FILE_NOT_FOUND, SE_ERR_FNF);
  const std::wstring verb = verb_in.empty() ? L"open" : lower(verb_in);
  // Only "open" and "runas" are handled; any other verb, such as "print", fails with no
  // association.
  if (verb != L"open" && verb != L"runas") return failure(no_association, SE_ERR_NOASSOC);
  const std::wstring params = parameters ? parameters : L"";
  // A folder opens in the file manager, as the Windows shell opens it in Explorer.
  if (const auto folder = platform::paths::to_host(file); folder.error == 0 && !folder.host.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder.host, ec))
      return open_with_opener("document", verb, file, folder.host.string());
  }

  // Anything shaped like a scheme is decided here: web addresses go to the opener, and every other
  // scheme fails without touching the file system.
  if (!scheme_of(file).empty()) {
    if (!is_web_address(file)) return failure(no_association, SE_ERR_NOASSOC);
    return open_with_opener("url", verb, file, utf8(file));
  }
  // A rundll32 FileProtocolHandler call is turned into a URL open of its argument, so rundll32
  // itself is never started.
  if (auto address = file_protocol_address(file, params)) {
    if (!is_web_address(*address)) return failure(no_association, SE_ERR_NOASSOC);
    return open_with_opener("url", verb, *address, utf8(*address));
  }

  auto program = resolve_program(file);
  // If the path is not found the result is SE_ERR_PNF; every other resolution error gives
  // SE_ERR_FNF.
  if (program.error) return failure(program.error, program.error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_FNF);
  std::wstring run_file = file;
  std::wstring run_params = params;
  // A file that resolves but is not executable is either an .msi handed to the installer or a
  // document handed to the opener.
  if (!program.executable) {
    // An installer package opens with the machine's Windows Installer, as its file association says on Windows.
    const std::wstring name = lower(file);
    const auto installer = resolve_program(windows_installer);
    // Requiring more than four characters keeps a bare ".msi" name out. The installer is used only
    // if it resolves and is executable itself; otherwise the package opens as a document.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, L".msi") == 0 && !installer.error && installer.executable) {
      run_file = windows_installer;
      // The package path is quoted, so "C:\a b.msi" cannot split into two arguments after "/i".
      run_params = L"/i " + quote_argument(file);
      program = installer;
    } else {
      return open_with_opener("document", verb, file, program.host.string());
    }
  }

  start_request request;
  request.program = run_file;
  // The command line is the quoted program, then a space and the parameters exactly as given. The
  // space is left out when there are no parameters.
  request.command_line = quote_argument(run_file) + (run_params.empty() ? L"" : L" " + run_params);
  request.directory = directory ? directory : L"";
  request.verb = verb;
  request.parameters = run_params;
  // "runas", and an "open" of a program whose manifest asks for administrator rights, go past the consent prompt
  // a person would answer; the journal of the shell keeps what was granted or refused (start_process).
  request.elevated = verb == L"runas" || (requires_elevation(program.host) && !platform::registry::elevated());
  PROCESS_INFORMATION info{};
  if (const DWORD error = start_process(request, &info)) {
    // A start error below 32 is passed through as the ShellExecute code; for example
    // ERROR_FILE_NOT_FOUND (2) gives SE_ERR_FNF (2). Larger errors become SE_ERR_ACCESSDENIED.
    INT_PTR code = error < 32 ? static_cast<INT_PTR>(error) : SE_ERR_ACCESSDENIED;
    if (error == ERROR_ELEVATION_REQUIRED) code = SE_ERR_ACCESSDENIED;
    return failure(error, code);
  }
  // The thread handle is never given out, so it is closed at once.
  CloseHandle(info.hThread);
  shell_result ok;
  // When keep_process is set, ownership of the process handle passes to the caller, who must close
  // it; otherwise it is closed here.
  if (keep_process)
    ok.process = info.hProcess;
  else
    CloseHandle(info.hProcess);
  return ok;
}

}  // namespace

// Spawns xdg-open, found on PATH, with the target as its only argument. It reports no_association
// only if the spawn itself fails; xdg-open's own exit status is never examined.
DWORD start_opener(const std::string& target) {
  std::string program = "xdg-open";
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors from 3 upward are closed in the child, so only stdin, stdout and stderr pass to
  // the opener.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return no_association;
  // A detached thread reaps the child so it does not stay a zombie. The wait is retried while it
  // is interrupted by a signal.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace platform::win32

// A null operation becomes the empty verb, which execute treats as "open". Last error is set only
// on failure, and the code cast to HINSTANCE is above 32 on success.
HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory, INT) {
  const auto r = platform::win32::execute(lpOperation ? lpOperation : L"", lpFile, lpParameters, lpDirectory, false);
  if (r.error) SetLastError(r.error);
  return reinterpret_cast<HINSTANCE>(r.code);
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  // cbSize must equal this structure's size exactly; anything else is rejected before any field is
  // read.
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool keep = (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
  const auto r = platform::win32::execute(info->lpVerb ? info->lpVerb : L"", info->lpFile, info->lpParameters,
                                          info->lpDirectory, keep);
  // hInstApp is written on success and on failure alike.
  info->hInstApp = reinterpret_cast<HINSTANCE>(r.code);
  // hProcess is written only when SEE_MASK_NOCLOSEPROCESS is set. It stays null for folders,
  // documents, URLs and failures.
  if (keep) info->hProcess = r.process;
  if (r.error) {
    SetLastError(r.error);
    return FALSE;
  }
  return TRUE;
}
