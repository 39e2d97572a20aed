/*
 * Points MACHINE_SCREEN at a server program and, on destruction, shuts the link down, stops the
 * server named in its pid file and restores the variable; address() reads the server's address
 * file.
 */
#include <platform/machine.h>
#include <platform/screen_link.h>
#include <platform/testing/child_process.h>
#include <platform/testing/screen_session.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

namespace platform::testing {

namespace {

std::filesystem::path folder() { return platform::machine::session_run_folder() / "screen"; }

}  // namespace

screen_session::screen_session(const std::string& server_program) {
  if (const char* v = ::getenv("MACHINE_SCREEN")) previous_ = v;
  ::setenv("MACHINE_SCREEN", server_program.c_str(), 1);
  ::setenv("MACHINE_SCREEN_LINGER", "30", 1);
}

screen_session::~screen_session() {
  // The link goes first; then SIGTERM, up to 5 s of waiting, and SIGKILL when the server still
  // runs.
  platform::screen_link::shutdown();
  int pid = 0;
  std::ifstream(folder() / "server.pid") >> pid;
  if (pid > 0 && process_runs(static_cast<std::uint32_t>(pid))) {
    ::kill(pid, SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (process_runs(static_cast<std::uint32_t>(pid)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (process_runs(static_cast<std::uint32_t>(pid))) ::kill(pid, SIGKILL);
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
    // An empty or missing file means the server does not listen yet; it is read again every 10 ms.
    if (!line.empty()) return line;
    if (std::chrono::steady_clock::now() > until) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace platform::testing
