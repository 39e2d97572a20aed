/*
 * Keeps the overview page in step with the product configuration and the engine. attached decides
 * once between the first-start welcome and the regular view, syncs the two seek-all checkboxes and
 * fills in the totals and protection state. Later calls through the controller interface refresh
 * dates and counters, and every one returns early until attached has set page_. Clicks reach
 * on_click through handle_event and either post scan and update commands to the background worker
 * or switch pages. The free functions turn stored seconds-since-1970 values into local OLE dates,
 * display text, day-distance wording and the next scheduled run.
 */
#include "ui/app/pages/overview_page.h"

#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/log/dispatcher.h"
#include "foundation/log/global_log.h"
#include "foundation/registry.h"
#include "foundation/util.h"
#include "ui/app/background_worker.h"
#include "ui/app/dialogs.h"
#include "ui/app/edition.h"
#include "ui/app/main_view.h"
#include "ui/app/worker_commands.h"
#include "ui/html/suite_resources.h"
#include "ui/html/translator.h"

namespace {

replay::log::dispatcher& log() { return replay::log::module_dispatcher(); }

// Detection option number shared by both seek-all checkboxes and by the scan commands posted from
// this page.
constexpr std::int32_t seek_all_overview = 1;

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::wstring attribute_of(HELEMENT he, const char* name) {
  const wchar_t* value = nullptr;
  if (he && HTMLayoutGetAttributeByName(he, name, &value) == HLDOM_OK && value) return value;
  return {};
}

void set_display(HELEMENT under, const char* id, const wchar_t* value) {
  if (HELEMENT he = htmlaux::find_by_id(under, id)) HTMLayoutSetStyleAttribute(he, "display", value);
}

void set_focus_state(HELEMENT under, const char* id) {
  if (HELEMENT he = htmlaux::find_by_id(under, id)) HTMLayoutSetElementState(he, STATE_FOCUS, 0, TRUE);
}

void set_text(HELEMENT under, const char* id, const std::wstring& text) {
  htmlaux::set_inner_text(htmlaux::element_ref(htmlaux::find_by_id(under, id)), text.c_str());
}

void set_value(HELEMENT under, const char* id, const std::wstring& text) {
  htmlaux::element_ref(htmlaux::find_by_id(under, id)).set_value(json::value(text));
}

// Copies the result because std::localtime returns a shared static buffer that the next call
// overwrites; false when the time cannot be represented.
bool local_tm(std::int64_t seconds, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&t);
  if (!local) return false;
  out = *local;
  return true;
}

// Days from 1970-01-01 of a civil date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Moves January and February to the end of the previous year so that the leap day falls last; an
  // era is a 400-year cycle of 146097 days. Trace 1970-01-01: y becomes 1969, era 4, yoe 369, doy
  // 306, doe 135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The local date-time as an OLE date (days since 30 December 1899, the fraction the time of day).
bool local_ole_date(std::int64_t seconds, double& out) {
  std::tm tm{};
  if (!local_tm(seconds, tm)) return false;
  // 25569 is the day count from 30 December 1899 to 1 January 1970, which moves the Unix day
  // number onto the OLE epoch.
  const std::int64_t days =
      days_from_civil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)) +
      25569;
  // The time of day becomes the fraction, e.g. 18:00:00 adds 64800/86400 = 0.75.
  out = static_cast<double>(days) + (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0;
  return true;
}

// True when any scanned path's drive prefix (the text before the first backslash, compared in
// upper case) equals the system drive; a path without a backslash is compared whole.
bool scans_system_drive(const av::scan_settings& settings) {
  auto upper = [](std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(towupper(c));
    return s;
  };
  const std::wstring system = upper(system_drive());
  for (const std::wstring& path : settings.paths) {
    const std::wstring drive = upper(path.substr(0, path.find(L'\\')));
    if (drive == system) {
      log().print(1, "System drive %s have been scanned", util::to_narrow(drive).c_str());
      return true;
    }
  }
  return false;
}

}  // namespace

std::wstring local_date_text(std::int64_t seconds) {
  double ole = 0;
  // A time that cannot be converted yields an empty string rather than a wrong date.
  if (!local_ole_date(seconds, ole)) return {};
  return util::date_to_string(util::date_value(ole));
}

std::int64_t next_scheduled_scan(const av::schedule_settings& schedule, std::int64_t now) {
  // Zero means no run: a disabled schedule, an empty weekday set, or a time that localtime
  // rejects.
  if (!schedule.enabled || schedule.weekdays.none()) return 0;
  std::tm stored{};
  std::tm today{};
  if (!local_tm(schedule.time, stored) || !local_tm(now, today)) return 0;
  const int stored_time = stored.tm_hour * 3600 + stored.tm_min * 60 + stored.tm_sec;
  const int now_time = today.tm_hour * 3600 + today.tm_min * 60 + today.tm_sec;
  const int weekday = today.tm_wday;  // the engine's days: bit 0 Sunday, as the settings page's boxes
  // Day 7 comes back to today's weekday, so a schedule set only for today whose time has passed
  // lands a week later. Example: Wednesday 10:00, Monday-only bits at 09:00: d=0 is Wednesday (bit
  // 3, clear), and d=5 reaches bit 1, giving next Monday at 09:00.
  for (int d = 0; d <= 7; ++d) {
    if (!schedule.weekdays.test(static_cast<std::size_t>((weekday + d) % 7))) continue;
    if (d == 0 && stored_time <= now_time) continue;
    std::tm run = today;
    // mktime normalises a day past the month's end, and tm_isdst -1 lets it pick daylight saving
    // for the target date rather than for today.
    run.tm_mday += d;
    run.tm_hour = stored.tm_hour;
    run.tm_min = stored.tm_min;
    run.tm_sec = stored.tm_sec;
    run.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&run));
  }
  return 0;
}

overview_page::overview_page(const page_context& context)
    : behavior(HANDLE_INITIALIZATION | HANDLE_BEHAVIOR_EVENT, "overview-page"), context_(context) {}

overview_page::~overview_page() = default;

// Reads the Upgrade value under the running edition's key in HKEY_LOCAL_MACHINE; only the value 1
// counts, and any exception, such as one for a missing key, gives false.
bool overview_page::is_upgraded() {
  const std::wstring path =
      std::wstring(L"SOFTWARE\\Ulmaric\\") + (edition::is_virus_edition() ? L"KSPRO" : L"DNPRO");
  log().print(0, "Checking if key %s is true or false", util::to_narrow(path).c_str());
  try {
    replay::registry2::key key(HKEY_LOCAL_MACHINE, path, false);
    if (key.get_dword(L"Upgrade") == 1) {
      log().print(0, "Product is upgraded");
      return true;
    }
    log().print(0, "Seems like product was not upgraded");
    return false;
  } catch (const std::exception& e) {
    log().print(0, "Key %s does not exist", util::to_narrow(path).c_str());
    log().print(0, "%s", e.what());
    return false;
  }
}

void overview_page::attached(HELEMENT he) {
  // A second attach keeps the first page and skips everything else, so the start counter is read
  // and set only once per behaviour.
  if (page_.is_valid()) return;
  page_ = htmlaux::element_ref(he);
  config::product product(config::product_cfg_path());
  bool first_start = false;
  {
    config::product::lock scope(product);
    const std::int32_t counter = product.record().m_start_counter;
    const bool upgraded = is_upgraded();
    log().print(0, "start counter: %d, upgraded: %d", static_cast<int>(counter), upgraded ? 1 : 0);
    // The welcome is shown only when the counter was still zero and the registry reports no
    // upgrade, so upgraded installs go straight to the regular view.
    first_start = counter == 0 && !upgraded;
    // The welcome appears once per installation.
    product.record().m_start_counter = 1;
    // The counter write reaches the configuration only through commit inside the locked scope.
    scope.commit();
  }
  set_display(page_, "overview_first_start", first_start ? L"block" : L"none");
  set_display(page_, "overview_regular", first_start ? L"none" : L"block");
  set_focus_state(page_, first_start ? "overview_start_full_scan" : "update-and-scan-now");
  const bool seek_all = product.detection_enabled(seek_all_overview);
  // HTMLayoutSetElementState adds the states in its second argument and clears those in its third,
  // so each box is checked or unchecked to match the stored option.
  for (const char* id : {"overview-page-seek-all-threats-checkbox_1", "overview-page-seek-all-threats-checkbox_2"})
    if (HELEMENT box = htmlaux::find_by_id(page_, id))
      HTMLayoutSetElementState(box, seek_all ? STATE_CHECKED : 0, seek_all ? 0 : STATE_CHECKED, TRUE);
  update_summary_report();
  show_protection_state();
  if (read_no_opposite_product()) set_display(page_, "hint_if_installed_dnv", L"none");
}

void overview_page::set_protection_state(bool on) {
  // The state is stored even before attach; attached draws it later through show_protection_state.
  protection_ = on ? protection::on : protection::off;
  show_protection_state();
}

// The page says only what the engine reported: nothing before its first report, and with protection off
// what the user can do about it.
void overview_page::show_protection_state() {
  if (!page_.is_valid()) return;
  if (protection_ == protection::unknown) {
    set_display(page_, "status_banner", L"none");
    return;
  }
  const bool on = protection_ == protection::on;
  if (HELEMENT banner = htmlaux::find_by_id(page_, "status_banner")) {
    htmlaux::element b = htmlaux::element_ref(banner);
    b.set_attribute("class", on ? L"on" : L"off");
    HTMLayoutSetStyleAttribute(banner, "display", L"block");
  }
  set_display(page_, "protection_on", on ? L"block" : L"none");
  set_display(page_, "protection_off", on ? L"none" : L"block");
  set_display(page_, "protection_turn_on", on ? L"none" : L"block");
}

BOOL overview_page::handle_event(HELEMENT, BEHAVIOR_EVENT_PARAMS& params) {
  // Only button and hyperlink clicks are handled, compared after one bit of cmd is cleared;
  // exceptions from the click are reported and swallowed so they never leave the event callback.
  const UINT code = params.cmd & ~0x10000u;
  if (code != BUTTON_CLICK && code != HYPERLINK_CLICK) return FALSE;
  try {
    return on_click(params.heTarget) ? TRUE : FALSE;
  } catch (...) {
    global_log::report_exception(std::string("overview_page_controller::handle_event"), log());
    return FALSE;
  }
}

bool overview_page::on_click(HELEMENT element) {
  const std::wstring id = attribute_of(element, "id");
  const std::wstring name = attribute_of(element, "name");
  // The box's state after the click becomes the new option value and is mirrored onto the other
  // box; control then falls through to the remaining checks.
  if (id == L"overview-page-seek-all-threats-checkbox_1" || id == L"overview-page-seek-all-threats-checkbox_2") {
    const bool checked = htmlaux::element_ref(element).get_state(STATE_CHECKED);
    config::product product(config::product_cfg_path());
    if (checked)
      product.enable_detection(seek_all_overview);
    else
      product.disable_detection(seek_all_overview);
    // Both boxes show the one option.
    for (const char* other : {"overview-page-seek-all-threats-checkbox_1", "overview-page-seek-all-threats-checkbox_2"})
      if (HELEMENT box = htmlaux::find_by_id(page_, other))
        HTMLayoutSetElementState(box, checked ? STATE_CHECKED : 0, checked ? 0 : STATE_CHECKED, TRUE);
  }
  if (id == L"quick_tip_url") {
    // The tip's link comes from the tip file: only a web address is opened.
    const std::wstring address = attribute_of(element, "href");
    if (!util::open_url(address)) log().print(3, "The tip's link was not opened");
    return false;
  }
  if (id == L"overview_cancel_update") {
    cancel_update();
    return true;
  }
  // The option is read at click time, so a scan or update uses the value as stored rather than as
  // the page last showed it.
  const auto seek_all = [] {
    config::product product(config::product_cfg_path());
    return product.detection_enabled(seek_all_overview);
  };
  if (name == L"overview_start_full_scan") {
    context_.worker->post(
        background_worker::command_ptr(new commands::start_scan(*context_.consumer, true, seek_all(), 0)));
  } else if (name == L"overview_update_scan_now") {
    context_.worker->post(
        background_worker::command_ptr(new commands::update_definitions(*context_.consumer, seek_all(), true)));
  } else if (name == L"overview_open_settings") {
    main_view::post_switch_to_page(context_.window, L"settings");
  } else if (name == L"overview_updating") {
    launch_update();
    return true;
  } else if (name == L"overview_open_opposite_product") {
    const std::wstring page = attribute_of(element, "goto");
    if (!page.empty()) {
      const std::wstring address = make_login_url(page);
      // The address carries the user's login data: only the page is logged, and only a web address is opened.
      log().print(0, "Opening %s", util::to_narrow(page).c_str());
      if (address.rfind(L"https://", 0) != 0 && address.rfind(L"http://", 0) != 0) {
        log().print(3, "ShellExecute error: not a web address");
      } else {
        const auto result = reinterpret_cast<std::intptr_t>(
            ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW reports failure as a value of 32 or less, cast here from its HINSTANCE
        // result.
        if (result <= 32) log().print(3, "ShellExecute error %d", static_cast<int>(result));
      }
    }
  }
  return false;
}

void overview_page::update_summary_report() {
  if (!page_.is_valid()) return;
  try {
    config::product product(config::product_cfg_path());
    const std::wstring quarantined = std::to_wstring(product.total_quarantined());
    const std::wstring scanned = std::to_wstring(product.total_scanned());
    log().print(0, "total quarantined: %s", util::to_narrow(quarantined).c_str());
    set_value(page_, "quantity_quarantined_infections", quarantined);
    log().print(0, "total scanned: %s", util::to_narrow(scanned).c_str());
    set_value(page_, "total_scanned", scanned);
  } catch (...) {
    global_log::report_exception(std::string("overview_page_controller::update_summary_report"), log());
  }
}

void overview_page::update_defs_date() {
  if (!page_.is_valid()) return;
  // Uses whatever set_engine_settings stored last.
  set_text(page_, "last_defs_date_update", local_date_text(engine_settings_.engine_def_date));
}

void overview_page::show_regular_page() {
  if (!page_.is_valid()) return;
  set_display(page_, "overview_regular", L"block");
  set_display(page_, "overview_first_start", L"none");
  set_focus_state(page_, "update-and-scan-now");
}

void overview_page::on_scan_finished(const av::scan_settings& settings) {
  // Only a scan that covered the system drive or the whole machine moves the stored last-scan
  // time; any finished scan switches to the regular view.
  if (scans_system_drive(settings) || settings.scan_local_machine) {
    log().print(1, "scan_local_machine %d", settings.scan_local_machine ? 1 : 0);
    config::product product(config::product_cfg_path());
    product.set_system_drive_scanned(now_seconds());
    if (context_.engine) update_scan_dates(context_.engine->get_schedule_settings());
  }
  show_regular_page();
}

void overview_page::update_scan_dates() {
  if (context_.engine) update_scan_dates(context_.engine->get_schedule_settings());
}

std::wstring days_ago_text(translator& words, std::int64_t then, std::int64_t now) {
  double a = 0, b = 0;
  const bool ok = local_ole_date(now, a) && local_ole_date(then, b);
  const double d = a - b;
  // Half a second, in days, is added before truncating, so a difference a hair under a whole day
  // counts as the whole day. Example: then 23:00 yesterday and now 08:00 gives 0.375, whole 0 and
  // different dates, so YESTERDAY; 30 hours gives 1.25, ONE_DAY_AGO; 3.9 days gives "3 days ago".
  const double rounded = d + (d >= 0 ? 0.5 : -0.5) / 86400.0;
  const auto whole = static_cast<std::int64_t>(std::trunc(rounded));
  if (whole < 1) {
    std::tm t{}, n{};
    // Less than a day apart, an equal day of the month means the same date; when a conversion
    // fails the two numbers differ (-1 or -2), so the text falls to YESTERDAY.
    const int then_day = ok && local_tm(then, t) ? t.tm_mday : -1;
    const int today = local_tm(now, n) ? n.tm_mday : -2;
    return words.text(then_day == today ? L"TODAY" : L"YESTERDAY");
  }
  if (whole < 2) return words.text(L"ONE_DAY_AGO");
  std::wstring days = words.text(L"DAYS_AGO");
  if (days.empty()) days = L"days ago";
  return std::to_wstring(whole) + L" " + days;
}

void overview_page::update_scan_dates(const av::schedule_settings& schedule) {
  if (!page_.is_valid()) return;
  config::product product(config::product_cfg_path());
  // The later of the page's own record and the engine's last run is shown; 0 from both means never
  // scanned.
  const std::int64_t last = std::max(product.system_drive_scanned(), schedule.last_scan_time);
  if (last != 0) {
    set_text(page_, "scanned_days_ago", days_ago_text(*context_.words, last, now_seconds()));
    set_text(page_, "last_scan_date", local_date_text(last));
    set_display(page_, "was_scanned", L"block");
    set_display(page_, "never_scanned", L"none");
  } else {
    set_display(page_, "was_scanned", L"none");
    set_display(page_, "never_scanned", L"block");
  }
  const std::int64_t next = next_scheduled_scan(schedule, now_seconds());
  // With no next run the date is cleared and the off label is shown instead.
  set_text(page_, "next_scan_date", next ? local_date_text(next) : L"");
  set_display(page_, "scan_is_off_label", next ? L"none" : L"block");
  set_display(page_, "next_scan_label", next ? L"block" : L"none");
}
