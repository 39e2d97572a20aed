/*
 * Turns engine and update state codes into log names, compares settings field by field, and
 * renders seconds since 1970 as local-time text. local_date_text feeds describe_schedule, which
 * narrows each date to the ANSI code page before writing it to the stream.
 */
#include "core/engine/engine_records.h"

#include <winnls.h>

#include "foundation/unicode/unicode.h"
#include "foundation/util.h"

namespace av {

const char* engine_state_text(std::int32_t state) {
  static const char* const names[] = {
      "bad", "idle", "scanning memory", "scanning files", "scan is canceling", "scan canceled", "scan finished"};
  // The range check guards the array index: there are seven names for 0 through 6, so -1 or 7
  // yields "unknown" instead of reading past the array.
  return state >= 0 && state <= 6 ? names[state] : "unknown";
}

const char* update_state_text(std::int32_t state) {
  static const char* const names[] = {
      "failed",   "idle",     "checking for update", "no update available", "downloading", "applying",
      "finished", "cancelled"};
  return state >= 0 && state <= 7 ? names[state] : "unknown";
}

bool update_settings::operator==(const update_settings& o) const {
  return update_url == o.update_url && use_proxy == o.use_proxy && proxy_host == o.proxy_host &&
         proxy_port == o.proxy_port && is_automatic == o.is_automatic && proxy_user == o.proxy_user &&
         proxy_password == o.proxy_password;
}

bool engine_settings::operator==(const engine_settings& o) const {
  return detect_spyware == o.detect_spyware && detect_viruses == o.detect_viruses &&
         ap_detect_only == o.ap_detect_only && use_exclusions == o.use_exclusions && exclusions == o.exclusions &&
         use_extensions == o.use_extensions && extensions == o.extensions && ap_scan_archives == o.ap_scan_archives &&
         ap_max_scan_file_size == o.ap_max_scan_file_size && ap_scan_type == o.ap_scan_type &&
         ap_heu_level == o.ap_heu_level && upd_s == o.upd_s && ap_try_disinfect == o.ap_try_disinfect;
}

std::wstring local_date_text(std::int64_t seconds) {
  // OLE dates count days from 30 December 1899, 25569 days before 1970.
  const util::date_value utc(static_cast<double>(seconds) / 86400.0 + 25569.0);
  try {
    return util::date_to_string(util::utc_to_local(utc));
  } catch (const replay::exception&) {
    return {};
  }
}

std::ostream& describe_schedule(std::ostream& out, const schedule_settings& schedule) {
  out << "scheduler is " << (schedule.enabled ? "enabled" : "disabled") << ", ";
  switch (schedule.mode) {
    case 0:
      out << "daily";
      break;
    case 1:
      out << "weekly"
          << " " << schedule.weekdays.to_string();  // bit 6 first
      break;
    case 2:
      out << "monthly"
          << " " << schedule.day_of_month;
      break;
    // Any other mode writes nothing between the separators, giving "scheduler is enabled, , next
    // at ...".
    default:
      break;
  }
  out << ", next at " << replay::unicode::to_narrow(local_date_text(schedule.time), CP_ACP) << ", last at "
      << replay::unicode::to_narrow(local_date_text(schedule.last_scan_time), CP_ACP);
  return out;
}

}  // namespace av
