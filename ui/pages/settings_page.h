// The settings page: the behaviour "settings-page" that the page file attaches to the page's root. It keeps the
// page's copies of the engine settings and of the scheduled scan, fills the controls from them whenever the
// engine reports, and turns every change the user makes into a change of a copy handed to the engine
// connection, of the local service's update mode, or of the product file. It also lists the engine services'
// log files (open, delete, refresh, open the folder), edits the list of scanned file extensions, collects the
// logs for support and chooses the user's language.
//
// Safe forms chosen here (see also settings_rules.h and settings_log_files.h):
//  - an edit's text is never logged (the proxy password is one of the page's edits);
//  - an hour, minute, proxy port or maximum file size is taken only as a whole value, when the user leaves its
//    box or presses Enter, and only when the user changed the box's text; an impossible or missing one is
//    refused (the box says so) and nothing is sent; an engine report never rewrites the box being typed in, and
//    a box left shows what is kept (so a box left untouched keeps another program's change made meanwhile);
//  - a question (delete logs, remove extensions) acts on exactly the rows it named when it was asked, only
//    while it is the message box's open question; protected logs are never among them;
//  - rows carry their log name or extension as "unique_name" only, never as an id the page's controls could be
//    shadowed by; an extension is kept as typed (without the blanks around it), and the last-added mark and a
//    removal compare it without case;
//  - a key acts on the log list only while the focus is in it (Delete, Enter), and so does a double click;
//    Enter in the extension box adds the extension, and a box left with an impossible value shows the stored
//    one again, with the hint;
//  - a log's removal is waited for on a timer, never by blocking the window;
//  - game mode keeps in both editions' product files whether scheduled scanning was on and puts that back
//    when it ends (config::change_game_mode); the other edition's file is written only when one is installed.
//
// Every operation runs on the main window's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "htmlayout_behavior.hpp"
#include "ui/app/pages.h"
#include "ui/html/extensions.h"
#include "ui/pages/settings_log_collection.h"
#include "ui/pages/settings_log_files.h"

namespace pages {

// The page shows the engine's extension list itself ("files-extensions-table", rows as the engine keeps them,
// added from the box "new_file_extension_text_area"). It is also the owner of the in-place extension editor
// ("dnv-extensions"), which edits the page's copy and shows the page's list wherever a page file attaches it;
// the settings page file does not, so a person meets one list with one rule for its entries.
class settings_page : public settings_page_controller, public htmlayout::behavior, private behavior_extensions::owner {
 public:
  explicit settings_page(const page_context& context);
  ~settings_page() override;

  // settings_page_controller
  void set_protection_active(bool on) override { protection_active_ = on; }
  void on_security_settings() override;
  void on_engine_settings_changed(const av::engine_settings& settings) override;
  void on_schedule_settings(const av::schedule_settings& schedule) override;
  void update_network_drives() override;
  void set_game_mode() override;
  void update_toolkit_messaging() override;
  void reload_log_file_list(bool force) override;
  void on_message_box_answer() override;
  void on_row_dbl_click(HELEMENT row) override;
  void on_context_menu(HELEMENT item) override;
  void on_key_down(UINT virtual_key) override;

  // htmlayout::behavior
  void attached(HELEMENT he) override;
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& params) override;
  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS& params) override;
  BOOL handle_focus(HELEMENT he, FOCUS_PARAMS& params) override;

  const av::engine_settings& settings() const { return settings_; }
  const av::schedule_settings& schedule() const { return schedule_; }
  const log_file_list& log_files() const { return log_files_; }
  // The logs asked for deletion that the engine has not removed yet.
  const std::vector<std::wstring>& removals_waited_for() const { return removals_; }

  // Polled every this many milliseconds, for at most removal_limit_ms per log.
  static constexpr unsigned removal_poll_ms = 200;
  static constexpr unsigned removal_limit_ms = 16000;

 private:
  // Clicks and changes.
  void on_click(HELEMENT element);
  void on_edit_value_changed(HELEMENT edit);
  // The size, hour, minute and port boxes are taken when the user leaves them (or presses Enter), whole, and
  // only when the user changed their text.
  static bool is_number_box(const std::wstring& id);
  void commit_number_box(HELEMENT edit);
  // Shows the kept value in a number box, unless it is being typed in (`even_focused`: the user leaves it or
  // presses Enter in it).
  void show_kept_value(HELEMENT edit, bool even_focused = false);
  void remember_shown(HELEMENT edit);
  void on_security_radio(const std::wstring& value);
  void on_max_file_size_changed(HELEMENT edit);
  void show_max_file_size_state(HELEMENT edit);
  void on_unit_changed();
  void on_game_mode(bool on);
  void restore_defaults();
  void on_language_selected(const std::wstring& code);

  // Showing.
  void show_max_file_size();
  void show_file_size_unit(int measure);
  void show_heuristic_level();
  void display_defs_date();
  void fill_language_selector();
  void post_language_changed(const std::wstring& code);

  // Proxy.
  void on_use_proxy(bool on);
  void on_proxy_field_changed(const std::wstring& id, HELEMENT edit);
  void on_proxy_type(const std::wstring& value);
  void show_proxy_settings();
  void show_proxy_state();

  // Schedule.
  void send_schedule(bool now = false);
  void set_scheduled_scanning_values();
  void show_scheduled_scanning_enabled(bool on);
  void enable_scheduled_scanning(bool on);
  void on_weekday(HELEMENT element);
  void on_scheduled_scan_type(const std::wstring& value);
  void on_scheduled_time_changed(bool hour, HELEMENT edit);

  // Service log files.
  void on_log_selection_changed();
  void request_log_deletion();
  void delete_confirmed_log_files();
  void open_selected_log_files();
  void open_log_file(const std::wstring& name);
  void open_log_folder();
  bool is_protected(const std::wstring& name) const;
  std::vector<std::wstring> selected_rows(HELEMENT table) const;
  void poll_removals();
  static void CALLBACK removal_timer(HWND window, UINT, UINT_PTR id, DWORD);

  // Extensions.
  void show_extension_mode();
  void enable_extension_table(bool on);
  void on_extension_mode(const std::wstring& value);
  void add_file_extension();
  void update_file_extensions_table(const av::engine_settings& settings);
  void request_extension_removal();
  void remove_checked_extensions(const std::vector<std::wstring>& names);
  // Where the keyboard focus is.
  HELEMENT focused_element() const;
  bool focus_inside(HELEMENT container) const;
  // behavior_extensions::owner: the editor edits the page's copy; a change is sent at once.
  av::engine_settings current_engine_settings() override { return settings_; }
  void set_engine_settings(const av::engine_settings& settings) override;
  std::optional<std::wstring> accept_extension(const std::wstring& text) override;
  // Asks first; only the rows named then are removed, only when this is the open question's answer.
  void request_removal(behavior_extensions& editor, const std::vector<std::wstring>& names) override;

  void collect_logs();
  void show_error(const std::wstring& text);
  void ask(const std::wstring& title, const std::wstring& text, int kind, std::uint64_t* serial);
  void send_settings(bool now = false);
  std::wstring translate(const std::wstring& key) const;
  HELEMENT find(const char* id) const;
  void set_checked(const char* id, bool on);
  void set_disabled(const char* id, bool disabled);

  page_context context_;
  HELEMENT root_ = nullptr;
  HELEMENT log_table_ = nullptr;
  HELEMENT extension_table_ = nullptr;
  // The extension most recently added on this page, and the list the extension table shows.
  std::wstring last_added_extension_;
  std::optional<std::vector<std::wstring>> extensions_shown_;
  av::engine_settings settings_;
  av::schedule_settings schedule_;
  // What each number box showed when the page last filled it (or took its value), by id: a box left with this
  // text was not changed by the user.
  std::map<std::wstring, std::wstring> number_box_shown_;
  bool protection_active_ = false;
  log_files_collector collector_;
  log_file_list log_files_;
  std::vector<std::wstring> protected_names_;

  std::wstring delete_log_title_, delete_log_text_;
  std::wstring delete_extension_title_, delete_extension_text_;

  // The open questions: what they named and the message box's serial when they were asked (0: none).
  std::vector<std::wstring> logs_to_delete_;
  std::uint64_t log_question_ = 0;
  std::vector<std::wstring> extensions_to_remove_;
  std::uint64_t extension_question_ = 0;
  std::vector<std::wstring> editor_removal_;  // asked by the in-place editor
  std::uint64_t editor_question_ = 0;

  // Logs whose removal the engine was asked for, and since when (milliseconds of the tick count).
  std::vector<std::wstring> removals_;
  std::vector<std::uint64_t> removal_started_;

  // Last: it links itself into the behaviours' list and uses the page's copy.
  behavior_extensions extensions_editor_{*this};
};

}  // namespace pages
