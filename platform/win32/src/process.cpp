// CreateProcessW and the process objects behind its handles.
//
// Each started child has one reaper thread that waits for its end, keeps the exit status and makes an eventfd
// readable; the process and thread handles share that state, so they stay waitable after the child is gone
// and no child is left a zombie when its handles are closed at once.
#include <errhandlingapi.h>
#include <handleapi.h>
#include <platform/launch_journal.h>
#include <platform/machine.h>
#include <platform/package_signature.h>
#include <platform/paths.h>
#include <platform/registry.h>
#include <platform/shell_record.h>
#include <processenv.h>
#include <processthreadsapi.h>
#include <sysinfoapi.h>
#include <winerror.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "kernel_object.h"
#include "process_start.h"

extern char** environ;

namespace platform::win32 {
namespace fs = std::filesystem;

namespace {

constexpr const char* command_line_variable = "MACHINE_COMMAND_LINE";
constexpr const char* command_line_parent_variable = "MACHINE_COMMAND_LINE_PARENT";

struct process_state {
  std::mutex lock;
  pid_t pid = 0;
  bool ended = false;
  bool terminated = false;
  DWORD exit_code = STILL_ACTIVE;
  DWORD terminate_code = 0;
  int event_fd = -1;

  process_state() : event_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~process_state() {
    if (event_fd >= 0) ::close(event_fd);
  }

  void finish(DWORD code) {
    {
      std::lock_guard guard(lock);
      ended = true;
      exit_code = terminated ? terminate_code : code;
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(event_fd, &one, sizeof one);
  }
};

DWORD status_to_exit_code(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    switch (WTERMSIG(status)) {
      case SIGSEGV:
      case SIGBUS:
        return 0xC0000005u;
      case SIGILL:
        return 0xC000001Du;
      case SIGFPE:
        return 0xC0000094u;
      case SIGABRT:
        return 3u;
      default:
        return 0xC000013Au;
    }
  }
  return 1;
}

// A process handle and its primary thread's handle: both signalled once the process has ended.
class process_object : public kernel_object {
 public:
  explicit process_object(std::shared_ptr<process_state> state) : state_(std::move(state)) {}
  bool waitable() const override { return true; }
  int wait_fd() const override { return state_->event_fd; }
  acquire_result try_acquire() override {
    std::lock_guard guard(state_->lock);
    return state_->ended ? acquire_result::acquired : acquire_result::not_signalled;
  }
  bool signalled() const override {
    std::lock_guard guard(state_->lock);
    return state_->ended;
  }
  const std::shared_ptr<process_state>& state() const { return state_; }

 private:
  std::shared_ptr<process_state> state_;
};

class process_thread_object : public process_object {
 public:
  using process_object::process_object;
};

void reap_in_background(std::shared_ptr<process_state> state) {
  std::thread([state] {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(state->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    state->finish(r < 0 ? 1u : status_to_exit_code(status));
  }).detach();
}

// What the C library drops from the environment of a program run with raised rights (a secure execution, glibc's
// list up to 2.36 with the tunables it erases): the dynamic loader's variables and the others that name files or
// code the program would load. A user's program sets them for its own children; an elevated child never gets them,
// or an LD_PRELOAD would run the user's library inside the administrator's process.
constexpr std::string_view secure_execution_drops[] = {
    "GCONV_PATH",     "GETCONF_DIR",      "GLIBC_TUNABLES",  "HOSTALIASES",   "LD_AUDIT",
    "LD_DEBUG",       "LD_DEBUG_OUTPUT",  "LD_DYNAMIC_WEAK", "LD_HWCAP_MASK", "LD_LIBRARY_PATH",
    "LD_ORIGIN_PATH", "LD_PRELOAD",       "LD_PROFILE",      "LD_SHOW_AUXV",  "LD_USE_LOAD_BIAS",
    "LOCALDOMAIN",    "LOCPATH",          "MALLOC_CHECK_",   "MALLOC_TRACE",  "NIS_PATH",
    "NLSPATH",        "RESOLV_HOST_CONF", "RES_OPTIONS",     "TMPDIR",        "TZDIR",
};

bool dropped_for_elevation(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  return std::find(std::begin(secure_execution_drops), std::end(secure_execution_drops), name) !=
         std::end(secure_execution_drops);
}

std::vector<std::string> child_environment(const std::wstring& command_line, bool elevated) {
  std::vector<std::string> env;
  const std::string a = std::string(command_line_variable) + "=";
  const std::string b = std::string(command_line_parent_variable) + "=";
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with(a) || v.starts_with(b)) continue;
    if (elevated && dropped_for_elevation(v)) continue;
    env.emplace_back(v);
  }
  env.push_back(a + utf8(command_line));
  env.push_back(b + std::to_string(::getpid()));
  if (elevated) {  // a program started through "runas" may write HKEY_LOCAL_MACHINE
    std::erase_if(env, [](const std::string& v) { return v.starts_with("MACHINE_ELEVATED="); });
    env.push_back("MACHINE_ELEVATED=1");
  }
  return env;
}

bool is_regular(const fs::path& p, bool* executable) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *executable = ::access(p.c_str(), X_OK) == 0;
  return true;
}

fs::path self_folder() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// The host folder behind a folder of the machine, reached through its drive's link and no other link: empty when
// the folder is missing or any component of it below the drive is a link, so that a planted link never makes a
// folder count as one of the machine's own.
fs::path real_machine_folder(std::wstring_view windows_folder) {
  const auto mapped = platform::paths::to_host(windows_folder);
  if (mapped.error || mapped.host.empty() || mapped.windows.size() < 3) return {};
  const char letter = static_cast<char>(mapped.windows[0] - L'A' + L'a');  // the mapping writes the letter in capitals
  const fs::path drive = platform::machine::root() / "dosdevices" / (std::string(1, letter) + ":");
  std::error_code ec;
  fs::path real = fs::canonical(drive, ec);
  if (ec) return {};
  for (const auto& part : mapped.host.lexically_relative(drive)) {
    if (part.empty() || part == ".") continue;
    real /= part;
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  }
  return real;
}

// Whether a real path lies below a real folder (component by component, as the host names them).
bool lies_in(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (const auto& part : folder) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return p != path.end();
}

// The machine's folders a standard user cannot write on Windows: what lies in them was put there by an
// administrator. `opened` is the real path of the image as opened (no link in it), so a link inside these folders
// to a user's program, or a linked folder, counts by where it leads. The folders under the Windows folder that
// Windows lets every user write (its temporary folder, the scheduler's and the tracing folders, the printers'
// colour profiles) do not count.
bool in_protected_folder(const fs::path& opened) {
  for (const wchar_t* folder : {L"C:\\Program Files", L"C:\\Program Files (x86)"}) {
    const fs::path real = real_machine_folder(folder);
    if (!real.empty() && lies_in(opened, real)) return true;
  }
  wchar_t buffer[MAX_PATH];
  if (GetWindowsDirectoryW(buffer, MAX_PATH) - 1 >= MAX_PATH - 1) return false;
  const fs::path windows = real_machine_folder(buffer);
  if (windows.empty() || !lies_in(opened, windows)) return false;
  static const std::vector<std::vector<std::wstring_view>> writable_by_users = {
      {L"Temp"}, {L"Tasks"}, {L"tracing"}, {L"System32", L"spool", L"drivers", L"color"}};
  const fs::path inside = opened.lexically_relative(windows);
  for (const auto& writable : writable_by_users) {
    auto part = inside.begin();
    bool below = true;
    for (const auto name : writable) {
      if (part == inside.end() || !platform::paths::names_equal(wide(part->string()), name)) {
        below = false;
        break;
      }
      ++part;
    }
    if (below) return false;
  }
  return true;
}

// What a descriptor has open, as the kernel names it: the real path, with no link in it whatever led there.
std::optional<fs::path> opened_path(int fd) {
  std::error_code ec;
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || !real.is_absolute()) return std::nullopt;
  return real;
}

struct image_descriptor {
  int fd = -1;
  ~image_descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The consent step of an elevated start: the image is opened once, and unless what was opened lies in a protected
// folder its detached signature must verify over the opened bytes against the machine's trusted publisher. The process
// is then started from that descriptor, so the bytes checked are the bytes run whatever is renamed over the name
// meanwhile. Records the grant or the refusal in the shell's journal; 0 or the error of the refusal.
DWORD consent_to_elevation(const start_request& request, const fs::path& host_image, image_descriptor& image) {
  platform::shell::elevation asked{static_cast<int>(::getpid()), request.verb, request.program, request.parameters, {}};
  image.fd = ::open(host_image.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st {};
  if (image.fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  if (::fstat(image.fd, &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  const auto opened = opened_path(image.fd);
  if (!opened) return ERROR_ACCESS_DENIED;
  if (!in_protected_folder(*opened)) {
    // The signature is the one beside the file opened, wherever a link to it was found.
    const auto windows_image = platform::paths::to_windows(*opened);
    const auto verdict = windows_image ? platform::signing::verify_descriptor(
                                             image.fd, *windows_image, platform::signing::trusted_publisher_key_path())
                                       : platform::signing::verdict::unreadable;
    if (verdict != platform::signing::verdict::verified) {
      asked.reason = wide(platform::signing::describe(verdict));
      platform::shell::record_refused_elevation(asked);
      return ERROR_ACCESS_DENIED;
    }
  }
  platform::shell::record_elevation(asked);
  return 0;
}

bool has_extension(std::wstring_view name) {
  const auto slash = name.find_last_of(L"\\/");
  const auto dot = name.find_last_of(L'.');
  return dot != std::wstring_view::npos && (slash == std::wstring_view::npos || dot > slash);
}

}  // namespace

std::string utf8(std::wstring_view text) { return platform::paths::host_name(text); }
std::wstring wide(std::string_view text) { return platform::paths::windows_name(text); }

bool requires_elevation(const fs::path& host_program) {
  std::ifstream manifest(host_program.string() + ".manifest");
  if (!manifest) return false;
  std::stringstream content;
  content << manifest.rdbuf();
  return content.str().find("requireAdministrator") != std::string::npos;
}

resolved_program resolve_program(std::wstring_view program) {
  resolved_program out;
  if (program.empty()) {
    out.error = ERROR_FILE_NOT_FOUND;
    return out;
  }
  std::vector<std::wstring> names{std::wstring(program)};
  if (!has_extension(program)) names.push_back(std::wstring(program) + L".exe");

  const bool has_folder = program.find_first_of(L"\\/:") != std::wstring_view::npos;
  std::vector<std::wstring> candidates;
  if (has_folder) {
    candidates = names;
  } else {
    std::vector<std::wstring> folders;
    if (auto exe_folder = platform::paths::to_windows(self_folder())) folders.push_back(*exe_folder);
    wchar_t buffer[MAX_PATH];
    if (GetSystemDirectoryW(buffer, MAX_PATH) - 1 < MAX_PATH - 1) folders.push_back(buffer);
    if (GetWindowsDirectoryW(buffer, MAX_PATH) - 1 < MAX_PATH - 1) folders.push_back(buffer);
    for (const auto& folder : folders)
      for (const auto& n : names) candidates.push_back(folder + (folder.ends_with(L'\\') ? L"" : L"\\") + n);
  }
  DWORD first_error = 0;
  for (const auto& c : candidates) {
    const auto mapped = platform::paths::to_host(c);
    if (mapped.error != 0 || mapped.host.empty()) {
      if (!first_error) first_error = mapped.error ? mapped.error : ERROR_FILE_NOT_FOUND;
      continue;
    }
    bool executable = false;
    if (is_regular(mapped.host, &executable)) {
      out.host = mapped.host;
      out.executable = executable;
      return out;
    }
    std::error_code ec;
    if (!first_error)
      first_error = fs::is_directory(mapped.host.parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  out.error = first_error ? first_error : ERROR_FILE_NOT_FOUND;
  return out;
}

DWORD start_process(const start_request& request, PROCESS_INFORMATION* info) {
  const auto program = resolve_program(request.program);
  if (program.error) return program.error;
  if (!program.executable) return ERROR_ACCESS_DENIED;
  // An elevated process starts such a program directly; any other needs the shell's "runas".
  if (!request.elevated && requires_elevation(program.host) && !platform::registry::elevated())
    return ERROR_ELEVATION_REQUIRED;
  image_descriptor image;
  if (request.elevated)
    if (const DWORD refused = consent_to_elevation(request, program.host, image)) return refused;

  fs::path directory;
  if (!request.directory.empty()) {
    const auto mapped = platform::paths::to_host(request.directory);
    std::error_code ec;
    if (mapped.error || !fs::is_directory(mapped.host, ec)) return ERROR_DIRECTORY;
    directory = mapped.host;
  }

  auto args = split_command_line(request.command_line);
  platform::launch::record journal{"process", request.verb, request.program, {}};
  journal.arguments.assign(args.begin() + 1, args.end());
  platform::launch::append(journal);

  auto state = std::make_shared<process_state>();
  if (state->event_fd < 0) return ERROR_NOT_ENOUGH_MEMORY;

  if (platform::launch::current_mode() == platform::launch::mode::record_only) {
    state->finish(0);
  } else {
    std::vector<std::string> argv_text;
    for (const auto& a : args) argv_text.push_back(utf8(a));
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_text = child_environment(request.command_line, request.elevated);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // no handle inheritance
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A clean signal state: the child must not inherit this process's masks or ignored signals.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // An elevated start runs the image it opened and checked: the child executes this process's descriptor (open
    // until the spawn returns, after the child's exec) rather than whatever bears the name by now.
    const std::string run = image.fd >= 0 ? "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(image.fd)
                                          : program.host.string();
    const int rc = ::posix_spawn(&pid, run.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
      switch (rc) {
        case ENOENT:
          return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
          return ERROR_ACCESS_DENIED;
        case ENOEXEC:
          return ERROR_BAD_EXE_FORMAT;
        case ENOMEM:
          return ERROR_NOT_ENOUGH_MEMORY;
        default:
          return ERROR_INVALID_FUNCTION;
      }
    }
    state->pid = pid;
    reap_in_background(state);
  }

  if (info) {
    info->hProcess = register_handle(std::make_shared<process_object>(state));
    info->hThread = register_handle(std::make_shared<process_thread_object>(state));
    info->dwProcessId = static_cast<DWORD>(state->pid);
    info->dwThreadId = static_cast<DWORD>(state->pid);  // the main thread's id is the process id on Linux
  }
  return 0;
}

}  // namespace platform::win32

using namespace platform::win32;

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  if ((!lpApplicationName && !lpCommandLine) || lpEnvironment || !lpProcessInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  start_request request;
  request.command_line = lpCommandLine ? lpCommandLine : lpApplicationName;
  if (lpApplicationName) {
    request.program = lpApplicationName;
  } else {
    request.program = split_command_line(request.command_line).front();
  }
  if (lpCurrentDirectory) request.directory = lpCurrentDirectory;
  PROCESS_INFORMATION info{};
  if (const DWORD error = start_process(request, &info)) {
    SetLastError(error);
    return FALSE;
  }
  *lpProcessInformation = info;
  return TRUE;
}

void GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo) {
  if (!lpStartupInfo) return;
  *lpStartupInfo = STARTUPINFOW{};
  lpStartupInfo->cb = sizeof(STARTUPINFOW);
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto process = lookup_handle_as<process_object>(hProcess);
  if (!process) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard guard(process->state()->lock);
  *lpExitCode = process->state()->exit_code;
  return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  auto process = lookup_handle_as<process_object>(hProcess);
  if (!process) return FALSE;
  auto& state = *process->state();
  std::lock_guard guard(state.lock);
  if (state.ended || state.pid <= 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  state.terminated = true;
  state.terminate_code = uExitCode;
  ::kill(state.pid, SIGKILL);  // the reaper still owns the pid: it is not reused before waitpid
  return TRUE;
}

LPWSTR GetCommandLineW() {
  static std::wstring* text = [] {
    const char* given = std::getenv(command_line_variable);
    const char* parent = std::getenv(command_line_parent_variable);
    if (given && parent && std::to_string(::getppid()) == parent) return new std::wstring(wide(given));
    // Not started by CreateProcessW: join the host arguments as a Windows command line.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    auto* joined = new std::wstring;
    size_t start = 0;
    bool first = true;
    while (start < raw.size()) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      const std::wstring arg = wide(std::string_view(raw).substr(start, end - start));
      if (!first) *joined += L' ';
      *joined +=
          first ? (arg.find_first_of(L" \t") != std::wstring::npos ? L"\"" + arg + L"\"" : arg) : quote_argument(arg);
      first = false;
      start = end + 1;
    }
    return joined;
  }();
  return text->data();
}
