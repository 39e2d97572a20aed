// main_controller: the one object of the tray program. It owns the hidden tray window, the program's engine
// connection, the translator, the notification-area icon and the active-protection popup; it answers the
// engine's events, the icon's mouse and balloon notices and the menu's commands, and shows the engine's state.
//
// Threads and the two hops: the engine calls consume (= post_action) on its own threads, which only wraps the
// message into an Action and posts it to the tray window (one reference travels in lParam; a failed post
// releases it). On the window thread the action runs; most events then queue a deferred call, which timer 3
// (0 ms) runs once no posted message waits. So every event reaches its handler in the order of arrival, after
// both hops. The deferred queue is drained one call at a time with its lock released while the call runs (a
// call that pumps messages cannot run another twice or drop it); a call that throws is logged as "Action
// error." and the draining goes on.
//
// Everything else belongs to the window thread. Destruction stops the producers first: the engine connection
// goes (no callback after that), the actions still posted are released, then the window and the rest.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/engine/engine.h"
#include "core/engine/messages.h"
#include "foundation/folder_watcher.h"
#include "foundation/gui/window.h"
#include "foundation/gui/window_class.h"
#include "foundation/locks.h"
#include "foundation/reference_counting.h"
#include "foundation/stopwatch.h"
#include "tray/protection_popup.h"
#include "tray/system_tray_icon.h"
#include "tray/win_menu.h"
#include "ui/html/translator.h"

namespace tray {

class main_controller : public replay::gui::window,
                        public av::message_consumer,
                        public av::message_handler,
                        public tray_handler,
                        public Dornavel::tray_menu_handler {
 public:
  class Action : public replay::reference_counting::base<Action> {
   public:
    virtual void run(main_controller& controller) = 0;
  };

  struct options {
    bool run_loop = true;         // false: construction stops before the message loop (tests pump themselves)
    std::wstring html_folder;     // empty: the program's "html" folder
    std::wstring program_folder;  // empty: the program's own folder (its "Languages\" are read)
    // The HTML notification's template folder and library; empty: the program's own "HTML" folder and
    // "Notification.dll" in the program's own folder.
    std::wstring notification_folder;
    std::wstring notification_library;
  };

  static constexpr UINT_PTR scan_queue_timer = 2;
  static constexpr UINT_PTR deferred_timer = 3;
  static constexpr UINT balloon_timeout_ms = 10000;
  static constexpr UINT animation_ms = 1000;

  main_controller(HINSTANCE instance, const std::wstring& command_line, const options& o);
  main_controller(HINSTANCE instance, const std::wstring& command_line)
      : main_controller(instance, command_line, options{}) {}
  ~main_controller() override;

  LRESULT handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;

  // The first hop, from any thread.
  void consume(const av::message_ptr& message) override { post_action(message); }
  void post_action(const av::message_ptr& message);
  bool post(Action* action);
  // The second hop, window thread.
  void defer_call(std::function<void()> call);

  // Game mode on: nothing is shown and the answer is true.
  bool show_balloon(const std::wstring& title, const std::wstring& text, DWORD kind);

  void on_service_state_changed();
  void update_tray_state();
  bool perform_command(const std::wstring& command_line);
  void run_scheduled_actions();

  // Engine events (av::message_handler).
  void on_engine_state_changed(av::engine_state s) override;
  void on_engine_settings_changed(const av::engine_settings& s) override;
  void on_ap_state(bool on) override;
  void on_ap_infection_found(const av::infection& i) override;
  void on_object_scanned(const std::wstring& object, std::int32_t count) override;
  void on_infection_found(const av::infection& i) override;
  void on_running_scan(const av::scan_settings& s, std::int32_t elapsed, std::int32_t objects,
                       const std::wstring& text) override;
  void on_quarantine_changed(av::quarantine_operation op, const std::vector<av::quarantine_item>& items) override;
  void on_update_state(av::update_state s) override;
  void on_schedule_settings(const av::schedule_settings& s) override;
  void on_write_to_log(const std::wstring& text) override;

  void process_engine_state(av::engine_state s);
  void process_running_scan(const av::scan_settings& s);
  void process_engine_settings(const av::engine_settings& s);
  void process_ap_state(bool on);
  void process_ap_infection(const av::infection& i);
  void process_quarantine_change(av::quarantine_operation op, const std::vector<av::quarantine_item>& items);
  void process_schedule_settings(const av::schedule_settings& s);
  void process_scan_finished();

  // Icon and menu (tray_handler, Dornavel::tray_menu_handler).
  void show_tray_menu() override;
  void on_tray_click() override;
  void on_balloon_click() override;
  void on_balloon_timeout() override;
  void on_menu_item_clicked(unsigned id) override;

  // The newer installer package's path, or empty; announces each newer version once by balloon.
  std::wstring check_installer_upgrade();
  // Starts the newer installer package, if there is one; answers whether there was.
  bool launch_pending_installer();
  void open_ui();
  // Asks the suite's common tray to look for product updates; answers whether it was started.
  bool update_via_common_tray();
  // Shows the message in the notification template through Notification.dll; throws when the template cannot be
  // read or lacks its placeholder, or the library cannot be had.
  void show_html_notification(const std::wstring& message);
  // suite.cfg or product_sys.cfg changed (window thread).
  void on_config_files_changed();

  // The state the tests and the window read.
  std::int32_t engine_state() const { return m_engine_state; }
  bool scan_running() const { return m_scan_running; }
  const std::vector<av::quarantine_item>& quarantine_items() const { return m_quarantine_items; }
  protection_popup* popup() { return m_protection_popup.get(); }
  SystemTrayIcon* icon() { return m_tray_icon.get(); }
  Dornavel::dornavel_tray_menu* menu() { return m_menu.get(); }
  av::engine* engine() { return m_engine.get(); }
  translator& texts() { return m_translator; }
  static UINT action_message();
  static UINT taskbar_created_message();
  // The elapsed time as the scan summary shows it: hours (any number, at least two digits), minutes, seconds.
  static std::wstring elapsed_text(std::uint64_t seconds);

  struct current_scan {
    bool launched_by_tray = false;
    replay::stopwatch elapsed{true};
    std::int32_t objects = 0;
    std::vector<av::infection> infections;
  };
  current_scan& scan() { return *m_current_scan; }

 private:
  void start_config_watcher();
  void reset_current_scan() { m_current_scan = std::make_unique<current_scan>(); }
  void drain_deferred_calls();
  void release_posted_actions();
  bool game_mode();
  std::wstring product_name_and_version();
  bool spyware_edition() const { return m_spyware_edition; }

  std::deque<std::function<void()>> m_deferred_calls;
  replay::mutex m_deferred_lock;
  std::int32_t m_engine_state = 0;
  std::unique_ptr<replay::gui::window_class> m_class;
  translator m_translator;
  std::unique_ptr<protection_popup> m_protection_popup;
  std::unique_ptr<dornavel_tray_icon> m_tray_icon;
  av::engine_ptr m_engine;
  HICON m_icon_normal = nullptr, m_icon_inactive = nullptr, m_icon_scanning = nullptr;
  bool m_defs_applied_pending = false;
  std::unique_ptr<Dornavel::dornavel_tray_menu> m_menu;
  std::unique_ptr<current_scan> m_current_scan = std::make_unique<current_scan>();
  bool m_scan_running = false;
  bool m_scan_from_balloon = false;
  std::vector<av::quarantine_item> m_quarantine_items;
  av::schedule_settings m_schedule;
  bool m_schedule_known = false;
  bool m_schedule_enabled_before_game_mode = true;
  std::int32_t m_update_state = -1;
  int m_ap_state = -1;  // the protection state last announced; -1 before the first
  bool m_spyware_edition = true;
  std::wstring m_main_window_title;
  bool m_destroying = false;
  std::wstring m_last_installer_version;  // the version last announced by balloon
  std::wstring m_notification_folder;
  std::wstring m_notification_library_path;
  HMODULE m_notification_library = nullptr;
  std::unique_ptr<folder_watcher> m_config_watcher;
};

}  // namespace tray
