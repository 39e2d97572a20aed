// The session's screen server (installed as screen.exe): started by the first program of the session that
// shows a window, once, under the screen folder's start lock; ends when no program and no page has been
// connected for a while.
#include <platform/screen/server.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

int main() {
  try {
    platform::screen::server_options o;
    o.folder = platform::screen::screen_folder();
    if (const char* linger = std::getenv("MACHINE_SCREEN_LINGER")) o.linger = std::chrono::seconds(std::atoi(linger));
    // Termination is waited for on a thread of its own, so that the server stops between two handlers.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    platform::screen::server s(std::move(o));
    s.start();
    std::thread([&s, stop_signals] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      s.stop();
    }).detach();
    s.run();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screen: %s\n", e.what());
    return 1;
  }
}
