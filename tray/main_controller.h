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
#include "tray/common_update.h"
#include "tray/protection_popup.h"
#include "tray/system_tray_icon.h"
#include "tray/update_listener.h"
#include "tray/update_popup.h"
#include "tray/win_menu.h"
#include "ui/html/translator.h"

namespace tray {

class main_controller : public replay::gui::window,
                        public av::message_consumer,
                        public av::message_handler,
                        public tray_handler,
                        public Dornavel::tray_menu_handler,
                        public CommonUpdate::Observer,
                        public Toolkit::MessageConsumer<CommonUpdate::notice_ptr> {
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
    // The maker's public key that installer packages must be signed with; empty: "UpdateKey.pub" in the
    // program's own folder.
    std::wstring update_key;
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
  // The update listener's notices, from its thread.
  void consume(const CommonUpdate::notice_ptr& notice) override { post_notice(notice); }
  void post_notice(const CommonUpdate::notice_ptr& notice);
  bool post(Action* action);
  // The second hop, window thread.
  void defer_call(std::function<void()> call);

  // What a balloon is for: a click or a close of the removable-drive offer ends the offer; of any other, nothing.
  enum class balloon_purpose { notice, drive_offer };
  // Game mode on: nothing is shown and the answer is true.
  bool show_balloon(const std::wstring& title, const std::wstring& text, DWORD kind,
                    balloon_purpose purpose = balloon_purpose::notice);

  void on_service_state_changed();
  void update_tray_state();
  // The command line (at start, or relayed by a second start): true when the start must end now.
  bool perform_command(const std::wstring& command_line);
  // Runs the queued command-line work, oldest first; a failing action stays first and is tried again at the next
  // call, up to max_action_attempts runs, then dropped so that the work behind it is not held up for good.
  void run_scheduled_actions();
  static constexpr int max_action_attempts = 3;
  std::size_t scheduled_actions() const { return m_scheduled_actions.size(); }
  void schedule(replay::reference_counting::strong_ptr<Action> action) {
    m_scheduled_actions.push_back(std::move(action));
  }
  void on_attach_deleted(const std::wstring& command_line);
  // Timer 2: the "/scan" paths collected, once no new one has come for scan_paths_quiet_ms.
  void process_scan_files_queue();
  static constexpr std::uint64_t scan_paths_quiet_ms = 1000;
  const std::set<std::wstring>& scan_paths() const { return m_scan_paths; }

  // Removable drives (WM_DEVICECHANGE): a volume that arrives is offered for a scan in a balloon, one offer at a
  // time shared with the other edition's tray through a machine-wide mutex.
  void on_device_change(WPARAM event, LPARAM data);
  void on_device_inserted(const std::wstring& letter);
  void on_device_removed(const std::wstring& letter);
  const std::set<std::wstring>& inserted_drives() const { return m_inserted_drives; }
  bool drive_offer_open() const { return m_offer_holds_mutex; }
  static const wchar_t* inserted_devices_mutex_name() { return L"ks_dnv_inserted_devices_popup_mutex"; }

  // The command line's update switches, carried out by the update popup.
  void start_update(int and_scan);
  void cancel_update();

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
  void on_update_progress(std::int64_t done, std::int64_t total) override;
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
  void process_update_state(av::update_state state);
  void process_update_progress(std::uint64_t done, std::uint64_t total);
  // The new definitions, once after an update has finished (with the first settings event after it).
  void announce_definitions_applied();

  // Update notices (CommonUpdate::Observer): only the installer package's download matters to the tray.
  void on_download_complete(const CommonUpdate::Notice& notice, const std::wstring& local_path) override;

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
  update_popup* updates() { return m_update_popup.get(); }
  service::update_listener* update_listener() { return m_update_listener.get(); }
  std::int32_t update_state() const { return m_update_state; }
  void set_update_product_after_defs(bool on) { m_update_product_after_defs = on; }
  // A definitions update the user started through the tray itself (the menu's silent update, "/defs_update"): its
  // failure is told by balloon. An automatic one fails quietly; the main window tells of its own.
  void start_user_definitions_update();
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
  void start_tray_scan(const std::vector<std::wstring>& paths);
  void end_drive_offer();
  void balloon_ended(bool clicked);
  void balloons_lost();  // the shell restarted: its balloons went without a notice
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
  std::int32_t m_update_state = -1;
  std::unique_ptr<update_popup> m_update_popup;
  std::unique_ptr<service::update_listener> m_update_listener;
  bool m_update_product_after_defs = false;
  bool m_user_update_running = false;  // started by start_user_definitions_update, until it ends
  int m_ap_state = -1;  // the protection state last announced; -1 before the first
  bool m_spyware_edition = true;
  std::wstring m_main_window_title;
  bool m_destroying = false;

  // The command line's queued work and the "/scan" paths.
  std::deque<replay::reference_counting::strong_ptr<Action>> m_scheduled_actions;
  int m_head_action_failures = 0;
  bool m_running_actions = false;
  std::wstring m_program_folder;
  std::set<std::wstring> m_scan_paths;
  replay::stopwatch m_scan_paths_stopwatch{false};  // restarted by each "/scan"
  // The removable-drive offer. The mutex is held exactly while an offer is open (taken once when it opens,
  // released once when it ends, whatever ends it), so neither tray keeps the other from offering.
  std::set<std::wstring> m_inserted_drives;
  replay::mutex m_drives_lock;
  std::unique_ptr<replay::real_mutex> m_inserted_devices_mutex;
  bool m_balloon_on_display = false;
  bool m_offer_holds_mutex = false;
  // Balloons: what the one on display is for, and how many close notices are still due for balloons that a later
  // one replaced (the shell reports those too, after the fact).
  balloon_purpose m_balloon_purpose = balloon_purpose::notice;
  bool m_balloon_up = false;
  int m_replaced_balloons = 0;
  std::wstring m_last_installer_version;  // the version last announced by balloon
  std::wstring m_logged_installer_version;  // the version last logged as "Upgrade installation exists"
  std::wstring m_update_key;                // the maker's public key file
  std::wstring m_last_refusal;              // the refused package last logged (logged once, not at every refresh)
  std::wstring m_notification_folder;
  std::wstring m_notification_library_path;
  HMODULE m_notification_library = nullptr;
  std::unique_ptr<folder_watcher> m_config_watcher;
};

}  // namespace tray
