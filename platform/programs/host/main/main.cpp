// dnpro.exe or kspro.exe: the host of the edition's user-interface library (HOST_LIBRARY_NAME).
//
// Termination signals become close requests of the host's window: they are blocked in every thread (the mask is
// set before the library starts any) and taken by one thread of their own.
#include <signal.h>

#include <thread>

#include "../host.h"

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    for (;;) {
      int received = 0;
      if (sigwait(&signals, &received) == 0) platform::programs::host::request_close();
    }
  }).detach();
  return platform::programs::host::run(HOST_LIBRARY_NAME);
}
