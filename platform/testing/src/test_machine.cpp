#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>

#include <platform/machine.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {

namespace {

// The parent's pid, the second field of /proc/<pid>/stat after the command name (which may itself hold spaces and
// parentheses).
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return 0;
  return static_cast<pid_t>(std::strtol(line.c_str() + close + 4, nullptr, 10));
}

std::set<pid_t> self_and_ancestors() {
  std::set<pid_t> out;
  for (pid_t p = ::getpid(); p > 1 && out.insert(p).second;) p = parent_of(p);
  return out;
}

bool started_in(pid_t pid, const std::string& wanted) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t at = 0; at < environment.size();) {
    const auto end = environment.find('\0', at);
    const std::string entry = environment.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (entry == wanted) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

// The programs of this user that were started on the machine at root and still run (zombies are done).
std::vector<pid_t> programs_of(const std::filesystem::path& root) {
  const std::string wanted = "MACHINE_ROOT=" + root.string();
  const auto spared = self_and_ancestors();
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long value = std::strtol(entry->d_name, &end, 10);
    if (value <= 1 || *end != '\0') continue;
    const auto pid = static_cast<pid_t>(value);
    struct stat info {};
    if (spared.count(pid) || ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0 || info.st_uid != ::getuid())
      continue;
    if (process_runs(static_cast<std::uint32_t>(pid)) && started_in(pid, wanted)) out.push_back(pid);
  }
  ::closedir(proc);
  return out;
}

// Programs a test started (a tray, a service, a host that outlived the test's wait) do not outlive the
// machine they run on: they are asked to end, and ended when they do not within a few seconds. Children of
// this process are left unreaped to whoever started them.
void end_programs_of(const std::filesystem::path& root) {
  for (int round = 0; round < 3; ++round) {
    auto running = programs_of(root);
    if (running.empty()) return;
    for (const pid_t pid : running) ::kill(pid, SIGTERM);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!running.empty() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      running = programs_of(root);
    }
    for (const pid_t pid : running) ::kill(pid, SIGKILL);
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!running.empty() && std::chrono::steady_clock::now() < gone_by) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      running = programs_of(root);
    }
  }
}

}  // namespace

scoped_machine::scoped_machine() {
  if (const char* prev = std::getenv("MACHINE_ROOT")) previous_ = prev;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/machine-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  root_ = pattern;
  ::setenv("MACHINE_ROOT", root_.c_str(), 1);
  platform::machine::create_layout(root_);
}

scoped_machine::~scoped_machine() {
  end_programs_of(root_);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  if (previous_)
    ::setenv("MACHINE_ROOT", previous_->c_str(), 1);
  else
    ::unsetenv("MACHINE_ROOT");
}

}  // namespace platform::testing
