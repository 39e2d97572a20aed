#include "ui/pages/settings_page.h"

#include <utility>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/service/endpoint.h"
#include "foundation/log/dispatcher.h"
#include "ui/app/dialogs.h"
#include "ui/app/report_exception.h"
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

// The first settings of the process get the proxy check.
bool g_first_engine_settings = true;

}  // namespace

settings_page::settings_page(const page_context& context)
    : htmlayout::behavior(HANDLE_BEHAVIOR_EVENT | HANDLE_FOCUS, "settings-page"), context_(context) {
  collector_.set_brand(config::company_name());
}

HELEMENT settings_page::find(const char* id) const { return root_ ? htmlaux::find_by_id(root_, id) : nullptr; }

void settings_page::set_checked(const char* id, bool on) {
  if (HELEMENT he = find(id)) HTMLayoutSetElementState(he, on ? STATE_CHECKED : 0, on ? 0 : STATE_CHECKED, TRUE);
}

void settings_page::attached(HELEMENT he) {
  if (root_ != nullptr) return;
  root_ = he;
  try {
    if (HELEMENT version = find("settings_page_vesion")) {
      config::suite suite(config::suite_cfg_path());
      htmlaux::set_inner_text(version, suite.version().c_str());
    }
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
}

void settings_page::send_settings() {
  if (context_.engine) context_.engine->set_engine_settings(settings_, false);
}

void settings_page::on_engine_settings_changed(const av::engine_settings& settings) {
  settings_ = settings;
  on_security_settings();
  set_checked("try_to_desinfect", settings_.ap_try_disinfect);
  update_network_drives();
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
  show_proxy_settings();
  if (g_first_engine_settings) {
    g_first_engine_settings = false;
    if (settings_.upd_s.use_proxy && proxy_is_unusable(settings_.upd_s)) {
      settings_.upd_s.use_proxy = false;
      send_settings();
    }
  }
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

BOOL settings_page::handle_event(HELEMENT, BEHAVIOR_EVENT_PARAMS& params) {
  try {
    switch (params.cmd) {
      case BUTTON_CLICK:
        on_click(params.heTarget);
        return FALSE;
      case BUTTON_STATE_CHANGED: {
        const std::wstring id = attribute_of(params.heTarget, "id");
        if (id == L"heu_level") {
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
        if (const std::wstring id = attribute_of(params.heTarget, "id"); id == L"ap_max_file_size")
          on_max_file_size_changed();
        else
          on_proxy_field_changed(id, params.heTarget);
        return FALSE;
      case BUTTON_PRESS:
        return TRUE;
      default:
        return FALSE;
    }
  } catch (...) {
    report_exception(std::string("settings_page_controller::handle_event"));
    return FALSE;
  }
}

void settings_page::on_click(HELEMENT element) {
  const std::wstring name = attribute_of(element, "name");
  const bool checked = is_checked(element);
  if (name == L"sec_settings_radio") {
    on_security_radio(attribute_of(element, "value"));
  } else if (name == L"use_proxy") {
    on_use_proxy(checked);
  } else if (name == L"collect_log_files") {
    collect_logs();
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

void settings_page::on_max_file_size_changed() {
  HELEMENT edit = find("ap_max_file_size");
  if (!edit) return;
  const auto size =
      max_file_size_kilobytes(htmlaux::edit_get_text(edit), attribute_of(find("ap_max_file_size_unit"), "value"));
  if (!size) return;  // refused: the engine keeps its size, the box shows it again on the next report
  settings_.ap_max_scan_file_size = *size;
  send_settings();
}

void settings_page::on_unit_changed() {
  if (const auto measure = measure_of_unit(attribute_of(find("ap_max_file_size_unit"), "value")))
    config::product(config::product_cfg_path()).set_max_file_size_measure(static_cast<std::uint32_t>(*measure));
  show_max_file_size();
}

void settings_page::show_file_size_unit(int measure) {
  if (HELEMENT unit = find("ap_max_file_size_unit"))
    HTMLayoutSetAttributeByName(unit, "value", unit_of_measure(measure).c_str());
  show_max_file_size();
}

void settings_page::show_max_file_size() {
  HELEMENT edit = find("ap_max_file_size");
  if (!edit) return;
  htmlaux::edit_set_text(edit, format_max_file_size(settings_.ap_max_scan_file_size,
                                                    attribute_of(find("ap_max_file_size_unit"), "value")));
}

void settings_page::show_heuristic_level() {
  const std::wstring value = heuristic_value_of(settings_.ap_heu_level);
  if (HELEMENT select = find("heu_level"); select && !value.empty())
    HTMLayoutSetAttributeByName(select, "value", value.c_str());
}

void settings_page::on_use_proxy(bool on) {
  settings_.upd_s.use_proxy = on;
  send_settings();
  show_proxy_settings();
}

void settings_page::on_proxy_field_changed(const std::wstring& id, HELEMENT edit) {
  const std::wstring text = htmlaux::edit_get_text(edit);
  av::update_settings& proxy = settings_.upd_s;
  if (id == L"proxy_host") {
    proxy.proxy_host = text;
  } else if (id == L"proxy_port") {
    const auto port = parse_proxy_port(text);
    if (!port) {
      log().print(0, "settings_page_controller: the proxy port is refused: not a number from 1 to 65535");
      return;  // the engine keeps the port it has
    }
    proxy.proxy_port = *port;
  } else if (id == L"proxy_user") {
    proxy.proxy_user = text;
  } else if (id == L"proxy_pass") {
    proxy.proxy_password = text;
  } else {
    return;
  }
  send_settings();
}

void settings_page::show_proxy_settings() {
  const av::update_settings& proxy = settings_.upd_s;
  set_checked("use_proxy", proxy.use_proxy);
  const std::pair<const char*, std::wstring> fields[] = {
      {"proxy_host", proxy.proxy_host},
      {"proxy_port", proxy.proxy_port ? std::to_wstring(proxy.proxy_port) : std::wstring()},
      {"proxy_user", proxy.proxy_user},
      {"proxy_pass", proxy.proxy_password}};  // a password box: shown as dots
  for (const auto& [id, value] : fields) {
    HELEMENT edit = find(id);
    if (!edit) continue;
    if (htmlaux::edit_get_text(edit) != value) htmlaux::edit_set_text(edit, value);
    HTMLayoutSetElementState(edit, proxy.use_proxy ? 0 : STATE_DISABLED, proxy.use_proxy ? STATE_DISABLED : 0, TRUE);
  }
}

void settings_page::collect_logs() {
  const auto message = collect_for_page(
      collector_, [this](const std::wstring& key) { return context_.words ? context_.words->translate(key) : key; });
  static question_record record;
  show_lightbox(message.title, record, message.text, lightbox_ok);
}

}  // namespace pages
