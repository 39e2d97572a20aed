// The controller's construction, window procedure, hops and timers.
#include "tray/main_controller.h"

#include <dbt.h>

#include <cwctype>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/config/suite_launcher.h"
#include "foundation/log/global_log.h"
#include "tray/installer_check.h"
#include "tray/tray_startup.h"

namespace tray {
namespace {

// Carries one engine message across the post to the window thread; dispatch then calls back into
// the controller's av::message_handler methods there.
class engine_action : public main_controller::Action {
 public:
  explicit engine_action(av::message_ptr m) : message_(std::move(m)) {}
  void run(main_controller& c) override { message_->dispatch(c); }

 private:
  av::message_ptr message_;
};

// Everything up to and including the last backslash of this executable's path, e.g.
// `C:\P\tray.exe` gives `C:\P\`; a path with no backslash gives an empty folder.
std::wstring program_folder() {
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  const auto slash = folder.rfind(L'\\');
  folder.resize(slash == std::wstring::npos ? 0 : slash + 1);
  return folder;
}

}  // namespace

UINT main_controller::action_message() {
  // The id is registered once per process; the same name gives the same id in every process, and
  // RegisterWindowMessageW returns 0 on failure.
  static const UINT id = RegisterWindowMessageW(L"TRAY_ACTION_MSG");
  return id;
}

UINT main_controller::taskbar_created_message() {
  static const UINT id = RegisterWindowMessageW(L"TaskbarCreated");
  return id;
}

main_controller::main_controller(HINSTANCE instance, const std::wstring& command_line, const options& o) {
  m_icon_normal = LoadIconW(instance, MAKEINTRESOURCEW(107));
  m_icon_inactive = LoadIconW(instance, MAKEINTRESOURCEW(130));
  m_icon_scanning = LoadIconW(instance, MAKEINTRESOURCEW(129));
  try {
    config::suite suite(config::suite_cfg_path());
    // Any product id other than "KSPRO" counts as the spyware edition; when suite.cfg cannot be
    // read, the member keeps its default of true.
    m_spyware_edition = suite.product_id() != L"KSPRO";
  } catch (...) {
    global_log::report_exception("edition", global_log::instance());
  }
  m_main_window_title = m_spyware_edition ? L"Dornavel" : L"Kestrune";
  m_program_folder = o.program_folder.empty() ? program_folder() : o.program_folder;
  m_update_key = o.update_key.empty() ? program_folder() + L"UpdateKey.pub" : o.update_key;
  // "/msg" shows its notification before anything else is made: where the notification comes from is known first.
  const std::wstring own_folder = program_folder();
  m_notification_folder = o.notification_folder.empty() ? own_folder + L"HTML" : o.notification_folder;
  m_notification_library_path =
      o.notification_library.empty() ? own_folder + L"Notification.dll" : o.notification_library;
  // The command line is carried out before any window, engine or icon exists; when it says the
  // start must end, construction stops here with none of them made.
  if (perform_command(command_line)) return;
  global_log::write_w(1, L"Tray application version: 3.8.211.1");

  m_class = std::make_unique<replay::gui::window_class>(tray_window_class_name());
  create_top_level(*m_class);
  // The action message is registered before the engine exists, since the engine's callbacks post
  // with it.
  action_message();

  m_translator.load(m_program_folder + L"Languages\\", config::product(config::product_cfg_path()).language());
  m_translator.set_variable(L"ProductName", config::product_name());
  m_translator.set_variable(L"CompanyName", config::company_name());

  // The engine is made after the window, because its callbacks post actions to hwnd_.
  m_engine = av::engine_ptr(new av::engine(*this));
  m_update_popup = std::make_unique<update_popup>(m_engine.get(), m_translator);
  m_protection_popup =
      std::make_unique<protection_popup>(m_translator, m_engine.get(), m_quarantine_items, o.html_folder);
  m_tray_icon = std::make_unique<dornavel_tray_icon>(*this);
  m_tray_icon->show();
  try {
    m_update_listener =
        std::make_unique<service::update_listener>(config::suite(config::suite_cfg_path()).product_id(), *this);
  } catch (...) {
    global_log::report_exception("update listener", global_log::instance());
  }
  // This shows the state as it stands at start, before any engine event has come.
  on_service_state_changed();
  // WM_COPYDATA stays closed to processes of lower integrity: a relayed line can quit the tray or start scans.
  SetTimer(hwnd_, scan_queue_timer, 1000, nullptr);
  start_config_watcher();
  global_log::info("DBG. is_ks =%d", m_spyware_edition ? 0 : 1);
  global_log::info("DBG. is_kss=%d", 0);
  global_log::info("DBG. is_dnv=%d", m_spyware_edition ? 1 : 0);
  global_log::info("DBG. is_kdp=%d", 0);
  // With run_loop false, construction returns without a message loop and the caller pumps messages
  // itself.
  if (o.run_loop) replay::gui::run_message_loop();
}

main_controller::~main_controller() {
  // From here on, a TaskbarCreated broadcast no longer rebuilds the icon.
  m_destroying = true;
  try {
    m_update_listener.reset();  // its thread ends: no notice is posted after this
    m_config_watcher.reset();   // its callback posts: stopped before the window goes
    m_engine.release();         // no engine callback after this
    end_drive_offer();          // the other edition's tray may offer the next drive
    release_posted_actions();
    m_menu.reset();
    m_tray_icon.reset();
    m_protection_popup.reset();
    destroy();
  } catch (...) {
    global_log::report_exception("~main_controller", global_log::instance());
  }
}

// Each action still queued is removed and its one reference adopted and dropped, so it is released
// without running; a null lParam carries no reference.
void main_controller::release_posted_actions() {
  if (!hwnd_) return;
  MSG m;
  while (PeekMessageW(&m, hwnd_, action_message(), action_message(), PM_REMOVE))
    if (m.lParam) replay::reference_counting::strong_ptr<Action>::adopt(reinterpret_cast<Action*>(m.lParam));
}

bool main_controller::post(Action* action) {
  replay::reference_counting::strong_ptr<Action> held(action);
  // The single reference leaves the strong pointer and travels as lParam; the window thread adopts
  // it in handle_message.
  Action* raw = held.detach();
  if (hwnd_ && PostMessageW(hwnd_, action_message(), 0, reinterpret_cast<LPARAM>(raw))) return true;
  replay::reference_counting::strong_ptr<Action>::adopt(raw);  // the window is gone: the action goes with it
  return false;
}

void main_controller::post_action(const av::message_ptr& message) { post(new engine_action(message)); }

void main_controller::defer_call(std::function<void()> call) {
  {
    replay::scope guard(&m_deferred_lock);
    m_deferred_calls.push_back(std::move(call));
  }
  // Setting timer 3 again only resets it, so any number of queued calls need one WM_TIMER; that
  // message comes only when no posted message is waiting.
  SetTimer(hwnd_, deferred_timer, 0, nullptr);
}

void main_controller::drain_deferred_calls() {
  while (true) {
    std::function<void()> call;
    {
      replay::scope guard(&m_deferred_lock);
      if (m_deferred_calls.empty()) break;
      // The call is taken out under the lock but run outside it, so a call may queue further
      // calls, which this same loop then runs.
      call = std::move(m_deferred_calls.front());
      m_deferred_calls.pop_front();
    }
    try {
      call();
    } catch (...) {
      global_log::report_exception("Action error.", global_log::instance());
    }
  }
  KillTimer(hwnd_, deferred_timer);
}

LRESULT main_controller::handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  try {
    if (msg == WM_CREATE) {
      taskbar_created_message();
    } else if (msg == WM_TIMER && wparam == scan_queue_timer) {
      process_scan_files_queue();
      return 0;
    } else if (msg == WM_TIMER && wparam == deferred_timer) {
      drain_deferred_calls();
      return 0;
    } else if (msg == taskbar_created_message() && !m_destroying) {
      auto icon = std::make_unique<dornavel_tray_icon>(*this);
      m_tray_icon = std::move(icon);
      balloons_lost();
      m_tray_icon->show();
      on_service_state_changed();
    } else if (msg == action_message()) {
      // A null lParam carries no reference, so nothing is adopted; otherwise the adopted pointer
      // releases the action after run, even when run throws.
      if (!lparam) return 0;
      auto action = replay::reference_counting::strong_ptr<Action>::adopt(reinterpret_cast<Action*>(lparam));
      action->run(*this);
      return 0;
    } else if (msg == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (data && data->lpData) {
        // cbData is a byte count, so it is halved for wide characters and any odd byte is dropped;
        // the text needs no terminator.
        const std::wstring text(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
        perform_command(text);
        // The sender waits until this returns: the queued work runs after it, on the window thread.
        if (m_engine_state != 0) defer_call([this] { run_scheduled_actions(); });
      }
      return 0;
    } else if (msg == WM_DEVICECHANGE) {
      // Only arrivals and completed removals are handled here; every other device event falls
      // through to DefWindowProcW.
      if (wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE) {
        on_device_change(wparam, lparam);
        return 0;
      }
    }
  } catch (...) {
    global_log::report_exception("Tray window: ", global_log::instance());
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

bool main_controller::game_mode() {
  config::product p(config::product_cfg_path());
  config::product::lock scope(p);
  return p->m_game_mode != 0;
}

bool main_controller::show_balloon(const std::wstring& title, const std::wstring& text, DWORD kind,
                                   balloon_purpose purpose) {
  // In game mode nothing is shown, yet the answer is true, so callers treat the balloon as shown.
  if (game_mode()) return true;
  if (!m_tray_icon || !m_tray_icon->showBalloonTip(title, text, balloon_timeout_ms, kind)) return false;
  // The balloon on display is being replaced, and the shell will still send its close notice,
  // which must not end the new one.
  if (m_balloon_up) ++m_replaced_balloons;  // its close notice is still to come
  m_balloon_up = true;
  m_balloon_purpose = purpose;
  return true;
}

void main_controller::open_ui() {
  config::suite suite(config::suite_cfg_path());
  // The suite launcher is told which product to open, using the product id read afresh from
  // suite.cfg.
  run_suite_launcher(suite.product_id());
}

}  // namespace tray
