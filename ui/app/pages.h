// The page controllers of the main window, as the window sees them: what it creates, and every operation it
// routes an engine event, a worker message or a click to. Each page owns its part of framework.html.
//
// This layer defines the interfaces with quiet defaults (a page that does not handle an operation does
// nothing, a click it does not know answers false); the pages' own behaviour is built on them, each in its
// controller. The main window creates the pages through a page_factory, in the order of its start-up, and
// calls them on its own thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/engine.h"
#include "core/engine/engine_records.h"
#include "htmlayout.h"
#include "ui/app/bw_message.h"

class background_worker;
class translator;

// What the pages are made with. Pointers stay valid for the pages' whole life; root is null for the pages made
// before the document is loaded.
struct page_context {
  HWND window = nullptr;
  HELEMENT root = nullptr;
  translator* words = nullptr;
  av::engine* engine = nullptr;
  background_worker* worker = nullptr;
  bw_message_consumer* consumer = nullptr;
  std::wstring module_folder;
};

class scan_page_controller {
 public:
  virtual ~scan_page_controller() = default;
  virtual void clear_previous_scanning_result(bool /*other_edition*/) {}
  // Whether the page holds a scan of this window (started here, or reported running while it was open); the
  // engine's report of a scan that ended before is no end of one.
  virtual bool has_scan() const { return true; }
  virtual void update_time_elapsed() {}
  virtual void show_main() {}
  virtual void on_object_scanned(const std::wstring& /*object*/, std::int32_t /*count*/) {}
  virtual void on_infection_found(const av::infection&) {}
  virtual void on_scan_progress(const av::scan_settings&, std::int32_t /*elapsed*/, std::int32_t /*objects*/,
                                const std::wstring& /*last_object*/) {}
  virtual void on_scanning_memory_begin() {}
  virtual void on_scanning_drives_begin() {}
  virtual void on_scan_canceling() {}
  virtual void on_scan_canceled() {}
  virtual void on_scan_finished() {}
  virtual void start_scan(const av::scan_settings&, av::engine&, bool /*show_progress*/) {}
  // The message box was answered: acts only when the question was the page's own.
  virtual void cancel_scan() {}
  virtual bool on_click(HELEMENT) { return false; }
  virtual void on_custom_scan_tree_changed(HELEMENT) {}
  virtual void expand_custom_scan_item(HELEMENT) {}
};

class settings_page_controller {
 public:
  virtual ~settings_page_controller() = default;
  virtual void on_key_down(UINT /*virtual_key*/) {}
  virtual void reload_log_file_list(bool /*force*/) {}
  virtual void set_protection_active(bool) {}
  virtual void on_security_settings() {}
  virtual void on_schedule_settings(const av::schedule_settings&) {}
  virtual void on_engine_settings_changed(const av::engine_settings&) {}
  virtual void update_network_drives() {}
  virtual void set_game_mode() {}
  virtual void update_toolkit_messaging() {}
  virtual void on_message_box_answer() {}
  virtual void on_row_dbl_click(HELEMENT) {}
  virtual void on_context_menu(HELEMENT) {}
};

class quarantine_page_controller {
 public:
  virtual ~quarantine_page_controller() = default;
  virtual void on_quarantine_changed(av::quarantine_operation, const std::vector<av::quarantine_item>&) {}
  virtual void set_engine_settings(const av::engine_settings&) {}
  virtual void on_selection_changed(HELEMENT) {}
  virtual bool on_click(HELEMENT) { return false; }
  virtual void on_context_menu(HELEMENT) {}
};

class overview_page_controller {
 public:
  virtual ~overview_page_controller() = default;
  virtual void set_engine_settings(const av::engine_settings&) {}
  virtual void update_defs_date() {}
  virtual void update_scan_dates() {}
  virtual void update_summary_report() {}
  virtual void show_regular_page() {}
  virtual void on_scan_finished(const av::scan_settings&) {}
  // Real-time protection as the engine reports it.
  virtual void set_protection_state(bool /*on*/) {}
};

class help_page_controller {
 public:
  virtual ~help_page_controller() = default;
  virtual bool on_click(HELEMENT) { return false; }
};

class white_list_controller {
 public:
  virtual ~white_list_controller() = default;
  virtual void reload(const std::vector<av::file_exclusion>& /*files*/, const std::vector<std::wstring>& /*folders*/) {}
  virtual bool on_click(HELEMENT) { return false; }
  virtual void on_context_menu(HELEMENT) {}
};

// Makes the pages; the main window calls settings, overview and help before its document is loaded, the
// others after it.
class page_factory {
 public:
  virtual ~page_factory() = default;
  virtual std::unique_ptr<settings_page_controller> settings(const page_context&);
  virtual std::unique_ptr<overview_page_controller> overview(const page_context&);
  virtual std::unique_ptr<help_page_controller> help(const page_context&);
  virtual std::unique_ptr<scan_page_controller> scan(const page_context&);
  virtual std::unique_ptr<quarantine_page_controller> quarantine(const page_context&);
  virtual std::unique_ptr<white_list_controller> white_list(const page_context&);
};

// Scan presets: the own edition's detection on, the other's off (callers set the flags they need).
// Quick: the system drive's root only. Full: memory and the whole machine.
av::scan_settings quick_scan_settings();
av::scan_settings full_scan_settings();
