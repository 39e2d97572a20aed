// The session's screen server (installed as screen.exe): started by the first program of the session that
// shows a window, once, under the screen folder's start lock; ends when no program and no page has been
// connected for a while, or on SIGTERM or SIGINT (exit code 0 either way).
//
// Threads: the main thread runs the server; the server's own look-up thread is ended with it.
#include <platform/screen/server.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

int main() {
  try {
    platform::screen::server_options o;
    o.folder = platform::screen::screen_folder();
    if (const char* linger = std::getenv("MACHINE_SCREEN_LINGER")) o.linger = std::chrono::seconds(std::atoi(linger));
    o.stop_on_signals = true;
    // Termination is taken by the server itself, between two handlers, while it runs; otherwise it is held
    // (blocked here, and so in the thread the server starts): one that comes before run() stops it as soon as it
    // begins, and one that comes once it has returned changes nothing (the program is ending, with 0).
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    platform::screen::server s(std::move(o));
    s.start();
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    s.run();
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screen: %s\n", e.what());
    return 1;
  }
}
