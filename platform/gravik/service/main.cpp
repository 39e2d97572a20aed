// GravikService.exe: the engine's scanning and watch service. Started by Gravik.dll (see service_start.cpp)
// as `GravikService.exe --ready-fd=N`; it runs once per machine: a second instance ends at once.
//
// Built twice: the production program, and (GRAVIK_TEST_BUILD) the one tests install, which alone takes test
// scripts (GRAVIK_SCRIPT at start, control requests later). Nothing a client sends or sets in its
// environment turns the production program into the test one.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "../common/locations.h"
#include "engine_service.h"
#include "script.h"

#ifdef GRAVIK_TEST_BUILD
#include <platform/testing/thread_failures.h>
#endif

namespace {

void on_term(int) { gravik::engine_service::request_shutdown_from_signal(); }

}  // namespace

int main(int argc, char** argv) {
  int ready_fd = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--ready-fd=", 11) == 0) ready_fd = std::atoi(argv[i] + 11);
  }
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = on_term;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);

  const int instance = gravik::locations::take_lock(gravik::locations::service_lock_path(), 0);
  if (instance < 0) {
    if (ready_fd >= 0) {
      [[maybe_unused]] const ssize_t w = ::write(ready_fd, "B", 1);
    }
    return 0;
  }
  try {
    int rc;
    {
#ifdef GRAVIK_TEST_BUILD
      gravik::engine_service service(true, &platform::testing::fail_thread_starts);
      if (const char* script = std::getenv("GRAVIK_SCRIPT"); script && *script) {
        std::ifstream in(script);
        for (std::string line; std::getline(in, line);) service.apply_script(line);
      }
#else
      gravik::engine_service service(false);
#endif
      rc = service.run(ready_fd);
    }
    // The next service may start only once this one is gone: its destructor still stops what run() did not
    // (real-time protection switched on by the constructor, when run() could not serve).
    ::close(instance);
    return rc;
  } catch (const std::exception& e) {
    const std::string text = std::string("GravikService: ") + e.what() + "\n";
    [[maybe_unused]] const ssize_t w = ::write(2, text.data(), text.size());
    if (ready_fd >= 0) {
      [[maybe_unused]] const ssize_t r = ::write(ready_fd, "F", 1);
    }
    return 1;
  }
}
