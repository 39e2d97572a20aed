// The library's command interface, through which installers and other programs drive it without a window.
//
//   /default            the engine's factory settings and schedule, then a definitions update
//   /check              re-check after an installation: detection on, automatic updates, real-time protection on,
//                       the schedule re-sent, the other edition's game mode taken over
//   /import <file>      user settings from an XML file
//   /uninstall          logged only
//   /support, /faq      the maker's support and help pages; /privacy the privacy statement
//   /collectlogs        log collection into "<company>Logs.zip" on the desktop (pages::collect_log_files)
//   /stopwatchservice   stops the engine's watch service
//   /resetstartcounter  the product file's start counter back to 0
//   /scan               ends the line: the window is to be shown
// Words are separated by single blanks and compared exactly. Each engine switch opens its own connection and
// waits, on the caller's thread, for the engine to confirm what it sent; every wait is bounded
// (engine_wait_limit) and a confirmation is retried at most confirm_attempts times.
//
// execute answers true when at least one switch was carried out and none failed; false for a line without
// switches, for "/scan", and when a switch failed (its failure is reported under "command line processing
// failed" and ends the line). A settings file that cannot be imported (missing, not XML, larger than
// import_file_limit_bytes) ends only its "/import": the switches after it still run, and the line answers false.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/engine/engine.h"
#include "core/engine/messages.h"
#include "foundation/scoped_handle.h"
#include "ui/app/product_interfaces.h"

class command_line : public htmlayout_product::command_interface {
 public:
  bool execute(const wchar_t* text) override;
};

// The engine's events as events a thread can wait for. consume runs on the engine's threads and only sets
// events and stores the protection state.
class command_message_consumer : public av::message_consumer, public av::message_handler {
 public:
  command_message_consumer();
  ~command_message_consumer() override;
  command_message_consumer(const command_message_consumer&) = delete;
  command_message_consumer& operator=(const command_message_consumer&) = delete;

  void consume(const av::message_ptr& message) override;

  void on_engine_state_changed(av::engine_state state) override;
  void on_engine_settings_changed(const av::engine_settings& settings) override;
  void on_ap_state(bool on) override;
  void on_update_state(av::update_state) override;
  void on_update_progress(std::int64_t, std::int64_t) override;
  void on_schedule_settings(const av::schedule_settings& schedule) override;

  HANDLE state_event;
  HANDLE settings_event;
  HANDLE update_event;
  HANDLE schedule_event;
  HANDLE ap_event;
  volatile std::int32_t ap_state = -1;
};

// The largest settings file "/import" reads; a larger one is refused as a whole.
inline constexpr std::size_t import_file_limit_bytes = 1u << 20;

// How long one wait for the engine may last, and how often a confirmation is tried.
inline constexpr DWORD engine_wait_limit_ms = 30000;
inline constexpr int confirm_attempts = 3;

// Waits until the engine has reported its state, settings and schedule. Throws replay::exception "the engine
// did not answer within %u ms" past engine_wait_limit_ms.
void wait_for_engine(command_message_consumer& consumer);

// Stops the engine's watch service (3 s); logs its failure, never throws.
void stop_watch_service();
