// The three configuration files and their accessors.
//
//   config::suite        suite.cfg (common data folder; or the other edition's, default constructor)
//   config::product      product.cfg (user data folder; or the other edition's, default constructor)
//   config::product_sys  product_sys.cfg (common data folder)
//
// Each accessor opens its own lock scope on the object (config_base.h): getters return a copy, setters commit.
// Objects are built locally for each use and used by one thread at a time. Failures are those of the scope.
#pragma once

#include <cstdint>
#include <string>

#include "core/config/config_base.h"
#include "core/config/spyware_impl.h"
#include "core/config/spyware_sys_impl.h"
#include "core/config/suite_impl.h"

namespace config {

class product_sys : public config_base<spyware_sys_impl> {
 public:
  explicit product_sys(const std::wstring& path) : config_base(path) {}

  std::wstring suite_file_name();  // m_suite_opposite_file_name
};

class suite : public config_base<suite_impl> {
 public:
  explicit suite(const std::wstring& path) : config_base(path) {}
  // The other edition's suite.cfg, as this edition's product_sys.cfg names it, or "nul" when it names none.
  // Throws what reading product_sys.cfg throws.
  suite();

  std::wstring machine_id();
  std::wstring user_id();
  std::wstring product_id();
  std::wstring partner_id();
  std::wstring launcher_path();
  std::wstring version();
  std::wstring community_url();
  std::wstring service_end_point();
  std::wstring last_used_language();
};

class product : public config_base<spyware_impl> {
 public:
  explicit product(const std::wstring& path) : config_base(path) {}
  // The other edition's product.cfg: this edition's user data folder with the other edition's folder name (the
  // folder of the suite.cfg that product_sys.cfg names), or "nul". Throws what reading product_sys.cfg throws.
  product();

  // Loads with defaults: never throws. When the file cannot be read, an empty language becomes suite.cfg's
  // m_last_used_language (a failure there does propagate), and the version-1 keys take their defaults.
  void load() override;

  std::wstring language();
  void set_language(const std::wstring& value);
  void set_drives_to_scan(const std::wstring& value);
  std::int64_t system_drive_scanned();
  void set_system_drive_scanned(std::int64_t value);
  std::uint32_t total_quarantined();
  std::uint32_t total_scanned();
  void set_automatic_update_enabled(bool value);
  void set_toolkit_messaging_enabled(bool value);
  void set_scan_memory(bool value);
  void set_scan_network_drives(bool value);
  void set_auto_quarantine(bool value);
  void set_start_counter(std::int32_t value);
  void set_max_file_size_measure(std::uint32_t value);
  void enable_detection(std::int32_t bits);   // mask |= bits
  void disable_detection(std::int32_t bits);  // mask &= ~bits
  bool detection_enabled(std::int32_t kind);  // (mask & kind) != 0
};

}  // namespace config
