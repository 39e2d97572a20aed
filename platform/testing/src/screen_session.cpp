#include <platform/machine.h>
#include <platform/screen_link.h>
#include <platform/testing/screen_session.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

namespace platform::testing {

namespace {

std::filesystem::path folder() { return platform::machine::session_run_folder() / "screen"; }

// Whether pid still runs (a zombie no longer does).
bool running(int pid) {
  std::string text;
  try {
    // A process that ends while its entry is read makes the read fail (ESRCH), which the stream throws.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return false;
  }
  auto close = text.rfind(')');
  if (text.empty() || close == std::string::npos || close + 2 >= text.size()) return false;
  return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

}  // namespace

screen_session::screen_session(const std::string& server_program) {
  if (const char* v = ::getenv("MACHINE_SCREEN")) previous_ = v;
  ::setenv("MACHINE_SCREEN", server_program.c_str(), 1);
  ::setenv("MACHINE_SCREEN_LINGER", "30", 1);
}

screen_session::~screen_session() {
  platform::screen_link::shutdown();
  int pid = 0;
  std::ifstream(folder() / "server.pid") >> pid;
  if (pid > 0 && running(pid)) {
    ::kill(pid, SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (running(pid) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running(pid)) ::kill(pid, SIGKILL);
  }
  if (previous_)
    ::setenv("MACHINE_SCREEN", previous_->c_str(), 1);
  else
    ::unsetenv("MACHINE_SCREEN");
}

std::string screen_session::address(std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string line;
    std::ifstream(folder() / "address") >> line;
    if (!line.empty()) return line;
    if (std::chrono::steady_clock::now() > until) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace platform::testing
