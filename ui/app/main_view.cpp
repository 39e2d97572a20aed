/*
 * Hosts the product's HTML window. main_view builds the pages through a page_factory, owns the
 * engine connection, the background worker, a folder watcher and the translator, and routes
 * clicks, engine events and worker messages to the pages. Engine messages given to consume are
 * queued as calls under calls_lock_ and run by drain_call_queue when a one-millisecond timer fires
 * on the window. Navigation requests travel through a process-wide queue, while a registered
 * message only wakes the target window. create_view must run before any event, because many
 * handlers use the pages, engine and worker it makes without checking them.
 */
#include "ui/app/main_view.h"

#include <processenv.h>
#include <processthreadsapi.h>

#include <sstream>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/service/endpoint.h"
#include "foundation/log/dispatcher.h"
#include "foundation/log/file.h"
#include "foundation/log/global_log.h"
#include "foundation/registry.h"
#include "foundation/version_info.h"
#include "ui/app/application.h"
#include "ui/app/background_worker.h"
#include "ui/app/dialogs.h"
#include "ui/app/edition.h"
#include "ui/app/report_exception.h"
#include "ui/app/worker_commands.h"

namespace {

replay::log::dispatcher& log() { return replay::log::module_dispatcher(); }

// This flag is process-wide, not per view. apply_engine_state sets it in the bad state and clears
// it at the first good state after that, and waiting() reports it.
bool g_waiting = false;

// Navigation requests wait here; the registered message that wakes the window carries nothing.
struct navigation_request {
  // A request is matched by window and message; text is the page name or section id later handed
  // to switch_to_page or expand_section.
  HWND window;
  UINT message;
  std::wstring text;
};
// Guards g_navigation, which the posting side and the receiving window both change.
replay::mutex g_navigation_lock;
std::deque<navigation_request> g_navigation;

// RegisterWindowMessageW gives the same id for the same name, so every caller of these helpers
// agrees on the message.
UINT registered(const wchar_t* name) { return RegisterWindowMessageW(name); }

void post_navigation(HWND window, UINT message, const std::wstring& text) {
  {
    replay::scope guard(&g_navigation_lock);
    // Queued before posting, so the text is already waiting when the window handles the message.
    g_navigation.push_back({window, message, text});
  }
  if (!PostMessageW(window, message, 0, 0)) {
    // The window is gone: nobody will take the request.
    replay::scope guard(&g_navigation_lock);
    // Searched from the back so the request just added is removed, not an older identical one
    // still waiting to be taken.
    for (auto it = g_navigation.end(); it != g_navigation.begin();) {
      --it;
      if (it->window == window && it->message == message && it->text == text) {
        g_navigation.erase(it);
        break;
      }
    }
  }
}

// The oldest request of the window for the message, taken out of the queue; false when there is none.
bool take_navigation(HWND window, UINT message, std::wstring& text) {
  replay::scope guard(&g_navigation_lock);
  // Oldest first, so requests for one window and message are handled in posting order. Each
  // message takes one request, and a message whose request is already gone does nothing.
  for (auto it = g_navigation.begin(); it != g_navigation.end(); ++it)
    if (it->window == window && it->message == message) {
      text = std::move(it->text);
      g_navigation.erase(it);
      return true;
    }
  return false;
}

void drop_navigation(HWND window) {
  replay::scope guard(&g_navigation_lock);
  for (auto it = g_navigation.begin(); it != g_navigation.end();)
    it = it->window == window ? g_navigation.erase(it) : it + 1;
}

std::wstring attribute_of(HELEMENT he, const char* name) {
  const wchar_t* value = nullptr;
  // A null element, a missing attribute and a failed call all give an empty string, so callers
  // compare names without further checks.
  if (!he || HTMLayoutGetAttributeByName(he, name, &value) != HLDOM_OK || !value) return {};
  return value;
}

void set_style(HELEMENT root, const char* id, const wchar_t* display) {
  htmlaux::element e = htmlaux::element_ref(htmlaux::find_by_id(root, id));
  e.set_style_attribute("display", display);
}

void product_config_changed_callback(const folder_watcher::entry&, ULONG_PTR user_value) {
  // user_value is the bw_message_queue pointer registered in create_view. The change is handed on
  // as a queued message rather than acted on here.
  reinterpret_cast<bw_message_consumer*>(user_value)->consume(bw_message_ptr(new messages::product_config_changed()));
}

std::string describe(const av::schedule_settings& schedule) {
  std::ostringstream out;
  av::describe_schedule(out, schedule);
  return out.str();
}

}  // namespace

// Uses the default page factory and the module's own folder; the second constructor takes both as
// arguments.
main_view::main_view() : main_view(std::make_unique<page_factory>(), config::module_folder()) {}

main_view::main_view(std::unique_ptr<page_factory> pages, const std::wstring& folder)
    : application_resources(folder + L"html"),
      product_window(&application_loader),
      factory_(std::move(pages)),
      window_class_(config::product_name() + L" Window Class"),
      module_folder_(folder),
      tip_(config::common_data_folder()) {
  trhtml::register_input_behaviors();
  {
    WCHAR value[1024] = {};
    const DWORD n = GetEnvironmentVariableW(L"DNV_GUI_LOG_FILE", value, 1024);
    // On success n counts the characters without the terminator. A value too long for 1024
    // characters makes the call return the size it needs, so such a value is skipped rather than
    // cut.
    if (n > 0 && n < 1024) {
      try {
        // A copy of the process log: the library's lines and those of the code it calls.
        global_log::add_listener(new replay::log::file(value, 0x500000, 1));
        global_log::write(0, "");
        global_log::info("-Started logging for gui w pid %d", static_cast<int>(GetCurrentProcessId()));
        global_log::write(0, "");
      } catch (...) {
        // The library's own log goes on; only the extra copy is missing.
        report_exception(std::string("DNV_GUI_LOG_FILE"));
      }
    }
  }
  config::product product(config::product_cfg_path());
  translator_.load(module_folder_ + L"Languages\\", product.language());
  translator_.set_variable(L"ProductName", config::product_name());
  translator_.set_variable(L"OppositeProductName", opposite_product_name());
  FileVersionInfo host;
  // CompanyName comes from the version resource of the host executable, not this library, and is
  // empty when that resource cannot be loaded.
  translator_.set_variable(L"CompanyName", host.LoadModule(GetModuleHandleW(nullptr)) ? host.GetCompanyName() : L"");
  const bool virus = edition::is_virus_edition();
  // ks is 1 only in the virus edition and dnv only in the other one; the last two values are
  // always 0.
  log().print(0, "Product switch: ks=%d, dnv=%d, kss=%d, ksp=%d", virus ? 1 : 0, virus ? 0 : 1, 0, 0);
}

// Tries two sources in order: first the registry value under the suite's product key, then the
// suite file path from the product system file. A failure in either falls through to the next, and
// an empty string is the last answer.
std::wstring main_view::opposite_product_name() {
  try {
    config::suite suite(config::suite_cfg_path());
    replay::registry2::key key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + config::company_name() + L"\\" + suite.product_id(),
                               false);
    return key.get_string(L"OppositeProductForTranslations");
  } catch (...) {
  }
  try {
    config::product_sys sys(config::product_sys_cfg_path());
    const std::wstring path = sys.suite_file_name();
    std::vector<std::wstring> parts;
    std::wstring part;
    for (wchar_t c : path) {
      if (c == L'\\') {
        parts.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    parts.push_back(part);
    // Needs at least three parts, and takes the folder just above the file name: A\Other\suite.cfg
    // splits into A, Other and suite.cfg and gives Other.
    if (parts.size() >= 3) return parts[parts.size() - 2];
  } catch (...) {
  }
  return {};
}

main_view::~main_view() noexcept {
  stop_everything();
  {
    replay::scope guard(&calls_lock_);
    // Cleared under the lock, so a post_ui_call from now on sets no timer on the dying window.
    hwnd_ = nullptr;
  }
  // hwnd() may still name a live window. Its timers and any navigation requests waiting for it are
  // removed, so none of them reaches a destroyed view.
  if (HWND w = hwnd(); w && IsWindow(w)) {
    KillTimer(w, commit_timer);
    KillTimer(w, call_queue_timer);
    drop_navigation(w);
  }
  // about_box_ exists only when create_view got as far as the document root, so only then is the
  // process-wide root cleared.
  if (about_box_) htmlaux::set_document_root(nullptr);
  // The process translator is reset only while it still points here; another view's translator is
  // left alone.
  if (process_translator() == &translator_) set_process_translator(nullptr);
  white_list_page_.reset();
  about_box_.reset();
  help_page_.reset();
  overview_page_.reset();
  quarantine_page_.reset();
  settings_page_.reset();
  scan_page_.reset();
}

// The engine first (it commits what is pending and sends nothing once gone), then the queued calls, the
// watcher and the worker.
void main_view::stop_everything() {
  engine_ = av::engine_ptr();
  {
    replay::scope guard(&calls_lock_);
    // Dropping the queued calls also releases the engine messages they hold.
    calls_.clear();
  }
  if (watcher_) watcher_->stop();
  watcher_.reset();
  worker_.reset();
}

HWND main_view::create_view(HWND parent) {
  try {
    create(window_class_, parent);
    // This changes the style of the whole window class, not just this window, so every window of
    // window_class_ gets it.
    SetClassLongPtrW(hwnd(), GCL_STYLE, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS);
    {
      replay::scope guard(&calls_lock_);
      // Published under the lock because post_ui_call reads hwnd_ to arm the drain timer.
      hwnd_ = hwnd();
    }
    // The queue gets its window before the worker or the watcher, which feed it, are made.
    bw_queue_.set_window(hwnd());
    worker_ = std::make_unique<background_worker>();
    engine_ = av::engine_ptr(new av::engine(*this));
    engine_->get_impl().owner_commits_periodically();  // the commit timer below

    page_context context;
    context.window = hwnd();
    context.words = &translator_;
    context.engine = engine_.get();
    context.worker = worker_.get();
    context.consumer = &bw_queue_;
    context.module_folder = module_folder_;
    // These three pages are made before the document loads, so context.root is still unset for
    // them. Only the pages made after load_index_page get the root.
    settings_page_ = factory_->settings(context);
    overview_page_ = factory_->overview(context);
    help_page_ = factory_->help(context);

    load_index_page(L"framework.html");
    element root = root_element();
    // Elements marked gui_debug are hidden before any page sees the document.
    for (element& debug : root.find_all("[gui_debug]")) debug.set_style_attribute("display", L"none");
    show_cancel_update(false);
    context.root = root;
    scan_page_ = factory_->scan(context);
    quarantine_page_ = factory_->quarantine(context);
    white_list_page_ = factory_->white_list(context);
    about_box_ = std::make_unique<class about_box>(hwnd(), root);

    htmlaux::set_document_root(root);
    set_process_translator(&translator_);
    // The view starts in the bad state: the waiting page shows and navigation stays disabled until
    // the engine reports a real state.
    apply_engine_state(av::bad);
    // Every second the commit timer has the engine commit its pending changes, as
    // owner_commits_periodically promised above.
    SetTimer(hwnd(), commit_timer, 1000, nullptr);

    watcher_ = std::make_unique<folder_watcher>();
    // Cast to the base first, because the callback casts the integer back to bw_message_consumer*,
    // which is right only for that exact pointer.
    watcher_->add(config::product_cfg_path(), &product_config_changed_callback,
                  reinterpret_cast<ULONG_PTR>(static_cast<bw_message_consumer*>(&bw_queue_)));
    watcher_->start();

    config::suite suite(config::suite_cfg_path());
    if (suite.partner_id() == L"500") set_style(root, "top_program_list", L"none");
    return hwnd();
  } catch (...) {
    report_exception(std::string("create_view"));
    // Nothing that was started may reach the pages that were not made: stop it all.
    stop_everything();
    htmlaux::set_document_root(nullptr);
    if (process_translator() == &translator_) set_process_translator(nullptr);
    return nullptr;
  }
}

htmlayout_product::min_size main_view::get_min_size() {
  // The minimum height is asked for at the minimum width, since the layout's height depends on its
  // width.
  const UINT width = HTMLayoutGetMinWidth(hwnd());
  const UINT height = HTMLayoutGetMinHeight(hwnd(), width);
  return {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

const wchar_t* main_view::get_title() {
  // Read once per process on the first call; the static keeps the returned pointer valid, and a
  // later change of the product name is not seen.
  static const std::wstring title = config::product_name();
  return title.c_str();
}

void main_view::handle_command_line(const wchar_t* command_line) {
  try {
    std::wistringstream words(command_line ? command_line : L"");
    std::wstring program, word;
    // Only the second word counts, compared without case: "tray.exe /UPDATE" gives /update, and
    // any words after it are ignored.
    words >> program >> word;
    std::wstring lower = word;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
    if (lower == L"/update") {
      log().print(0, "main_view::handle_command_line: /update");
      // Before create_view there is no worker, and /update is then dropped.
      if (worker_)
        worker_->post(background_worker::command_ptr(new commands::update_definitions(bw_queue_, false, false)));
    } else if (!word.empty()) {
      log().print_w(3, L"unknown command: %s", word.c_str());
    }
  } catch (...) {
    report_exception(std::string("dnv::main_view::handle_command_line"));
  }
}

// ---- hand-over -------------------------------------------------------------------------------------------------

void main_view::consume(const av::message_ptr& message) {
  av::message_ptr held = message;  // kept alive by the queued call until it has run or been dropped
  post_ui_call([this, held] { held->dispatch(*this); });
}

void main_view::post_ui_call(std::function<void()> call) {
  replay::scope guard(&calls_lock_);
  calls_.push_back(std::move(call));
  // SetTimer with the same id replaces the timer, so many posts still lead to one drain. With no
  // window yet, the call stays queued until a later post arms the timer.
  if (hwnd_) SetTimer(hwnd_, call_queue_timer, 1, nullptr);
}

void main_view::drain_call_queue() {
  // Killed first so the timer fires once per batch; a call posted while the queue drains arms it
  // again.
  KillTimer(hwnd(), call_queue_timer);
  for (;;) {
    std::function<void()> call;
    {
      replay::scope guard(&calls_lock_);
      // Each call is taken under the lock but run outside it, so a call may post further calls.
      if (calls_.empty()) return;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    // One failing event must not hold back the ones behind it.
    try {
      call();
    } catch (...) {
      report_exception(std::string("main_view::on_message"));
    }
  }
}

UINT main_view::switch_to_page_message() {
  // Registered on first use and kept; the other message ids below work the same way.
  static const UINT id = registered(L"SWITCH_TO_PAGE");
  return id;
}
UINT main_view::expand_section_message() {
  static const UINT id = registered(L"EXPAND_SECTION");
  return id;
}
UINT main_view::clean_previous_scan_results_message() {
  static const UINT id = registered(L"CLEAN_PREV_SCAN_RESULTS");
  return id;
}

void main_view::post_switch_to_page(HWND window, const std::wstring& page) {
  post_navigation(window, switch_to_page_message(), page);
}
void main_view::post_expand_section(HWND window, const std::wstring& id) {
  post_navigation(window, expand_section_message(), id);
}

bool main_view::waiting() { return g_waiting; }

LRESULT main_view::on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  try {
    if (msg == bw_message_queue::message_id()) {
      // One worker message is dispatched per wake-up message.
      bw_queue_.dispatch_next(*this);
      return 0;
    }
    if (msg == switch_to_page_message()) {
      std::wstring page;
      // If the request was already taken, the message does nothing.
      if (take_navigation(hwnd, msg, page)) switch_to_page(page);
      return 0;
    }
    if (msg == expand_section_message()) {
      std::wstring id;
      if (take_navigation(hwnd, msg, id)) expand_section(id);
      return 0;
    }
    if (msg == clean_previous_scan_results_message()) {
      if (scan_page_) scan_page_->clear_previous_scanning_result(true);
      return 0;
    }
    if (msg == WM_KEYDOWN) {
      if (settings_page_) settings_page_->on_key_down(static_cast<UINT>(wparam));
    } else if (msg == WM_TIMER) {
      switch (wparam) {
        case scan_time_timer:
          if (scan_page_) scan_page_->update_time_elapsed();
          return 0;
        case log_list_timer:
          if (settings_page_) settings_page_->reload_log_file_list(false);
          return 0;
        case commit_timer:
          if (engine_) engine_->get_impl().commit_changes(false);
          // Unlike the other timers, the commit timer goes on to DefWindowProcW instead of
          // returning 0.
          break;
        case call_queue_timer:
          drain_call_queue();
          return 0;
        default:
          break;
      }
    }
  } catch (...) {
    report_exception(std::string("main_view::on_message"));
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// ---- engine events ---------------------------------------------------------------------------------------------

void main_view::on_engine_state_changed(av::engine_state state) {
  try {
    apply_engine_state(state);
    // The state is switched on as an integer: 0 and -1 both take the bad-state branch.
    // apply_engine_state above has already handled them, and for -1 it has posted a definitions
    // update.
    switch (static_cast<std::int32_t>(state)) {
      case 0:
      case -1:
        log().print(0, "scan_page_controller: bad state(%d)", static_cast<int>(state));
        // The other edition's window clears its results too, as at a scan start here.
        scan_page_->clear_previous_scanning_result(false);
        scan_page_->show_main();
        break;
      case av::idle:
        log().print(0, "main_view::on_engine_state_changed():av::idle");
        break;
      case av::scanning_memory:
        log().print(0, "main_view::on_engine_state_changed():av::scanning_memory");
        scan_page_->on_scanning_memory_begin();
        break;
      case av::scanning_files:
        log().print(0, "main_view::on_engine_state_changed():av::scanning_files");
        scan_page_->on_scanning_drives_begin();
        break;
      case av::scan_is_canceling:
        log().print(0, "main_view::on_engine_state_changed():av::scan_is_canceling");
        scan_page_->on_scan_canceling();
        break;
      case av::scan_canceled:
        log().print(0, "main_view::on_engine_state_changed():av::scan_canceled");
        if (!scan_page_->has_scan()) {
          // The engine's last state from before this window: no scan ended here.
          scan_page_->show_main();
          break;
        }
        scan_page_->on_scan_canceled();
        overview_page_->show_regular_page();
        break;
      case av::scan_finsihed: {
        log().print(0, "main_view::on_engine_state_changed():av::scan_finsihed");
        if (!scan_page_->has_scan()) {
          scan_page_->show_main();
          break;
        }
        scan_page_->on_scan_finished();
        overview_page_->on_scan_finished(engine_->get_scan_settings());
        // Unless read_no_opposite_product says otherwise, m_start_counter of a default-constructed
        // config::product is set to 1 under its lock and written by commit.
        if (!read_no_opposite_product()) {
          config::product other;
          config::product::lock scope(other);
          other.record().m_start_counter = 1;
          scope.commit();
        }
        break;
      }
      default:
        break;
    }
  } catch (...) {
    report_exception(std::string("main_view::on_engine_state_changed"));
  }
}

void main_view::apply_engine_state(std::int32_t state) {
  if (state == -1) {
    // worker_ is used unchecked, so this branch relies on create_view having made the worker
    // first.
    worker_->post(background_worker::command_ptr(new commands::update_definitions(bw_queue_, false, false)));
  } else if (state == av::bad) {
    g_waiting = true;
    enable_navigation(false);
    switch_to_page(L"waiting");
  } else if (state >= av::idle && state <= av::scan_finsihed && g_waiting) {
    g_waiting = false;
    enable_navigation(true);
    switch_to_page(L"overview");
    call_form("hide");
    engine_->get_quarantine_items();
    on_schedule_settings(engine_->get_schedule_settings());
  }
}

void main_view::enable_navigation(bool enable) {
  const element root = root_element();
  for (const char* id : {"navigation_panel", "btn_bottom_update"}) {
    element e = htmlaux::element_ref(htmlaux::find_by_id(root, id));
    // Enabling clears STATE_DISABLED and disabling sets it, on both the panel and the bottom
    // update button.
    e.set_state(enable ? 0 : STATE_DISABLED, enable ? STATE_DISABLED : 0, true);
  }
  set_style(root, "update_buttons", enable ? L"block" : L"none");
}

// Calls the named behaviour method ("show" or "hide") on the update form.
void main_view::call_form(const char* method) {
  element form = htmlaux::element_ref(htmlaux::find_by_id(root_element(), "update-form"));
  XCALL_PARAMS call{};
  call.methodID = XCALL;
  call.method_name = method;
  form.call_behavior_method(&call);
}

void main_view::on_engine_settings_changed(const av::engine_settings& settings) {
  const auto& u = settings.upd_s;
  log().print(1, "engine settings changed: detect_spyware: %d detect_viruses %d", settings.detect_spyware ? 1 : 0,
              settings.detect_viruses ? 1 : 0);
  // The password is a secret: the log says whether there is one.
  log().print_w(0, L" use proxy: %d, proxy user: %s, proxy pass: %s", u.use_proxy ? 1 : 0, u.proxy_user.c_str(),
                u.proxy_password.empty() ? L"(none)" : L"(set)");
  log().print_w(0, L" proxy host: %s, proxy type: %d (0-HTTP, 1-SOCKS), port: %d", u.proxy_host.c_str(),
                static_cast<int>(u.proxy_type), static_cast<int>(u.proxy_port));
  log().print(0, " proxy automatic: %d", u.is_automatic ? 1 : 0);
  // Stored before the state request, so a failing request still leaves the new settings in place.
  engine_settings_ = settings;
  // The pages get the settings whatever the engine answers to the state request.
  try {
    engine_->get_engine_state();
  } catch (...) {
    report_exception(std::string("main_view::on_engine_settings_changed"));
  }
  quarantine_page_->set_engine_settings(settings);
  overview_page_->set_engine_settings(settings);
  overview_page_->update_defs_date();
  settings_page_->on_engine_settings_changed(settings);
}

void main_view::on_exclusions(const std::vector<av::file_exclusion>& files, const std::vector<std::wstring>& folders) {
  white_list_page_->reload(files, folders);
}

void main_view::on_ap_state(bool on) {
  log().print(1, "mv: ap state received: %d", on ? 1 : 0);
  settings_page_->set_protection_active(on);
  settings_page_->on_security_settings();
  overview_page_->set_protection_state(on);
}

void main_view::on_object_scanned(const std::wstring& object, std::int32_t count) {
  scan_page_->on_object_scanned(object, count);
}

void main_view::on_infection_found(const av::infection& found) { scan_page_->on_infection_found(found); }

void main_view::on_running_scan(const av::scan_settings& settings, std::int32_t elapsed, std::int32_t objects,
                                const std::wstring& last_object) {
  scan_page_->on_scan_progress(settings, elapsed, objects, last_object);
}

void main_view::on_quarantine_changed(av::quarantine_operation operation,
                                      const std::vector<av::quarantine_item>& items) {
  quarantine_page_->on_quarantine_changed(operation, items);
}

void main_view::on_schedule_settings(const av::schedule_settings& schedule) {
  log().print(0, "on schedule settings: %s", describe(schedule).c_str());
  settings_page_->on_schedule_settings(schedule);
  overview_page_->update_scan_dates();
}

void main_view::on_write_to_log(const std::wstring& text) { log().write_w(text, 0); }

void main_view::on_change_refused(av::refused_change kind, const std::wstring& reason) {
  log().print_w(3, L"the engine did not take the %s change (%s): the pages show the engine's own",
                kind == av::refused_change::settings ? L"settings" : L"schedule", reason.c_str());
  // The record is shared by every call and every view in the process.
  static question_record record;
  show_lightbox(translator_.translate(L"SETTINGS_NOT_TAKEN_TITLE"), record,
                translator_.translate(L"SETTINGS_NOT_TAKEN"), lightbox_ok);
}

// ---- update form -------------------------------------------------------------------------------------------------

void main_view::update_form_state(bool in_progress, bool download, const std::string* text) {
  const element root = root_element();
  set_style(root, "update-ok-button", in_progress ? L"none" : L"block");
  set_style(root, "update-cancel-button", in_progress ? L"block" : L"none");
  element status = htmlaux::element_ref(htmlaux::find_by_id(root, "update-in-progress"));
  status.set_attribute("class", download ? L"download" : L"check");
  if (text) {
    htmlaux::set_html(status, *text);
    update_text_ = *text;
  }
}

void main_view::set_update_progress(std::int32_t percent) {
  element bar = htmlaux::element_ref(htmlaux::find_by_id(root_element(), "update_progress_bar"));
  bar.set_attribute("value", std::to_wstring(percent).c_str());
}

// The percent fills the text's place for it (never a printf format: the text comes from a language file).
std::string main_view::updating_text(std::int32_t percent) {
  // %1 in the translated text becomes the number: with a percent of 42 it reads 42 where %1 stood.
  translator_.set_key_variable(L"TRAYUPDATINGTEXT", L"%1", std::to_wstring(percent));
  return translator_.translate_utf8(L"TRAYUPDATINGTEXT");
}

void main_view::show_cancel_update(bool running) {
  const element root = root_element();
  for (const char* id : {"overview_cancel_update", "settings_cancel_update"})
    if (HELEMENT link = htmlaux::find_by_id(root, id))
      htmlaux::element_ref(link).set_style_attribute("display", running ? L"inline" : L"none");
}

void main_view::on_update_state(av::update_state state) {
  const std::int32_t code = static_cast<std::int32_t>(state);
  // The cancel links show only while an update is checking, downloading or applying.
  show_cancel_update(code == av::update_checking || code == av::update_downloading || code == av::update_applying);
  switch (code) {
    case av::update_failed: {
      const std::string text = translator_.translate_utf8(L"UPDATE_FAILED");
      update_form_state(false, true, &text);
      // The scan was asked for with new definitions: a failed update ends the request without it.
      scan_after_update_ = false;
      break;
    }
    case av::update_cancelled:
      call_form("hide");
      // A cancelled update ends the request: a later update, started by anyone, must not start its scan.
      scan_after_update_ = false;
      [[fallthrough]];
    // A cancelled update leaves the form as a fresh check would start it: progress at 0 and the
    // checking text.
    case av::update_checking: {
      set_update_progress(0);
      const std::string text = translator_.translate_utf8(L"THREAT_CHECKING_STATUS");
      update_form_state(true, true, &text);
      break;
    }
    case av::update_not_available:
    case av::update_finished: {
      const std::string text = translator_.translate_utf8(L"UPDATE_UI_STATUS_UPTODAY");
      update_form_state(false, false, &text);
      set_update_progress(100);
      // An update that is up to date or has finished starts the scan that was asked for with it,
      // if there was one.
      start_pending_scan();
      break;
    }
    case av::update_downloading: {
      const std::string text = updating_text(0);
      update_form_state(true, true, &text);
      break;
    }
    case av::update_applying: {
      const std::string text = translator_.translate_utf8(L"UPDATE_UI_APPLYING");
      update_form_state(true, true, &text);
      break;
    }
    default:
      break;
  }
}

void main_view::start_pending_scan() {
  // The flag is one-shot: it is cleared before the scan starts, so a second finished update starts
  // nothing.
  if (!scan_after_update_) return;
  scan_after_update_ = false;
  call_form("hide");
  av::scan_settings settings = quick_scan_settings();
  config::product product(config::product_cfg_path());
  const bool other = product.detection_enabled(1);
  // In the virus edition spyware detection follows the product file and viruses are always on; the
  // other edition does the reverse.
  settings.detect_spyware = edition::is_virus_edition() ? other : true;
  settings.detect_viruses = edition::is_virus_edition() ? true : other;
  settings.detect_only = engine_->get_engine_settings().ap_detect_only;
  scan_page_->clear_previous_scanning_result(false);
  scan_page_->start_scan(settings, *engine_, true);
}

void main_view::on_update_progress(std::int64_t done, std::int64_t total) {
  // A total of 0 is ignored so the division below cannot fail. With 64-bit values, 3 of 4 gives
  // 75.
  if (total == 0) return;
  show_cancel_update(true);
  const auto percent = static_cast<std::int32_t>(done * 100 / total);
  const std::string text = updating_text(percent);
  element status = htmlaux::element_ref(htmlaux::find_by_id(root_element(), "update-in-progress"));
  // The HTML and the bar change only when the text does, so repeated equal percents cost nothing.
  if (update_text_ != text) {
    htmlaux::set_html(status, text);
    update_text_ = text;
    set_update_progress(percent);
  }
}

// ---- worker messages ---------------------------------------------------------------------------------------------

void main_view::on_product_config_changed() {
  // Reached through the worker queue after the folder watcher saw the product file change.
  log().print(0, "on_product_config_changed");
  overview_page_->update_summary_report();
  settings_page_->update_network_drives();
  settings_page_->set_game_mode();
  settings_page_->update_toolkit_messaging();
}

void main_view::on_start_scan(std::int32_t type, bool, bool show_progress) {
  try {
    // Type 1 means a quick scan and any other value a full one.
    av::scan_settings settings = type == 1 ? quick_scan_settings() : full_scan_settings();
    // A scan asked for through the window looks for both kinds; the requester's option only travels along.
    settings.detect_spyware = true;
    settings.detect_viruses = true;
    settings.detect_only = engine_->get_engine_settings().ap_detect_only;
    scan_page_->start_scan(settings, *engine_, show_progress);
  } catch (...) {
    report_exception(std::string("main_view::on_start_scan"));
  }
}

void main_view::on_language_changed(const std::wstring& code) {
  try {
    // Also at window start, with the stored language: the tray and the local service are brought in line with
    // the product file whatever they were told before.
    translator_.change_language(code);
    {
      config::product product(config::product_cfg_path());
      product.set_language(code);
    }
    try {
      // The tip is text (the translator escapes it); its link is shown only for a web address.
      const element root = root_element();
      // Hidden first, so a tip without a web address leaves no link behind from the last language.
      set_style(root, "quick_tip_url", L"none");
      tip_.load(code, worker_.get());
      translator_.set_variable(L"quick_tip_text", tip_.text());
      if (!tip_.url().empty()) {
        element link = htmlaux::element_ref(htmlaux::find_by_id(root, "quick_tip_url"));
        link.set_style_attribute("display", L"block");
        link.set_attribute("href", tip_.url().c_str());
      }
    } catch (...) {
      // Tip failures and service failures are logged on their own and do not stop the steps after
      // them.
      global_log::report_exception_w(L"tip::load: ", log());
    }
    try {
      config::suite suite(config::suite_cfg_path());
      service::config client(suite.product_id());
      client.setLanguageImpl(code);
    } catch (...) {
      global_log::report_exception_w(L"service", log());
    }
    // The tray is asked to translate itself, and then the whole document is redrawn in the new
    // language.
    run_tray_program(L"/translate");
    root_element().update(true);
  } catch (...) {
    report_exception(std::string("main_view::on_language_changed"));
  }
}

void main_view::on_start_update_definitions(bool, bool scan_after_update) {
  // Set before the update starts, so the state events that follow (failed, cancelled, finished)
  // find the request.
  scan_after_update_ = scan_after_update;
  // The form shows the checking state before the engine is asked to start.
  on_update_state(av::update_checking);
  engine_->start_updating();
  call_form("show");
}

// ---- clicks --------------------------------------------------------------------------------------------------------

void main_view::on_html_button_click(element e) {
  try {
    const std::wstring name = attribute_of(e, "name");
    const std::wstring id = attribute_of(e, "id");
    // The settings update button asks the tray for a definitions update and then a product update,
    // two separate runs.
    if (name == L"settings_updating") {
      log().print(0, "Btn Defs Updt");
      call_form("show");
      run_tray_program(L"/defs_update");
      log().print(0, "Btn Prod Updt");
      run_tray_program(L"/product_update");
      return;
    }
    if (id == L"update-cancel-button") {
      engine_->cancel_updating();
      return;
    }
    if (id == L"update-ok-button") {
      call_form("hide");
      on_update_state(av::update_checking);  // the form's texts for the next update; none runs now
      show_cancel_update(false);
    }
    // After the OK button the click goes on to the suite links, the lightbox and the pages below.
    suite_resources::on_suite_link(e);
    if (lightbox_result(message_box_answer(), e)) {
      // Closed before the answer is acted on: a question the answer raises stays open.
      hide_lightbox();
      settings_page_->on_message_box_answer();
      scan_page_->cancel_scan();
    }
    // The first page that claims the click ends the chain, and the about box is the last one
    // asked.
    if (scan_page_->on_click(e)) return;
    if (quarantine_page_->on_click(e)) return;
    if (white_list_page_->on_click(e)) return;
    about_box_->on_click(e);
  } catch (...) {
    report_exception(std::string("main_view::on_html_button_click"));
  }
}

void main_view::on_html_hyperlink_click(element e, BEHAVIOR_EVENT_PARAMS&) {
  try {
    const std::wstring id = attribute_of(e, "id");
    if (id == L"supp_btn") {
      open_url(L"Support");
    } else if (id == L"btn_facebook") {
      open_url(L"FACEBOOK");
    } else if (id == L"btn_bottom_update") {
      log().print(0, "Link Prod Updt");
      run_tray_program(L"/product_update");
    } else if (!scan_page_->on_click(e) && !about_box_->on_click(e) && !help_page_->on_click(e)) {
      // The cancel links reach this point only when no page claimed the click, and here they are
      // only logged.
      if (id == L"settings_cancel_update" || id == L"overview_cancel_update") log().print(0, "Cancelling update");
    }
  } catch (...) {
    report_exception(std::string("main_view::on_html_hyperlink_click"));
  }
}

void main_view::on_select_selection_changed(element e, BEHAVIOR_EVENT_PARAMS&) {
  // Both pages see every selection change and each picks out its own elements.
  scan_page_->on_custom_scan_tree_changed(e);
  quarantine_page_->on_selection_changed(e);
}

void main_view::on_select_state_changed(element e, BEHAVIOR_EVENT_PARAMS&) { scan_page_->expand_custom_scan_item(e); }

void main_view::on_activate_child(element e, BEHAVIOR_EVENT_PARAMS&) {
  // switch_to_page sends ACTIVATE_CHILD itself; while it does, the scan page must not take that
  // event as a click.
  if (switching_page_) return;
  try {
    if (attribute_of(e, "id") == L"framework_scan") scan_page_->on_click(e);
  } catch (...) {
    report_exception(std::string("main_view::on_activate_child"));
  }
}

void main_view::on_table_row_dbl_click(element e, BEHAVIOR_EVENT_PARAMS&) { settings_page_->on_row_dbl_click(e); }

void main_view::on_menu_item_click(element e, BEHAVIOR_EVENT_PARAMS&) {
  // All three pages see every menu item click.
  quarantine_page_->on_context_menu(e);
  settings_page_->on_context_menu(e);
  white_list_page_->on_context_menu(e);
}

// ---- navigation ----------------------------------------------------------------------------------------------------

void main_view::switch_to_page(const std::wstring& page) {
  const element root = root_element();
  element panel = htmlaux::element_ref(htmlaux::find_by_id(root, "navigation_panel"));
  // The target first: an unknown page leaves the current one as it is.
  element target = htmlaux::element_ref(htmlaux::select_first(panel, L"[name=\"%s\"]", page.c_str()));
  // Any entry marked current loses the mark and is redrawn, even when the target is the same
  // entry.
  if (HELEMENT current = htmlaux::select_first(panel, L"li[current]")) {
    element old = htmlaux::element_ref(current);
    old.remove_attribute("current");
    old.update(true);
  }
  target.set_attribute("current", L"");
  // The navigation entries are the tab headers of the pages: the page itself is shown too.
  {
    // The flag is reset by the destructor, so it drops even when send_event throws.
    struct page_switch {
      bool& on;
      explicit page_switch(bool& flag) : on(flag) { on = true; }
      ~page_switch() { on = false; }
    } own(switching_page_);
    target.send_event(ACTIVATE_CHILD, 0, target);
  }
  // The quarantine page also activates its own section tab, which the navigation entry alone does
  // not do.
  if (page == L"quarantine") {
    element tab = htmlaux::element_ref(htmlaux::find_by_id(root, "li_quarantine_section"));
    tab.send_event(ACTIVATE_CHILD, 0, tab);
  }
  target.update(true);
  // Only the target's border box is invalidated, in view coordinates.
  RECT area = target.get_location(VIEW_RELATIVE | BORDER_BOX);
  InvalidateRect(hwnd(), &area, FALSE);
}

void main_view::expand_section(const std::wstring& id) {
  // The section is the first element carrying an attribute named by id. Its parent's next sibling
  // is taken as the body, and both are marked expanded.
  element section = htmlaux::element_ref(htmlaux::find_first_by_attribute(root_element(), id.c_str()));
  section.set_attribute("expanded", L"true");
  element parent = section.parent();
  element body = htmlaux::element_ref(htmlaux::next_sibling(parent));
  body.set_attribute("expanded", L"true");
  element outer = parent.parent();
  // The outer element can be invalid at the top of the tree; scrolling and focus are then skipped.
  if (outer.is_valid()) {
    outer.scroll_to_view();
    if (HELEMENT focus = htmlaux::select_first(outer, L"[focus]"))
      HTMLayoutSetElementState(focus, STATE_FOCUS, 0, TRUE);
  }
}
