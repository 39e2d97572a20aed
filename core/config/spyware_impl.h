// The record of product.cfg: the user's product settings and counters. Written always with class version 1 and
// its keys, the family's file format; a version-0 file loads with the version-1 keys at their defaults and every
// scan kind seeking all threats. A version-2 file (written by an earlier build of this program, with the schedule
// before game mode as one more key) still loads, that key included. A plain value type: copy it freely; no
// locking of its own.
#pragma once

#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>
#include <cstdint>
#include <map>
#include <string>

namespace config {

struct spyware_impl {
  static constexpr unsigned int current_version = 1;
  static constexpr const char* root_name = "spyware";
  static constexpr const char* class_name = "spyware";

  std::wstring m_language;
  std::wstring m_drives_to_scan;
  std::wstring m_virus_folder_name = L"Kestrune";
  std::map<std::wstring, std::wstring> m_outlook_virus_folder_id;
  std::int32_t m_check_exchange_mails = 0;
  std::int32_t m_move_as_read = 0;
  std::int32_t m_active_real_time_scanner_enabled = 1;
  std::int32_t m_automatic_update_enabled = 1;
  std::int32_t m_scheduled_scanning_enabled = 1;
  std::int32_t m_is_enabled_toolkit_messaging = 1;
  std::int64_t m_is_system_drive_scanned = 0;  // seconds since 1970 of the last scan covering the system drive
  std::int32_t m_scan_memory = 1;
  std::int32_t m_scan_network_drives = 0;
  std::int32_t m_game_mode = 0;
  std::int32_t m_auto_quarantine = 0;
  std::int32_t m_start_counter = 0;
  std::int32_t m_detect_spyware_mask = -1;  // bits: 1 overview page, 2 full, 4 quick, 8 custom scan
  std::uint32_t m_total_quarantined = 0;
  std::uint32_t m_total_scanned = 0;
  std::uint32_t m_max_file_size_measure = 0;  // 0 megabytes, 1 kilobytes, 2 gigabytes
  // Whether scheduled scanning was on when game mode began (1/0); -1 outside game mode or not known. Never
  // written to product.cfg: the storage keeps it in a file of its own (game_mode_file.h).
  std::int32_t m_schedule_before_game_mode = -1;

  template <class Archive>
  void serialize(Archive& ar, unsigned int version);
};

}  // namespace config

BOOST_CLASS_VERSION(config::spyware_impl, 1)
BOOST_CLASS_TRACKING(config::spyware_impl, boost::serialization::track_never)
