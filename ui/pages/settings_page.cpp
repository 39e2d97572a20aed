#include "ui/pages/settings_page.h"

#include <shellapi.h>
#include <shlobj.h>
#include <sysinfoapi.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <map>
#include <utility>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/config/game_mode.h"
#include "core/service/endpoint.h"
#include "foundation/log/dispatcher.h"
#include "foundation/log/global_log.h"
#include "foundation/util.h"
#include "ui/app/application.h"
#include "ui/app/dialogs.h"
#include "ui/app/report_exception.h"
#include "ui/html/behaviors.h"
#include "ui/html/file_types.h"
#include "ui/html/htmlaux.h"
#include "ui/html/translator.h"
#include "ui/pages/settings_rules.h"

namespace pages {

namespace {

replay::log::dispatcher& log() { return replay::log::module_dispatcher(); }

std::wstring attribute_of(HELEMENT he, const char* name) {
  const wchar_t* value = nullptr;
  if (he == nullptr || HTMLayoutGetAttributeByName(he, name, &value) != HLDOM_OK || value == nullptr) return {};
  return value;
}

bool is_checked(HELEMENT he) {
  UINT state = 0;
  HTMLayoutGetElementState(he, &state);
  return (state & STATE_CHECKED) != 0;
}

// A box being typed in keeps what the user typed when the engine reports.
bool has_focus(HELEMENT he) {
  UINT state = 0;
  return he && HTMLayoutGetElementState(he, &state) == HLDOM_OK && (state & STATE_FOCUS) != 0;
}

bool is_visible(HELEMENT he) {
  BOOL visible = FALSE;
  return he && HTMLayoutIsElementVisible(he, &visible) == HLDOM_OK && visible;
}

// A decimal integer, -1 when the text is none.
int integer_of(const std::wstring& text) {
  if (text.empty() || text.size() > 9) return -1;
  int value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return -1;
    value = value * 10 + (c - L'0');
  }
  return value;
}

std::wstring lower(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

htmlaux::element cell(const wchar_t* cell_class, const std::wstring& text) {
  htmlaux::element c = htmlaux::element::create("div");
  c.set_attribute("class", cell_class);
  c.set_attribute("custom", L"");
  c.set_value(json::value(text.c_str()));
  return c;
}

// A table row: the name is the row's "unique_name" only (never an id: a log or extension named like one of the
// page's controls must not shadow it).
htmlaux::element row(const std::wstring& name, const wchar_t* menu_class, const std::wstring& title,
                     const std::wstring& second) {
  htmlaux::element option = htmlaux::element::create("option");
  option.set_attribute("unique_name", name.c_str());
  option.set_attribute("class", menu_class);
  option.set_attribute("title", title.c_str());
  option.append(cell(L"col1", name));
  option.append(cell(L"col2", second));
  return option;
}

// Makes the option or list item of the value the select's current one. Works before the select's own
// behaviour is attached (the page attaches first): the control's value would then replace its content.
void choose_option(HELEMENT select, const std::wstring& value) {
  if (!select) return;
  htmlaux::element control = htmlaux::element_ref(select);
  control.set_attribute("value", value.c_str());
  for (auto& item : control.find_all("option, li")) {
    const bool chosen = item.attribute("value") == value;
    item.set_state(chosen ? STATE_CURRENT | STATE_CHECKED : 0, chosen ? 0 : STATE_CURRENT | STATE_CHECKED);
  }
}

// The date (without the time of day) of a time in seconds since 1970, in local time.
std::wstring local_day_text(std::int64_t seconds) {
  try {
    const util::date_value utc(static_cast<double>(seconds) / 86400.0 + 25569.0);
    const util::date_value local = util::utc_to_local(utc);
    const std::wstring text = util::date_to_string(util::date_value(std::floor(local.value)));
    return text.empty() ? L"Invalid DateTime" : text;
  } catch (const replay::exception_w&) {
    return L"Invalid DateTime";
  }
}

// The first engine settings and the first schedule of the process get their checks.
bool g_first_engine_settings = true;
bool g_first_schedule = true;

// The pages polling for log removals, by the window their timer runs on.
std::map<HWND, settings_page*>& polling_pages() {
  static std::map<HWND, settings_page*> pages;
  return pages;
}
constexpr UINT_PTR removal_timer_id = 34;

// What the maximum file size box takes, as its hint says it.
const wchar_t max_file_size_allowed[] = L"a number of 0 or more";

// The keys the page answers (the window hands it every key press).
constexpr UINT key_delete = 0x2E;
constexpr UINT key_f5 = 0x74;
constexpr UINT key_enter = 0x0D;

}  // namespace

settings_page::settings_page(const page_context& context)
    : htmlayout::behavior(HANDLE_BEHAVIOR_EVENT | HANDLE_FOCUS | HANDLE_MOUSE, "settings-page"), context_(context) {
  if (context_.window) SetTimer(context_.window, 33, 5000, nullptr);  // the window reloads the log list
  delete_log_title_ = translate(L"DELETE_LOG_FILE_CONFIRMATION_TITLE");
  delete_log_text_ = translate(L"DELETE_LOG_FILE_CONFIRMATION_TEXT");
  delete_extension_title_ = translate(L"DELETE_EXTENSION_CONFIRMATION_TITLE");
  delete_extension_text_ = translate(L"DELETE_EXTENSION_CONFIRMATION_TEXT");
  collector_.set_brand(config::company_name());
}

settings_page::~settings_page() {
  auto& pages = polling_pages();
  for (auto it = pages.begin(); it != pages.end();) {
    if (it->second != this) {
      ++it;
      continue;
    }
    if (IsWindow(it->first)) KillTimer(it->first, removal_timer_id);
    it = pages.erase(it);
  }
}

std::wstring settings_page::translate(const std::wstring& key) const {
  try {
    return context_.words ? context_.words->translate(key) : key;
  } catch (...) {
    return key;
  }
}

HELEMENT settings_page::find(const char* id) const { return root_ ? htmlaux::find_by_id(root_, id) : nullptr; }

void settings_page::set_checked(const char* id, bool on) {
  if (HELEMENT he = find(id)) HTMLayoutSetElementState(he, on ? STATE_CHECKED : 0, on ? 0 : STATE_CHECKED, TRUE);
}

void settings_page::set_disabled(const char* id, bool disabled) {
  if (HELEMENT he = find(id))
    HTMLayoutSetElementState(he, disabled ? STATE_DISABLED : 0, disabled ? 0 : STATE_DISABLED, TRUE);
}

void settings_page::attached(HELEMENT he) {
  if (root_ != nullptr) return;
  root_ = he;
  try {
    for (const char* id : {"ap_max_file_size", "proxy_port", "sheduled_scan_hours", "sheduled_scan_minutes"})
      remember_shown(find(id));
    fill_language_selector();
    post_language_changed(config::product(config::product_cfg_path()).language());
    log_table_ = find("log-file-table");
    extension_table_ = find("files-extensions-table");
    try {
      reload_log_file_list(true);
    } catch (...) {
      report_exception(std::string("settings_page_controller::attached"));
    }
    if (HELEMENT version = find("settings_page_vesion")) {
      config::suite suite(config::suite_cfg_path());
      htmlaux::set_inner_text(version, suite.version().c_str());
    }
    display_defs_date();
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    const bool quarantine = product.record().m_auto_quarantine != 0;
    const int measure = static_cast<int>(product.record().m_max_file_size_measure);
    scope.commit();
    set_checked("auto_quarantine", quarantine);
    show_file_size_unit(measure);
  } catch (...) {
    report_exception(std::string("settings_page_controller::attached"));
  }
  protected_names_ = {L"ScanService.log", L"WatchService.log", L"ThreatsHistory.log"};
}

void settings_page::send_settings(bool now) {
  if (context_.engine) context_.engine->set_engine_settings(settings_, now);
}

void settings_page::show_error(const std::wstring& text) {
  static question_record record;
  show_lightbox(translate(L"GENERIC_ERROR"), record, text, lightbox_ok);
}

void settings_page::ask(const std::wstring& title, const std::wstring& text, int kind, std::uint64_t* serial) {
  static question_record record;
  show_lightbox(title, record, text, kind);
  if (serial) *serial = lightbox_serial();
}

// ---- engine reports --------------------------------------------------------------------------------------------

void settings_page::on_engine_settings_changed(const av::engine_settings& settings) {
  const bool list_changed = settings.extensions != settings_.extensions;
  settings_ = settings;
  update_file_extensions_table(settings);
  on_security_settings();
  show_proxy_settings();
  show_extension_mode();
  enable_extension_table(settings_.use_extensions);
  set_checked("try_to_desinfect", settings_.ap_try_disinfect);
  update_network_drives();
  set_game_mode();
  show_heuristic_level();
  {
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    const int measure = static_cast<int>(product.record().m_max_file_size_measure);
    scope.commit();
    show_file_size_unit(measure);
  }
  set_checked("detect_only", settings_.ap_detect_only);
  update_toolkit_messaging();
  display_defs_date();
  if (g_first_engine_settings) {
    g_first_engine_settings = false;
    if (settings_.upd_s.use_proxy && proxy_is_unusable(settings_.upd_s)) {
      settings_.upd_s.use_proxy = false;
      send_settings();
    }
  }
  if (list_changed) extensions_editor_.show_current();  // wherever a page file attaches the editor
}

void settings_page::on_security_settings() {
  log().print(0, "security settings updated: ap %s, updates %s", protection_active_ ? "enabled" : "disabled",
              settings_.upd_s.is_automatic ? "enabled" : "disabled");
  const int radio = security_radio({protection_active_, settings_.upd_s.is_automatic});
  for (int i = 1; i <= 4; ++i) set_checked(("sec_settings_radio" + std::to_string(i)).c_str(), i == radio);
}

void settings_page::update_network_drives() {
  config::product product(config::product_cfg_path());
  config::product::lock scope(product);
  const bool on = product.record().m_scan_network_drives != 0;
  scope.commit();
  set_checked("use_network_drives", on);
}

void settings_page::update_toolkit_messaging() {
  config::product product(config::product_cfg_path());
  config::product::lock scope(product);
  const bool on = product.record().m_is_enabled_toolkit_messaging != 0;
  scope.commit();
  set_checked("toolkit_messaging", on);
}

void settings_page::set_game_mode() {
  config::product product(config::product_cfg_path());
  log().print_w(0, L"set_game_mode: cfg file name : <%s>", product.path().c_str());
  config::product::lock scope(product);
  const bool on = product.record().m_game_mode != 0;
  scope.commit();
  set_checked("game_mode", on);
}

void settings_page::display_defs_date() {
  try {
    if (HELEMENT date = find("settings_defs_date"))
      htmlaux::set_inner_text(date, local_day_text(settings_.engine_def_date).c_str());
  } catch (...) {
    report_exception(std::string("settings_page_controller::display_defs_date"));
  }
}

// ---- events ------------------------------------------------------------------------------------------------

BOOL settings_page::handle_event(HELEMENT, BEHAVIOR_EVENT_PARAMS& params) {
  try {
    switch (htmlaux::event_command(params.cmd)) {
      case BUTTON_CLICK:
        on_click(params.heTarget);
        return FALSE;
      case HYPERLINK_CLICK:
        if (attribute_of(params.heTarget, "name") == L"show_logs") {
          open_log_folder();
          return TRUE;
        }
        if (attribute_of(params.heTarget, "id") == L"settings_cancel_update") {
          cancel_update();  // the tray cancels both the definitions update and the product update
          return TRUE;
        }
        return FALSE;
      case BUTTON_STATE_CHANGED: {
        const std::wstring id = attribute_of(params.heTarget, "id");
        if (id == L"lang_select") {
          on_language_selected(attribute_of(params.he, "value"));
        } else if (id == L"proxy_type") {
          on_proxy_type(attribute_of(params.he, "value"));
        } else if (id == L"heu_level") {
          if (const auto level = heuristic_level_of(attribute_of(params.he, "value"))) {
            settings_.ap_heu_level = *level;
            send_settings();
          }
        } else if (id == L"ap_max_file_size_unit") {
          on_unit_changed();
        }
        return TRUE;
      }
      case EDIT_VALUE_CHANGED:
        // Never the edit's text in the log: the proxy password is one of the page's edits.
        log().print_w(0, L"EDIT_VALUE_CHANGED: id(%s)", attribute_of(params.heTarget, "id").c_str());
        on_edit_value_changed(params.heTarget);
        return FALSE;
      case BUTTON_PRESS:
        return TRUE;
      case SELECT_SELECTION_CHANGED:
        on_log_selection_changed();
        return FALSE;
      default:
        return FALSE;
    }
  } catch (...) {
    report_exception(std::string("settings_page_controller::handle_event"));
    return FALSE;
  }
}

// A double click on a row of the log list opens the selected logs; one on an extension row or in a drop-down
// list opens nothing.
BOOL settings_page::handle_mouse(HELEMENT, MOUSE_PARAMS& params) {
  if (htmlaux::event_command(params.cmd) != MOUSE_DCLICK) return FALSE;
  try {
    for (htmlaux::element e = htmlaux::unchecked_ref(params.target); e.is_valid(); e = e.parent()) {
      if (std::string(e.get_element_type()) == "option") {
        on_row_dbl_click(e);
        break;
      }
    }
  } catch (...) {
    report_exception(std::string("settings_page_controller::handle_mouse"));
  }
  return FALSE;
}

void settings_page::on_row_dbl_click(HELEMENT row) {
  if (!log_table_ || !row || row == log_table_) return;
  for (htmlaux::element e = htmlaux::unchecked_ref(row); e.is_valid(); e = e.parent())
    if (static_cast<HELEMENT>(e) == log_table_) {
      open_selected_log_files();
      return;
    }
}

BOOL settings_page::handle_focus(HELEMENT, FOCUS_PARAMS& params) {
  try {
    if (htmlaux::event_command(params.cmd) == FOCUS_LOST && is_number_box(attribute_of(params.target, "id")))
      commit_number_box(params.target);
  } catch (...) {
    report_exception(std::string("settings_page_controller::handle_focus"));
  }
  return FALSE;
}

bool settings_page::is_number_box(const std::wstring& id) {
  return id == L"sheduled_scan_hours" || id == L"sheduled_scan_minutes" || id == L"proxy_port" ||
         id == L"ap_max_file_size";
}

// Each keystroke in these boxes is only a part of a number ("8" on the way to "8080", "2" on the way to
// "25"): none is sent. The size box says at once when its text can be no size.
void settings_page::on_edit_value_changed(HELEMENT edit) {
  const std::wstring id = attribute_of(edit, "id");
  if (id == L"ap_max_file_size")
    show_max_file_size_state(edit);
  else if (!is_number_box(id))
    on_proxy_field_changed(id, edit);
}

// Only a text the user changed is taken. A box passed through, or typed in and brought back to the text it
// showed, sends nothing: another engine client may have changed the value meanwhile (a report never rewrites
// the box with the focus), and sending what the box still showed would undo that. It shows the kept value
// instead. What a box shows once taken or refused is what the next change is told from, so leaving it after
// Enter sends nothing more.
void settings_page::commit_number_box(HELEMENT edit) {
  const std::wstring id = attribute_of(edit, "id");
  const auto shown = number_box_shown_.find(id);
  if (shown != number_box_shown_.end() && shown->second == htmlaux::edit_get_text(edit)) {
    show_kept_value(edit, true);
    return;
  }
  if (id == L"sheduled_scan_hours")
    on_scheduled_time_changed(true, edit);
  else if (id == L"sheduled_scan_minutes")
    on_scheduled_time_changed(false, edit);
  else if (id == L"proxy_port")
    on_proxy_field_changed(id, edit);
  else if (id == L"ap_max_file_size")
    on_max_file_size_changed(edit);
  remember_shown(edit);
}

// A box being typed in keeps what the user typed; any other shows the value kept now, unless its text already
// says that value (an hour typed as "7", a port as typed). What it shows then is what a change is told from.
void settings_page::show_kept_value(HELEMENT edit, bool even_focused) {
  if (!edit || (!even_focused && has_focus(edit))) return;
  const std::wstring id = attribute_of(edit, "id");
  const std::wstring text = htmlaux::edit_get_text(edit);
  std::wstring kept;
  bool shows_kept = false;
  bool clears_mark = true;
  HELEMENT hint_after = nullptr;
  if (id == L"ap_max_file_size") {
    hint_after = find("ap_max_file_size_unit");
    kept = format_max_file_size(settings_.ap_max_scan_file_size, attribute_of(hint_after, "value"));
    shows_kept = text == kept;
  } else if (id == L"proxy_port") {
    const std::uint16_t port = settings_.upd_s.proxy_port;
    kept = port ? std::to_wstring(port) : std::wstring();
    shows_kept = parse_proxy_port(text).value_or(0) == port;
    clears_mark = port != 0;
  } else if (id == L"sheduled_scan_hours" || id == L"sheduled_scan_minutes") {
    const auto time = local_hour_minute(schedule_.time);
    if (!time) return;  // the box stays as it is
    const int value = id == L"sheduled_scan_hours" ? time->first : time->second;
    const int typed = integer_of(text);
    shows_kept = typed == value && typed != 0;
    wchar_t two_digits[8];
    std::swprintf(two_digits, 8, L"%02d", value);
    kept = two_digits;
  } else {
    return;
  }
  if (!shows_kept) {
    htmlaux::edit_set_text(edit, kept);
    if (clears_mark) show_input_state(edit, input_state::fine, L"", hint_after);
  }
  remember_shown(edit);
}

void settings_page::remember_shown(HELEMENT edit) {
  if (edit) number_box_shown_[attribute_of(edit, "id")] = htmlaux::edit_get_text(edit);
}

void settings_page::on_click(HELEMENT element) {
  const std::wstring name = attribute_of(element, "name");
  const bool checked = is_checked(element);
  if (name == L"sec_settings_radio") {
    on_security_radio(attribute_of(element, "value"));
  } else if (name == L"use_proxy") {
    on_use_proxy(checked);
  } else if (name == L"real_time_settings_radio" || name == L"scan_type_radio") {
    on_extension_mode(attribute_of(element, "value"));
  } else if (name == L"default_settings") {
    restore_defaults();
  } else if (name == L"enable_scheduled_scanning") {
    enable_scheduled_scanning(checked);
  } else if (name == L"scheduled_scan_weekdays") {
    on_weekday(element);
  } else if (name == L"scheduled_scan_type_radio") {
    on_scheduled_scan_type(attribute_of(element, "value"));
  } else if (name == L"go_to_log_folder") {
    open_log_folder();
  } else if (name == L"collect_log_files") {
    collect_logs();
  } else if (name == L"refresh_log_folder") {
    reload_log_file_list(true);
  } else if (name == L"auto_quarantine") {
    config::product(config::product_cfg_path()).set_auto_quarantine(checked);
  } else if (name == L"try_to_desinfect") {
    settings_.ap_try_disinfect = checked;
    send_settings();
  } else if (name == L"toolkit_messaging") {
    config::product(config::product_cfg_path()).set_toolkit_messaging_enabled(checked);
  } else if (name == L"detect_only") {
    settings_.ap_detect_only = checked;
    send_settings();
  } else if (name == L"scan_network_drive") {
    config::product(config::product_cfg_path()).set_scan_network_drives(checked);
  } else if (name == L"delete_selected_log") {
    request_log_deletion();
  } else if (name == L"game_mode") {
    on_game_mode(checked);
  } else if (name == L"add_new_file_extension") {
    add_file_extension();
  } else if (name == L"remove_file_extension") {
    request_extension_removal();
  }
}

void settings_page::on_security_radio(const std::wstring& value) {
  const auto choice = parse_security_radio(value);
  if (!choice) {
    log().print_w(0, L"settings_page_controller: ignoring security setting '%s'", value.c_str());
    return;  // nothing changes, the service's update mode neither
  }
  log().print(0, "settings_page_controller: configuring suite service update mode");
  try {
    config::suite suite(config::suite_cfg_path());
    service::update(suite.product_id()).set_update_mode(L"Installer", service_update_mode(*choice));
    log().print(0, "settings_page_controller: suite service update mode set successfully ");
  } catch (...) {
    log().print(0, "settings_page_controller: suite service update mode was not set successfully ");
  }
  log().print(0, "settings_page_controller: configuring engine update mode.");
  if (!context_.engine) return;
  if (choice->protection)
    context_.engine->activate_protection();
  else
    context_.engine->deactivate_protection();
  settings_.upd_s.is_automatic = choice->automatic_updates;
  send_settings();
  config::product(config::product_cfg_path()).set_automatic_update_enabled(choice->automatic_updates);
}

// ---- protection options ----------------------------------------------------------------------------------------

// The box takes a number of the unit; its hint follows the unit.
void settings_page::show_max_file_size_state(HELEMENT edit) {
  const std::wstring text = htmlaux::edit_get_text(edit);
  const std::wstring unit = attribute_of(find("ap_max_file_size_unit"), "value");
  const input_state state = max_file_size_kilobytes(text, unit)                        ? input_state::fine
                            : text.find_first_not_of(L" \t\r\n") == std::wstring::npos ? input_state::missing
                                                                                       : input_state::refused;
  show_input_state(edit, state, max_file_size_allowed, find("ap_max_file_size_unit"));
}

// Taken whole when the box is left (or Enter is pressed in it). A text that means the size the box showed
// (" 1.43" GB stands for a size that is not exactly 1.43 GB) changes nothing; once taken, the box shows the
// size as it is kept. A text that is no size is refused: the engine keeps its size and the box shows it again.
void settings_page::on_max_file_size_changed(HELEMENT edit) {
  const std::wstring unit = attribute_of(find("ap_max_file_size_unit"), "value");
  const auto size = max_file_size_kilobytes(htmlaux::edit_get_text(edit), unit);
  show_max_file_size_state(edit);
  const std::wstring stored = format_max_file_size(settings_.ap_max_scan_file_size, unit);
  if (!size) {
    log().print(0, "settings_page_controller: the maximum file size is refused: not a number of 0 or more");
  } else if (*size != settings_.ap_max_scan_file_size && *size != max_file_size_kilobytes(stored, unit)) {
    settings_.ap_max_scan_file_size = *size;
    send_settings();
  }
  htmlaux::edit_set_text(edit, format_max_file_size(settings_.ap_max_scan_file_size, unit));
}

void settings_page::on_unit_changed() {
  if (const auto measure = measure_of_unit(attribute_of(find("ap_max_file_size_unit"), "value")))
    config::product(config::product_cfg_path()).set_max_file_size_measure(static_cast<std::uint32_t>(*measure));
  show_max_file_size();
}

void settings_page::show_file_size_unit(int measure) {
  // The select's value makes the unit its current option, so choosing another one is a change.
  choose_option(find("ap_max_file_size_unit"), unit_of_measure(measure));
  show_max_file_size();
}

void settings_page::show_max_file_size() { show_kept_value(find("ap_max_file_size")); }

void settings_page::show_heuristic_level() {
  const std::wstring value = heuristic_value_of(settings_.ap_heu_level);
  if (!value.empty()) choose_option(find("heu_level"), value);
}

// Game mode is both editions' (the tray switches it by the same rule): the product files keep whether
// scheduled scanning was on before it, and its end puts that back.
void settings_page::on_game_mode(bool on) {
  if (on) log().print(0, "Game mode is enabled, disabling scheduled scanning");
  schedule_.enabled = config::change_game_mode(on, schedule_.enabled);
  send_schedule(true);
}

void settings_page::restore_defaults() {
  if (!context_.engine) return;
  application::set_default_engine_settings(*context_.engine);
  config::product product(config::product_cfg_path());
  config::product::lock scope(product);
  product.record().m_scan_network_drives = 0;
  product.record().m_game_mode = 0;
  scope.commit();
}

// ---- language ------------------------------------------------------------------------------------------------

void settings_page::fill_language_selector() {
  HELEMENT list = find("lang_select_container");
  if (!list || !context_.words) return;
  htmlaux::element container = htmlaux::element_ref(list);
  htmlaux::element selector = container;
  if (container.attribute("type") != L"selector") {
    htmlaux::element outer = container.find_nearest_parent("[type=selector]");
    if (outer.is_valid()) selector = outer;
  }
  while (container.children_count() > 0) container.child(0).destroy();
  std::vector<Product::language_header> languages = context_.words->languages();
  std::stable_sort(languages.begin(), languages.end(),
                   [](const auto& a, const auto& b) { return a.english_name < b.english_name; });
  for (const auto& language : languages) {
    htmlaux::element item = htmlaux::element::create("li");
    item.set_attribute("value", language.code.c_str());
    container.append(item);
    item.set_text(language.english_name + L" (" + language.name + L")");
  }
  try {
    choose_option(selector, context_.words->current_code());
  } catch (...) {
    report_exception(std::string("settings_page_controller::fill_language_selector"));
  }
}

void settings_page::on_language_selected(const std::wstring& code) {
  if (code.empty() || !context_.words) return;
  std::wstring current;
  try {
    current = context_.words->current_code();
  } catch (...) {
  }
  if (code != current) post_language_changed(code);
}

void settings_page::post_language_changed(const std::wstring& code) {
  if (!context_.consumer) return;
  context_.consumer->consume(bw_message_ptr(new messages::language_changed(code)));
}

// ---- proxy -----------------------------------------------------------------------------------------------------

void settings_page::on_use_proxy(bool on) {
  settings_.upd_s.use_proxy = on;
  send_settings();
  show_proxy_state();
}

void settings_page::on_proxy_field_changed(const std::wstring& id, HELEMENT edit) {
  const std::wstring text = htmlaux::edit_get_text(edit);
  av::update_settings& proxy = settings_.upd_s;
  std::wstring* field = nullptr;
  if (id == L"proxy_host") {
    field = &proxy.proxy_host;
  } else if (id == L"proxy_user") {
    field = &proxy.proxy_user;
  } else if (id == L"proxy_pass") {
    field = &proxy.proxy_password;
  } else if (id == L"proxy_port") {
    const auto port = parse_proxy_port(text);
    if (!port) {
      // The engine keeps the port it has, and the box shows it again at once, with what it takes.
      log().print(0, "settings_page_controller: the proxy port is refused: not a number from 1 to 65535");
      htmlaux::edit_set_text(edit, proxy.proxy_port ? std::to_wstring(proxy.proxy_port) : std::wstring());
      show_input_state(edit, text.empty() ? input_state::missing : input_state::refused, L"1 to 65535");
      return;
    }
    proxy.proxy_port = *port;
    send_settings();
    return;
  } else {
    return;
  }
  if (*field == text) return;  // unchanged: nothing to send
  *field = text;
  send_settings();
}

void settings_page::on_proxy_type(const std::wstring& value) {
  if (value.empty()) return;
  const std::int32_t type = value == L"2" ? 1 : 0;
  if (type == settings_.upd_s.proxy_type) return;
  settings_.upd_s.proxy_type = type;
  send_settings();
}

void settings_page::show_proxy_settings() {
  const av::update_settings& proxy = settings_.upd_s;
  const std::pair<const char*, std::wstring> fields[] = {
      {"proxy_host", proxy.proxy_host},
      {"proxy_user", proxy.proxy_user},
      {"proxy_pass", proxy.proxy_password}};  // a password box: shown as dots
  for (const auto& [id, value] : fields) {
    HELEMENT edit = find(id);
    if (edit && htmlaux::edit_get_text(edit) != value) htmlaux::edit_set_text(edit, value);
  }
  show_kept_value(find("proxy_port"));
  choose_option(find("proxy_type"), proxy.proxy_type ? L"2" : L"1");
  show_proxy_state();
  if (HELEMENT section = find("proxy_type_section")) HTMLayoutSetStyleAttribute(section, "display", L"none");
}

void settings_page::show_proxy_state() {
  const bool on = settings_.upd_s.use_proxy;
  set_checked("use_proxy", on);
  for (const char* id :
       {"proxy_settings", "proxy_host", "proxy_port", "proxy_user", "proxy_pass", "proxy_type_select_container"})
    set_disabled(id, !on);
}

// ---- schedule --------------------------------------------------------------------------------------------------

// The connection logs the paths line itself.
void settings_page::send_schedule(bool now) {
  if (context_.engine) context_.engine->set_schedule_settings(schedule_, now);
}

void settings_page::on_schedule_settings(const av::schedule_settings& schedule) {
  schedule_ = schedule;
  schedule_.scan.detect_spyware = true;
  schedule_.scan.detect_viruses = true;
  schedule_.scan.use_extensions = false;
  set_scheduled_scanning_values();
  if (g_first_schedule) {
    g_first_schedule = false;
    if (schedule.enabled && schedule.weekdays.none()) enable_scheduled_scanning(false);
  }
}

void settings_page::set_scheduled_scanning_values() {
  show_scheduled_scanning_enabled(schedule_.enabled);
  for (int i = 0; i < 7; ++i)
    set_checked(("scheduled_scan_day_" + std::to_string(i)).c_str(),
                schedule_.weekdays.test(static_cast<std::size_t>(i)));
  if (schedule_.scan.scan_local_machine) {
    log().print(0, "settings_page_controller::set_scheduled_scanning_values: scan_local_machine is true");
    set_checked("scheduled_scan_full", true);
    set_checked("scheduled_scan_quick", false);
  } else {
    log().print(0, "settings_page_controller::set_scheduled_scanning_values: scan_local_machine is false");
    set_checked("scheduled_scan_full", false);
    set_checked("scheduled_scan_quick", true);
  }
  for (const char* id : {"sheduled_scan_hours", "sheduled_scan_minutes"}) show_kept_value(find(id));
}

void settings_page::show_scheduled_scanning_enabled(bool on) {
  set_checked("enable_scheduled_scanning", on);
  for (const char* id : {"schedule_settings", "scheduled_scaning_settings", "scheduled_time_settings"})
    set_disabled(id, !on);
}

void settings_page::enable_scheduled_scanning(bool on) {
  schedule_.enabled = on;
  send_schedule();
  show_scheduled_scanning_enabled(on);
}

void settings_page::on_weekday(HELEMENT element) {
  const int day = integer_of(attribute_of(element, "value"));
  if (day < 0 || day > 6) throw std::out_of_range("invalid bitset<N> position");
  HELEMENT box = find(("scheduled_scan_day_" + std::to_string(day)).c_str());
  if (!box) throw std::runtime_error("attempt to access non existing dom element");
  schedule_.weekdays.set(static_cast<std::size_t>(day), is_checked(box));
  send_schedule();
}

void settings_page::on_scheduled_scan_type(const std::wstring& value) {
  log().print_w(0, L"on_schedule_scan_type_changed: %s", value.c_str());
  schedule_.scan.scan_type = 0;
  schedule_.scan.scan_memory = true;
  schedule_.scan.paths.clear();
  if (value == L"1") {
    log().print(0, "FULL SCAN: Scan normal, scan whole local machine, scan memory, clearing paths_to_scan");
    schedule_.scan.scan_local_machine = true;
  } else {
    log().print(0,
                "QUICK SCAN: Scan normal, scan memory, clearing paths_to_scan, pushing system drive to paths_to_scan");
    schedule_.scan.scan_local_machine = false;
    schedule_.scan.paths.push_back(system_drive() + L"\\");
  }
  send_schedule();
}

void settings_page::on_scheduled_time_changed(bool hour, HELEMENT edit) {
  const std::wstring text = htmlaux::edit_get_text(edit);
  const auto value = hour ? parse_hour(text) : parse_minute(text);
  if (!value) {
    // The engine keeps its time, and the box shows it again at once, with what it takes.
    if (const auto stored = local_hour_minute(schedule_.time)) {
      wchar_t shown[8];
      std::swprintf(shown, 8, L"%02d", hour ? stored->first : stored->second);
      htmlaux::edit_set_text(edit, shown);
    }
    show_input_state(edit, text.empty() ? input_state::missing : input_state::refused, hour ? L"0 to 23" : L"0 to 59");
    log().print(0,
                "settings_page_controller: the scheduled time is refused: not an hour from 0 to 23 or a minute "
                "from 0 to 59");
    return;
  }
  const auto time = hour ? with_local_hour(schedule_.time, *value) : with_local_minute(schedule_.time, *value);
  if (!time || *time == schedule_.time) return;
  schedule_.time = *time;
  send_schedule();
}

// ---- service log files -------------------------------------------------------------------------------------------

bool settings_page::is_protected(const std::wstring& name) const {
  const std::wstring lowered = lower(name);
  return std::any_of(protected_names_.begin(), protected_names_.end(),
                     [&](const std::wstring& p) { return lower(p) == lowered; });
}

void settings_page::reload_log_file_list(bool force) {
  if (!force) {
    log_file_list fresh;
    list_log_files(fresh);
    if (fresh == log_files_) return;
  }
  list_log_files(log_files_);
  log().print(0, "(Re)Loaded log file list, list size: %d", static_cast<int>(log_files_.size()));
  if (!log_table_) return;
  htmlaux::element table = htmlaux::element_ref(log_table_);
  while (table.children_count() > 0) table.child(0).destroy();
  const std::wstring title = L"Right-click for options";
  for (const log_file_entry& entry : log_files_.entries())
    table.append(row(entry.name, L"contextmenu_loglist", title, log_time_text(entry.time)));
  table.update(false);
  on_log_selection_changed();
}

// The rows the user chose: the checked ones (a plain list checks its current row), else the current one.
std::vector<std::wstring> settings_page::selected_rows(HELEMENT table) const {
  std::vector<std::wstring> names;
  if (!table) return names;
  htmlaux::element t = htmlaux::element_ref(table);
  for (const auto& option : t.find_all("option:checked")) names.push_back(option.attribute("unique_name"));
  if (names.empty())
    for (const auto& option : t.find_all("option:current")) names.push_back(option.attribute("unique_name"));
  return names;
}

void settings_page::on_log_selection_changed() {
  const auto selected = selected_rows(log_table_);
  const bool none_deletable =
      selected.empty() || std::all_of(selected.begin(), selected.end(), [&](const auto& n) { return is_protected(n); });
  set_disabled("delete_selected_log_btn", none_deletable);
  if (HELEMENT item = htmlaux::find_by_id(htmlaux::document_root() ? htmlaux::document_root() : root_,
                                          "delete_selected_log_ctx_menu"))
    HTMLayoutSetElementState(item, none_deletable ? STATE_DISABLED : 0, none_deletable ? 0 : STATE_DISABLED, TRUE);
}

void settings_page::request_log_deletion() {
  log().print(0, "Removing file");
  const auto selected = selected_rows(log_table_);
  if (selected.empty()) return;
  std::vector<std::wstring> deletable;
  for (const auto& name : selected)
    if (!is_protected(name) && is_plain_log_name(name)) deletable.push_back(name);
  if (deletable.empty()) {
    ask(translate(L"GENERIC_ERROR"),
        L"File " + selected.front() + L" can not be deleted. It is being used by scanning service.", lightbox_ok,
        nullptr);
    return;
  }
  logs_to_delete_ = deletable;
  ask(delete_log_title_, delete_log_text_, lightbox_ok_cancel, &log_question_);
}

void settings_page::on_message_box_answer() {
  // Only an answer to our own open question counts; the serial tells questions apart, whatever their titles.
  const std::uint64_t open = lightbox_serial();
  if (log_question_ != 0 && log_question_ == open) {
    log_question_ = 0;
    delete_confirmed_log_files();
  } else if (extension_question_ != 0 && extension_question_ == open) {
    extension_question_ = 0;
    std::vector<std::wstring> names;
    names.swap(extensions_to_remove_);
    if (message_box_answer() == lightbox_answer_ok) remove_checked_extensions(names);
  } else if (editor_question_ != 0 && editor_question_ == open) {
    editor_question_ = 0;
    std::vector<std::wstring> names;
    names.swap(editor_removal_);
    if (message_box_answer() == lightbox_answer_ok) extensions_editor_.remove(names);
  }
}

void settings_page::delete_confirmed_log_files() {
  std::vector<std::wstring> names;
  names.swap(logs_to_delete_);
  if (message_box_answer() != lightbox_answer_ok || !context_.engine) return;
  const std::wstring folder = get_log_dir_path();
  for (const auto& name : names) {
    log().print_w(0, L"Gonna try removing %s", name.c_str());
    context_.engine->delete_log_file(name);  // an engine refusal ends the deletions (the caller logs it)
    if (std::find(removals_.begin(), removals_.end(), name) == removals_.end()) {
      removals_.push_back(name);
      removal_started_.push_back(GetTickCount64());
    }
  }
  poll_removals();
  if (!removals_.empty() && context_.window) {
    polling_pages()[context_.window] = this;
    SetTimer(context_.window, removal_timer_id, removal_poll_ms, &settings_page::removal_timer);
  }
}

void CALLBACK settings_page::removal_timer(HWND window, UINT, UINT_PTR, DWORD) {
  auto& pages = polling_pages();
  const auto it = pages.find(window);
  if (it == pages.end()) {
    KillTimer(window, removal_timer_id);
    return;
  }
  try {
    it->second->poll_removals();
  } catch (...) {
    report_exception(std::string("settings_page_controller::wait_for_log_removal"));
  }
}

// Each log asked for deletion is looked for until it is gone or its time is up; the window goes on meanwhile.
void settings_page::poll_removals() {
  const std::wstring folder = get_log_dir_path();
  const std::uint64_t now = GetTickCount64();
  bool changed = false;
  for (std::size_t i = 0; i < removals_.size();) {
    const std::wstring name = removals_[i];
    const bool gone = folder.empty() || GetFileAttributesW((folder + L"\\" + name).c_str()) == INVALID_FILE_ATTRIBUTES;
    const bool late = now - removal_started_[i] >= removal_limit_ms;
    if (!gone && !late) {
      ++i;
      continue;
    }
    removals_.erase(removals_.begin() + static_cast<std::ptrdiff_t>(i));
    removal_started_.erase(removal_started_.begin() + static_cast<std::ptrdiff_t>(i));
    changed = true;
    if (gone) {
      log_files_.remove(name);
      continue;
    }
    log().print_w(3, L"ERROR: For unknown reason the log file %s was not removed by Gravik Scanning Service.",
                  name.c_str());
    static question_record record;
    show_lightbox(L"Delete Log File", record,
                  L"Failed to delete log file. Unknown error while deleting " + name +
                      L". Please inspect ScanService.log for error description.",
                  lightbox_ok);
  }
  if (removals_.empty() && context_.window) {
    KillTimer(context_.window, removal_timer_id);
    polling_pages().erase(context_.window);
  }
  if (changed) reload_log_file_list(true);
}

void settings_page::open_selected_log_files() {
  if (!is_visible(log_table_)) return;
  log().print(0, "Opening file");
  for (const auto& name : selected_rows(log_table_)) {
    log().print_w(0, L"Gonna try opening %s", name.c_str());
    try {
      open_log_file(name);
    } catch (const replay::exception_w& e) {
      static question_record record;
      show_lightbox(L"Open Log File", record, std::wstring(L"Failed to open log file. ") + e.message_w(), lightbox_ok);
    }
  }
}

// Only a plain log name of the service log folder is handed to the shell.
void settings_page::open_log_file(const std::wstring& name) {
  if (!is_plain_log_name(name)) throw replay::exception_w(L"The file name is no log of the log folder: " + name);
  const std::wstring folder = get_log_dir_path();
  if (folder.empty()) throw replay::exception_w(L"Unable to access directory with log files: ");
  const INT_PTR result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", (folder + L"\\" + name).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) throw replay::exception_w(util::system_error_text_w(GetLastError()));
}

void settings_page::open_log_folder() {
  std::wstring reason;
  const std::wstring folder = get_log_dir_path(reason);
  if (folder.empty()) {
    log().print_w(3, L"%s", reason.c_str());
    show_error(reason);
    return;
  }
  const INT_PTR result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    const std::wstring text = L"Unable to browse log folder. " + shell_execute_error_text(result);
    log().print_w(3, L"%s", text.c_str());
    show_error(text);
  }
}

void settings_page::on_context_menu(HELEMENT item) {
  const std::wstring name = attribute_of(item, "name");
  if (name == L"delete_selected_log")
    request_log_deletion();
  else if (name == L"open_selected_log")
    open_selected_log_files();
  else if (name == L"remove_sel_extension_ctx_menu")
    request_extension_removal();
}

// The window hands the page every key no control used. Delete and Enter act on the logs only while the focus
// is in their list; Enter takes the number box or the new extension the user is typing in.
void settings_page::on_key_down(UINT virtual_key) {
  const bool in_logs = is_visible(log_table_) && focus_inside(log_table_);
  if (virtual_key == key_delete && in_logs) {
    request_log_deletion();
  } else if (virtual_key == key_f5 && is_visible(log_table_)) {
    reload_log_file_list(true);
  } else if (virtual_key == key_enter) {
    HELEMENT focused = focused_element();
    if (!focused) return;
    const std::wstring id = attribute_of(focused, "id");
    if (is_number_box(id))
      commit_number_box(focused);
    else if (id == L"new_file_extension_text_area")
      add_file_extension();
    else if (in_logs)
      open_selected_log_files();
  }
}

HELEMENT settings_page::focused_element() const {
  if (!root_) return nullptr;
  if (has_focus(root_)) return root_;
  htmlaux::element found = htmlaux::element_ref(root_).find_first(":focus");
  return found.is_valid() ? static_cast<HELEMENT>(found) : nullptr;
}

bool settings_page::focus_inside(HELEMENT container) const {
  if (!container) return false;
  for (htmlaux::element e = htmlaux::unchecked_ref(focused_element()); e.is_valid(); e = e.parent())
    if (static_cast<HELEMENT>(e) == container) return true;
  return false;
}

// ---- extensions ------------------------------------------------------------------------------------------------

// The radio whose id says "use" shows "all files" (use_extensions false), the other one the list.
void settings_page::show_extension_mode() {
  set_checked("settings_use_exts", !settings_.use_extensions);
  set_checked("settings_dont_use_exts", settings_.use_extensions);
}

void settings_page::enable_extension_table(bool on) {
  set_disabled("files-extensions-table", !on);
  set_disabled("files-extensions-buttons", !on);
}

void settings_page::on_extension_mode(const std::wstring& value) {
  enable_extension_table(true);
  settings_.use_extensions = value != L"1";
  send_settings(true);
}

void settings_page::set_engine_settings(const av::engine_settings& settings) {
  settings_ = settings;
  send_settings(true);
}

// The in-place editor's removal asks the page's question; OK removes through the editor (its rows).
void settings_page::request_removal(behavior_extensions& editor, const std::vector<std::wstring>& names) {
  log().print(0, "Removing file extension(s)");
  editor_removal_ = names;
  ask(delete_extension_title_, delete_extension_text_, lightbox_ok_cancel, &editor_question_);
}

// Entries are kept as the user typed them (case, duplicates and all, without the blanks around them, which
// would keep the entry from ever matching a file), in the engine's order; the table shows them when the engine
// reports the list. Nothing but blanks is no entry: the box says a value is needed.
void settings_page::add_file_extension() {
  HELEMENT box = find("new_file_extension_text_area");
  if (!box) return;
  HELEMENT buttons = htmlaux::element_ref(root_).find_first("[name=remove_file_extension]");  // the hint follows
  const auto extension = typed_extension(htmlaux::edit_get_text(box));
  if (!extension) {
    show_input_state(box, input_state::missing, L"a file extension, such as exe", buttons);
    return;
  }
  show_input_state(box, input_state::fine, L"", buttons);
  settings_.extensions.push_back(*extension);
  send_settings(true);
  last_added_extension_ = *extension;
  htmlaux::edit_set_text(box, L"");
}

// Rebuilt when the list differs from the one shown, so a report of the same list keeps the user's choice of
// rows. The extension added last (compared without case) is chosen and scrolled to.
void settings_page::update_file_extensions_table(const av::engine_settings& settings) {
  if (!extension_table_ || (extensions_shown_ && *extensions_shown_ == settings.extensions)) return;
  log().print(0, "settings_page_controller::update_file_extensions_table");
  extensions_shown_ = settings.extensions;
  htmlaux::element table = htmlaux::element_ref(extension_table_);
  while (table.children_count() > 0) table.child(0).destroy();
  const std::wstring last = lower(last_added_extension_);
  htmlaux::element marked;
  for (const std::wstring& entry : settings.extensions) {
    const std::wstring e = lower(entry);
    const std::wstring description = file_type_descriptions::instance().describe(e);
    htmlaux::element option = row(e, L"contextmenu_filetypelist", description, description);
    table.append(option);
    if (!last.empty() && e == last) {
      option.set_state(STATE_CHECKED | STATE_CURRENT | STATE_ANCHOR, 0);
      marked = option;
    }
  }
  table.update(false);
  if (marked.is_valid()) marked.scroll_to_view();
}

// Asks about the rows chosen now; only those are removed, and only when this question is answered OK.
void settings_page::request_extension_removal() {
  log().print(0, "Removing file extension(s)");
  const auto names = selected_rows(extension_table_);
  if (names.empty()) return;
  extensions_to_remove_ = names;
  ask(delete_extension_title_, delete_extension_text_, lightbox_ok_cancel, &extension_question_);
}

// Each name removes the first entry equal to it without case (a row shows its entry lower-cased), each with
// its own send; a name no longer listed is skipped.
void settings_page::remove_checked_extensions(const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) {
    log().print_w(0, L"Gonna try removing extension %s", name.c_str());
    auto& list = settings_.extensions;
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const std::wstring& e) { return lower(e) == lower(name); });
    if (it == list.end()) continue;
    list.erase(it);
    send_settings(true);
  }
}

std::optional<std::wstring> settings_page::accept_extension(const std::wstring& text) {
  auto extension = normalize_extension(text);
  if (!extension)
    log().print(0, "settings_page_controller: the extension is refused: letters, digits, _, - or $, at most 32");
  return extension;
}

// ---- log collection ----------------------------------------------------------------------------------------------

void settings_page::collect_logs() {
  const auto message = collect_for_page(collector_, [this](const std::wstring& key) { return translate(key); });
  static question_record record;
  show_lightbox(message.title, record, message.text, lightbox_ok);
}

}  // namespace pages
