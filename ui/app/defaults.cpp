// The product's factory defaults for the scanning engine.
#include <bitset>
#include <ctime>
#include <mutex>

#include "core/config/folders.h"
#include "foundation/log/dispatcher.h"
#include "foundation/registry.h"
#include "ui/app/application.h"

namespace {

// The maker's definitions server. Over https: the address is where every default installation fetches its
// definitions from.
const wchar_t built_in_update_url[] = L"https://download.corvanel.example/Update/KSDNDefsV3/";

// Today at the given local hour, as seconds since 1970; daylight saving is the zone's own for that date.
std::int64_t today_at(int hour) {
  static std::mutex lock;  // std::localtime shares one result between threads
  // The lock lasts until the shared result has been copied into local; it only orders calls made
  // through today_at.
  std::lock_guard guard(lock);
  const std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  local.tm_hour = hour;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Example: today_at(19) at any moment of a day gives that day's 19:00:00 local time, even when
  // that hour has already passed.
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

replay::log::dispatcher& ui_log() { return replay::log::module_dispatcher(); }

}  // namespace

// 80 extensions followed by nullptr, which ends loops over this table such as the one in
// default_engine_settings; the size 81 counts the terminator.
const wchar_t* const application::default_extensions[81] = {
    L"386",  L"ACCDB", L"ADE",  L"ADP",  L"ANS",  L"BAS",  L"BAT",  L"CHM",  L"CMD",  L"COM",  L"CPL", L"CRT",
    L"CSC",  L"DLL",   L"DOC",  L"DOCM", L"DOCX", L"DOT",  L"DOTM", L"DOTX", L"DRV",  L"EML",  L"EXE", L"HLP",
    L"HTA",  L"INF",   L"INS",  L"ISP",  L"JS",   L"JSE",  L"MDB",  L"MDE",  L"MPP",  L"MPT",  L"MSC", L"MSI",
    L"MSP",  L"NT",    L"OCX",  L"PCD",  L"PHP",  L"PIF",  L"POT",  L"POTM", L"POTX", L"PPAM", L"PPS", L"PPSM",
    L"PPSX", L"PPT",   L"PPTM", L"PPTX", L"PRC",  L"PRG",  L"REG",  L"RTF",  L"SCR",  L"SCT",  L"SHB", L"SHS",
    L"SWF",  L"SYS",   L"VB",   L"VBE",  L"VBS",  L"VXD",  L"WIZ",  L"WSC",  L"WSF",  L"WSH",  L"XLA", L"XLAM",
    L"XLS",  L"XLSB",  L"XLSM", L"XLSX", L"XLT",  L"XLTM", L"XLTX", L"ZL",   nullptr};

std::wstring application::default_update_url() {
  std::wstring url;
  try {
    // A missing key or value, or any other failure, falls back to the built-in address, as does an
    // empty string stored there.
    const replay::registry2::key key(HKEY_LOCAL_MACHINE, L"Software\\" + config::company_name(), false);
    url = key.get_string(L"DefUpdateUrl");
  } catch (...) {
    url.clear();
  }
  return url.empty() ? built_in_update_url : url;
}

void application::default_engine_settings(av::engine_settings& settings) {
  // Starts from a default-constructed value, so every field not set below takes the type's own
  // default.
  settings = av::engine_settings();
  settings.detect_spyware = true;
  settings.detect_viruses = true;
  settings.use_exclusions = true;
  settings.use_extensions = true;
  settings.extensions.clear();
  // Copies entries up to the nullptr terminator: 80 of them.
  for (const wchar_t* const* e = default_extensions; *e; ++e) settings.extensions.emplace_back(*e);
  settings.ap_scan_archives = false;
  settings.ap_max_scan_file_size = 61440;
  settings.ap_scan_type = 0;
  settings.ap_heu_level = 0;
  settings.ap_try_disinfect = true;
  settings.ap_detect_only = false;
  // Read from the registry on each call.
  settings.upd_s.update_url = default_update_url();
  settings.upd_s.use_proxy = false;
  settings.upd_s.proxy_type = 0;
  settings.upd_s.proxy_port = 0;
  settings.upd_s.is_automatic = true;
  ui_log().print(0, "Defaults: v=%d s=%d", int(settings.detect_viruses), int(settings.detect_spyware));
}

void application::default_schedule_settings(av::schedule_settings& schedule) {
  ui_log().write("application::default_schedule_settings", 0);
  schedule = av::schedule_settings();
  schedule.mode = 1;  // weekly
  // The time is 19:00 on whichever day the defaults are built.
  schedule.time = today_at(19);
  // std::bitset reads the rightmost character as bit 0, so this sets bit 2 only, the value
  // perform_import builds as bitset(4).
  schedule.weekdays = std::bitset<7>(std::string("0000100"));
  schedule.day_of_month = 0;
  schedule.enabled = true;
  schedule.last_scan_time = 0;
  schedule.scan.scan_memory = true;
  schedule.scan.scan_local_machine = true;
  // No paths: the scheduled scan covers memory and the local machine as set above.
  schedule.scan.paths.clear();
  schedule.scan.scan_type = 0;
  schedule.scan.heu_level = 0;
  schedule.scan.detect_spyware = true;
  schedule.scan.detect_viruses = true;
  schedule.scan.use_extensions = false;
  schedule.scan.try_disinfect = false;
  schedule.scan.detect_only = false;
  ui_log().print(0, "Schedule: v=%d s=%d", int(schedule.scan.detect_viruses), int(schedule.scan.detect_spyware));
}

void application::set_default_engine_settings(av::engine& engine) {
  ui_log().write("application::set_default_engine_settings", 0);
  try {
    // A failure to switch protection on is only logged; settings and schedule are sent anyway, and
    // perform_default's confirmation checks those, not protection.
    engine.activate_protection();
  } catch (...) {
    ui_log().write("AP operation failed at this time", 1);
  }
  av::engine_settings settings;
  default_engine_settings(settings);
  // Sent without waiting here; callers such as perform_default wait for the engine's reports
  // themselves.
  engine.set_engine_settings(settings, true);

  av::schedule_settings schedule;
  default_schedule_settings(schedule);
  ui_log().print(0, " engine::set_schedule_settings. Paths array size %d",
                 static_cast<int>(schedule.scan.paths.size()));
  engine.set_schedule_settings(schedule, true);
  ui_log().write("default engine settings set", 1);
}
