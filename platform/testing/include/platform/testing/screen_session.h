// The machine's screen for a test: MACHINE_SCREEN names the server program for the test's process (and the
// children it starts), so the first window shown starts the server as it would for a person; the destructor
// ends this process's link and stops the server (by the pid it wrote), waiting until it is gone.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace platform::testing {

class screen_session {
 public:
  explicit screen_session(const std::string& server_program);
  ~screen_session();
  screen_session(const screen_session&) = delete;
  screen_session& operator=(const screen_session&) = delete;

  // The page's address with its token, once the server listens (a window must have been shown, or connect()
  // called); "" on time-out.
  std::string address(std::chrono::milliseconds timeout = std::chrono::seconds(25)) const;

 private:
  std::optional<std::string> previous_;
};

}  // namespace platform::testing
