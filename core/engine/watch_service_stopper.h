// Stopping the scanning engine's watch service on request of an installer (the library's command line).
//
// av::stop_av_watch_service opens a short-lived engine connection of its own, wrapped in an
// av::AvWatchServiceStopper, asks the engine to stop the watch service and waits the given number of seconds
// for the engine to report that the service has gone down. The stopper consumes the connection's messages at
// once on the engine's thread (it has no window to queue them for); its handler operations only set events or
// a flag under a lock, which the waiting thread reads.
#pragma once

#include <cstdint>
#include <memory>

#include "core/engine/engine.h"
#include "core/engine/messages.h"
#include "foundation/locks.h"
#include "foundation/scoped_handle.h"

namespace av {

class AvWatchServiceStopper : public message_consumer, public message_handler {
 public:
  // Connects and waits up to 10000 ms for the engine's state and settings. Throws replay::exception_w "Can't
  // stop watch service because connection to Gravik can't be established" on a time-out, "WaitForMultipleObjects
  // returned %d" when the wait fails, and what the connection throws.
  AvWatchServiceStopper();
  ~AvWatchServiceStopper() override;
  AvWatchServiceStopper(const AvWatchServiceStopper&) = delete;
  AvWatchServiceStopper& operator=(const AvWatchServiceStopper&) = delete;

  // Asks the engine to stop the watch service (GRV_stop_watch_service). Throws replay::exception_w
  // "AvWatchServiceStopper::stop: Engine is not initialized" without a connection, and the result check's
  // exceptions.
  void stop();

  // Whether the engine has reported the watch service down. Any thread.
  bool stopped();

  // Engine's thread.
  void consume(const message_ptr& m) override;
  void on_engine_state_changed(engine_state state) override;
  void on_engine_settings_changed(const engine_settings& settings) override;
  void on_stop_watch_service() override;

 private:
  // The events come first so that they outlive the connection: the connection is gone (and with it every
  // callback) before they are closed.
  Toolkit::scoped_handle settings_received_;
  Toolkit::scoped_handle state_received_;
  replay::mutex lock_;
  bool stopped_ = false;
  bool initialised_ = false;
  std::unique_ptr<engine> engine_;
};

// Throws replay::exception_w "Service stop request was made, but the service did not go down within %d
// seconds. " when the engine does not report the stop within `seconds` (checked in whole seconds), and what the
// stopper throws.
void stop_av_watch_service(std::uint64_t seconds);

}  // namespace av
