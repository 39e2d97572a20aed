// The settings page: the behaviour "settings-page" that the page file attaches to the page's root. It keeps the
// page's copy of the engine settings, fills the protection controls from it whenever the engine reports, and
// turns every change the user makes into a change of that copy handed to the engine connection (debounced), of
// the local service's update mode, or of the product file.
//
// Built so far: the four security radios, the heuristic level, the maximum file size with its unit, the check
// boxes of the product file and of the engine, the version, the proxy (its check box and fields, the
// first-settings check) and the log collection button. The schedule, extensions, service log files, language
// selector and game mode are not handled yet. An edit's text is never logged (the proxy password is one). Every
// operation runs on the main window's thread.
#pragma once

#include <memory>
#include <string>

#include "htmlayout_behavior.hpp"
#include "ui/app/pages.h"
#include "ui/pages/settings_log_collection.h"

namespace pages {

class settings_page : public settings_page_controller, public htmlayout::behavior {
 public:
  explicit settings_page(const page_context& context);

  // settings_page_controller
  void set_protection_active(bool on) override { protection_active_ = on; }
  void on_security_settings() override;
  void on_engine_settings_changed(const av::engine_settings& settings) override;
  void update_network_drives() override;
  void update_toolkit_messaging() override;

  // htmlayout::behavior
  void attached(HELEMENT he) override;
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& params) override;

  const av::engine_settings& settings() const { return settings_; }

 private:
  void on_click(HELEMENT element);
  void on_security_radio(const std::wstring& value);
  void on_max_file_size_changed();
  void on_unit_changed();
  void show_max_file_size();
  void show_file_size_unit(int measure);
  void show_heuristic_level();
  void collect_logs();
  void on_use_proxy(bool on);
  void on_proxy_field_changed(const std::wstring& id, HELEMENT edit);
  void show_proxy_settings();
  void send_settings();
  HELEMENT find(const char* id) const;
  void set_checked(const char* id, bool on);

  page_context context_;
  HELEMENT root_ = nullptr;
  av::engine_settings settings_;
  bool protection_active_ = false;
  log_files_collector collector_;
};

}  // namespace pages
