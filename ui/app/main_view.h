// main_view: the main window of the user-interface library. An HTML window (framework.html from the library's
// "html" folder, behind the suite bar's loader) shown as the child of the host program's window. It owns the
// engine connection, the background worker, the translator and the page controllers, and is where every thread
// of the library hands its work over.
//
// Threads and hand-over (only the window's thread touches the document, the pages and the fields):
//   engine callback threads  consume(av::message) -> the call queue, then timer 3 (1 ms) drains it in arrival
//                            order; a call that throws is reported and the drain goes on with the next.
//   worker, folder watcher   worker messages -> bw_message_queue -> a bare "BW_MSG" per message.
//   pages (any thread)       post_switch_to_page / post_expand_section: the name waits in an in-process queue
//                            and only a bare "SWITCH_TO_PAGE" / "EXPAND_SECTION" is posted.
// No registered message carries a pointer: one posted by anyone else can at most make a queued request run
// early, never reach memory.
//
// Start-up: the window shows the page "waiting" with its navigation disabled until the engine reports a state
// from 1 to 6; then the overview. If create_view fails after starting anything, everything it started (engine
// connection, worker, folder watcher, pages) is stopped before it answers null, so no engine event can reach a
// page that does not exist.
//
// Timers: 1 (1000 ms) commits pending engine settings; 3 drains the call queue; 32 and 33 belong to the scan and
// settings pages.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/engine/engine.h"
#include "core/engine/engine_impl.h"
#include "foundation/folder_watcher.h"
#include "foundation/gui/window_class.h"
#include "foundation/locks.h"
#include "ui/app/bw_message_queue.h"
#include "ui/app/pages.h"
#include "ui/app/product_interfaces.h"
#include "ui/html/suite_resources.h"
#include "ui/html/translator.h"
#include "ui/pages/tip_of_the_day.h"

class background_worker;

class main_view : public trhtml::application_resources,
                  public trhtml::product_window,
                  public htmlayout_product::gui_interface,
                  public av::message_consumer,
                  public av::message_handler,
                  public bw_message_handler {
 public:
  static constexpr UINT_PTR commit_timer = 1;
  static constexpr UINT_PTR call_queue_timer = 3;
  static constexpr UINT_PTR scan_time_timer = 32;
  static constexpr UINT_PTR log_list_timer = 33;

  // Reads the product's configuration and language files; pages come from the factory (the default makes the
  // product's pages). The page files ("html") and language files ("Languages") are in the library's folder.
  main_view();
  // The same with other pages and another folder for the page and language files (ends with a backslash).
  main_view(std::unique_ptr<page_factory> pages, const std::wstring& folder);
  ~main_view() noexcept override;
  main_view(const main_view&) = delete;
  main_view& operator=(const main_view&) = delete;

  // gui_interface
  HWND create_view(HWND parent) override;
  htmlayout_product::min_size get_min_size() override;
  const wchar_t* get_title() override;
  void handle_command_line(const wchar_t* command_line) override;
  bool can_close() override { return true; }

  // Engine events, from the engine's threads.
  void consume(const av::message_ptr& message) override;
  // Runs the call on the window's thread, after the calls queued before it. Any thread.
  void post_ui_call(std::function<void()> call);

  // Navigation requests of the pages; any thread. Nothing happens when the window is gone.
  static void post_switch_to_page(HWND window, const std::wstring& page);
  static void post_expand_section(HWND window, const std::wstring& id);
  // The registered messages (registered once per process).
  static UINT switch_to_page_message();
  static UINT expand_section_message();
  static UINT clean_previous_scan_results_message();

  // Navigation, on the window's thread. switch_to_page throws "attempt to access non existing dom element" for
  // a page the navigation panel does not have, and then changes nothing.
  void switch_to_page(const std::wstring& page);
  void expand_section(const std::wstring& id);

  // The waiting flag: the engine is not ready and the window shows "waiting".
  static bool waiting();

  // The worker-message consumer of the window (worker commands, the folder watcher, the pages).
  bw_message_consumer& worker_messages() { return bw_queue_; }
  translator& words() { return translator_; }
  av::engine* engine() { return engine_.get(); }

  // av::message_handler
  void on_engine_state_changed(av::engine_state state) override;
  void on_engine_settings_changed(const av::engine_settings& settings) override;
  void on_exclusions(const std::vector<av::file_exclusion>& files, const std::vector<std::wstring>& folders) override;
  void on_ap_state(bool on) override;
  void on_object_scanned(const std::wstring& object, std::int32_t count) override;
  void on_infection_found(const av::infection& found) override;
  void on_running_scan(const av::scan_settings& settings, std::int32_t elapsed, std::int32_t objects,
                       const std::wstring& last_object) override;
  void on_quarantine_changed(av::quarantine_operation operation,
                             const std::vector<av::quarantine_item>& items) override;
  void on_update_state(av::update_state state) override;
  void on_update_progress(std::int64_t done, std::int64_t total) override;
  void on_schedule_settings(const av::schedule_settings& schedule) override;
  void on_write_to_log(const std::wstring& text) override;
  // The engine's own values are back on the pages by now; the user learns that the change was not taken.
  void on_change_refused(av::refused_change kind, const std::wstring& reason) override;

  // bw_message_handler
  void on_product_config_changed() override;
  void on_start_scan(std::int32_t type, bool seek_all_threats, bool show_progress) override;
  void on_language_changed(const std::wstring& code) override;
  void on_start_update_definitions(bool seek_all_threats, bool scan_after_update) override;

  // trhtml::html_base
  void on_html_button_click(element e) override;
  void on_html_hyperlink_click(element e, BEHAVIOR_EVENT_PARAMS& params) override;
  void on_select_selection_changed(element e, BEHAVIOR_EVENT_PARAMS& params) override;
  void on_select_state_changed(element e, BEHAVIOR_EVENT_PARAMS& params) override;
  void on_table_row_dbl_click(element e, BEHAVIOR_EVENT_PARAMS& params) override;
  void on_menu_item_click(element e, BEHAVIOR_EVENT_PARAMS& params) override;
  // A tab the user switches to; the scan page's entry refills its custom scan tree.
  void on_activate_child(element e, BEHAVIOR_EVENT_PARAMS& params) override;
  LRESULT on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;

  // The update form (texts by key, progress in percent).
  void update_form_state(bool in_progress, bool download, const std::string* text);  // text: UTF-8 HTML
  void set_update_progress(std::int32_t percent);
  // The "Cancel update" links of the overview and the settings page are there only while an update runs.
  void show_cancel_update(bool running);
  bool scan_after_update() const { return scan_after_update_; }

 private:
  void apply_engine_state(std::int32_t state);
  void enable_navigation(bool enable);
  void call_form(const char* method);
  void start_pending_scan();
  void drain_call_queue();
  void stop_everything();
  std::wstring opposite_product_name();
  std::string updating_text(std::int32_t percent);

  std::unique_ptr<page_factory> factory_;
  std::unique_ptr<scan_page_controller> scan_page_;
  std::unique_ptr<settings_page_controller> settings_page_;
  std::unique_ptr<quarantine_page_controller> quarantine_page_;
  std::unique_ptr<overview_page_controller> overview_page_;
  std::unique_ptr<help_page_controller> help_page_;
  std::unique_ptr<class about_box> about_box_;
  std::unique_ptr<white_list_controller> white_list_page_;
  replay::gui::window_class window_class_;
  std::wstring module_folder_;
  translator translator_;
  pages::tip tip_;
  av::engine_ptr engine_;
  av::engine_settings engine_settings_;
  std::unique_ptr<background_worker> worker_;
  std::unique_ptr<folder_watcher> watcher_;
  bool scan_after_update_ = false;
  bool switching_page_ = false;  // the window switches pages itself: no visit of the user's
  std::string update_text_;  // what "update-in-progress" shows
  bw_message_queue bw_queue_;

  replay::mutex calls_lock_;
  std::deque<std::function<void()>> calls_;
  HWND hwnd_ = nullptr;  // for post_ui_call from other threads
};
