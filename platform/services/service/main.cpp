// UlmaricService.exe: the product family's local service for one endpoint. Started on demand by the RPC
// runtime as `UlmaricService.exe --rpc-endpoint=\pipe\<name> --ready-fd=N`; a second instance for the same
// endpoint reports "B" and ends.
//
// Threads. serve() runs on the main thread and each call on a thread of its own, into `service` (and through it
// `updates` and `notices`); serve() waits for the calls at its end, at most call_end_wait (5 s: the procedures
// answer within milliseconds, and the service must end within the 15 s a client's stop_server waits). Each
// update runs on a thread of `updates`, joined by its destructor; `notices` serves its pipe on a thread its
// destructor joins. They are declared in the order they use each other, so each goes after its users.
#include <platform/paths.h>
#include <platform/rpc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "local_service.h"
#include "update_runs.h"

int main(int argc, char** argv) {
  int ready_fd = -1;
  std::wstring endpoint, notice_pipe;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--ready-fd=", 11) == 0) ready_fd = std::atoi(argv[i] + 11);
    if (std::strncmp(argv[i], "--rpc-endpoint=", 15) == 0) endpoint = platform::paths::windows_name(argv[i] + 15);
    if (std::strncmp(argv[i], "--notice-pipe=", 14) == 0) notice_pipe = platform::paths::windows_name(argv[i] + 14);
  }
  auto report = [&](const char* answer) {
    if (ready_fd >= 0) {
      [[maybe_unused]] const ssize_t w = ::write(ready_fd, answer, 1);
    }
  };
  if (platform::rpc::pipe_socket_path(endpoint).empty()) {
    report("F");
    return 2;
  }
  if (platform::rpc::take_instance_lock(endpoint) < 0) {
    report("B");
    return 0;
  }
  int rc = 1;
  try {
    // The update notices' pipe is there before the service reports ready: a client that started the service to
    // subscribe finds it.
    std::unique_ptr<platform::services::notice_server> notices;
    if (!notice_pipe.empty()) notices = std::make_unique<platform::services::notice_server>(notice_pipe);
    platform::services::update_runs updates(notices.get());
    platform::services::local_service service(endpoint, &updates);
    platform::rpc::server_options options;
    options.endpoint = endpoint;
    options.ready_fd = ready_fd;
    if (const char* linger = std::getenv("PRODUCT_SERVICE_LINGER_MS"); linger && *linger)
      options.linger = std::chrono::milliseconds(std::atol(linger));
    options.dispatch = [&service](const platform::rpc::request& r) { return service.dispatch(r); };
    // Subscribers and running updates keep the service, as Windows keeps an automatic service running.
    options.busy = [&] { return updates.busy() || (notices && notices->subscribers() > 0); };
    rc = platform::rpc::serve(options);
    // A call that has not ended (a scripted hang) may still run into service, updates and notices: the process
    // ends here, before any of them goes.
    if (rc == platform::rpc::calls_still_running) std::_Exit(0);
    if (rc != 0) report("F");
  } catch (const std::exception& e) {
    const std::string text = std::string("UlmaricService: ") + e.what() + "\n";
    [[maybe_unused]] const ssize_t w = ::write(2, text.data(), text.size());
    report("F");
  }
  // No call runs any more and what main made is gone; statics are left as they are (the engine library, loaded
  // once, stays loaded).
  std::_Exit(rc);
}
