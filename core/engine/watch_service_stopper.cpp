/*
 * Wraps one engine connection that the stopper consumes itself. The constructor creates two
 * manual-reset events, opens the connection and blocks until the engine has sent both its settings
 * and a state other than bad; the handler methods signal these from the engine's thread. stop()
 * sends the stop request through the connection's handle, and the engine's stop report sets
 * stopped_ under lock_, which stop_av_watch_service polls every 20 ms until its deadline. The
 * connection is closed before the events, both in the failing constructor and in the destructor.
 */
#include "core/engine/watch_service_stopper.h"

#include <windows.h>

#include <ctime>
#include <string>

#include "core/engine/gravik_loader.h"
#include "foundation/exception.h"
#include "foundation/log/global_log.h"

namespace av {

AvWatchServiceStopper::AvWatchServiceStopper() {
  global_log::info("Entering AvWatchServiceStopper's ctor");
  // Manual-reset events stay set once set, so a report that arrives before the wait starts is not
  // lost.
  settings_received_.assign(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  state_received_.assign(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The connection may call back before it is stored: the handlers touch only the events and the flag.
  engine_ = std::make_unique<engine>(*this);
  initialised_ = true;
  global_log::info("Waiting for engine to send settings and ready signal");
  // bWaitAll is TRUE, so WAIT_OBJECT_0 means both the settings and a state have arrived.
  const HANDLE events[] = {settings_received_.get(), state_received_.get()};
  const DWORD result = WaitForMultipleObjects(2, events, TRUE, 10000);
  if (result == WAIT_OBJECT_0) {
    global_log::info("AvWatchServiceStopper: connected to Gravik");
    return;
  }
  // Close the connection before the events go (the members' order takes care of the latter).
  initialised_ = false;
  engine_.reset();
  if (result == WAIT_TIMEOUT) {
    global_log::error("Can't stop watch service because connection to Gravik can't be established");
    throw replay::exception_w(L"Can't stop watch service because connection to Gravik can't be established");
  }
  global_log::error("WaitForMultipleObjects did not return WAIT_OBJECT_0");
  throw replay::exception_w(L"WaitForMultipleObjects returned %d", static_cast<int>(result));
}

AvWatchServiceStopper::~AvWatchServiceStopper() {
  global_log::info("Entering ~AvWatchServiceStopper");
  // The connection goes first: a callback arriving while it closes still finds the events open.
  engine_.reset();
  settings_received_.close();
  state_received_.close();
  global_log::info("Leaving ~AvWatchServiceStopper");
}

void AvWatchServiceStopper::stop() {
  // Refuses when the connection never became ready.
  if (!initialised_ || !engine_) throw replay::exception_w(L"AvWatchServiceStopper::stop: Engine is not initialized");
  global_log::info("Making stop_watch_service() dll call");
  // check_result turns a failing result code into an exception; the stop itself is confirmed only
  // later, by on_stop_watch_service.
  engine::check_result(Gravik::functions().GRV_stop_watch_service(engine_->handle()));
  global_log::info("Made stop_watch_service() dll call");
}

bool AvWatchServiceStopper::stopped() {
  replay::scope guard(&lock_);
  return stopped_;
}

void AvWatchServiceStopper::consume(const message_ptr& m) {
  if (m) m->dispatch(*this);
}

void AvWatchServiceStopper::on_engine_state_changed(engine_state state) {
  // A bad state does not count as ready, so the constructor's wait goes on until another state
  // arrives or the wait times out.
  if (state == bad) {
    global_log::error("Gravik indicates that it's in av::bad state");
    return;
  }
  global_log::info("AvWatchServiceStopper: received state");
  SetEvent(state_received_.get());
}

void AvWatchServiceStopper::on_engine_settings_changed(const engine_settings&) {
  global_log::info("AvWatchServiceStopper: received settings");
  SetEvent(settings_received_.get());
}

// Guarded by lock_ because stopped() reads the flag from the waiting thread.
void AvWatchServiceStopper::on_stop_watch_service() {
  replay::scope guard(&lock_);
  stopped_ = true;
}

void stop_av_watch_service(std::uint64_t seconds) {
  global_log::info("Entering stop_av_watch_service_v1");
  AvWatchServiceStopper stopper;
  stopper.stop();
  global_log::info("Stop service request made, awaiting service's signal");
  const std::time_t started = std::time(nullptr);
  do {
    if (stopper.stopped()) {
      global_log::info("Received service's signal, leaving stop_av_watch_service");
      return;
    }
    Sleep(20);
  } while (static_cast<std::uint64_t>(std::time(nullptr) - started) <= seconds);
  const std::string text =
      "Service stop request was made, but the service did not go down within " + std::to_string(seconds) + " seconds. ";
  global_log::error("%s", text.c_str());
  throw replay::exception_w(std::wstring(text.begin(), text.end()));
}

}  // namespace av
