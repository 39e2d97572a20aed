// The record of suite.cfg, shared with the family's other programs: element names, their order, their types and
// the class-version rules are an external format (see archive.h for the file text).
//
// The record keeps the class version it was read with (4 when it was never read): keys newer than that version
// are neither read nor written, so a file keeps the version and key set it came with.
// A plain value type: copy it freely; no locking of its own.
#pragma once

#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>
#include <cstdint>
#include <list>
#include <string>

namespace config {

struct proxy_impl {
  bool m_proxy_enabled = false;
  std::wstring m_proxy_server;
  std::uint16_t m_proxy_port = 0;

  template <class Archive>
  void serialize(Archive& ar, unsigned int version);
};

struct update_impl {
  std::wstring m_name;
  std::wstring m_code;
  std::wstring m_local;
  std::int32_t m_update_mode = 0;
  std::int32_t m_update_type = 0;

  template <class Archive>
  void serialize(Archive& ar, unsigned int version);
};

struct suite_impl {
  static constexpr unsigned int current_version = 4;
  static constexpr const char* root_name = "suite";
  static constexpr const char* class_name = "suite";

  std::list<std::wstring> m_login_urls;
  std::int32_t m_login_success = 0;
  std::wstring m_machine_id;
  std::wstring m_user_id;
  std::wstring m_msg_system_data;
  std::wstring m_last_used_language;
  std::wstring m_product_id;
  std::wstring m_partner_id;
  std::wstring m_version;
  std::wstring m_suite_name;  // class version 1 and later; "Suite" for a version-0 file
  std::wstring m_suite_launcher_path;
  std::wstring m_suite_msgsys_path;
  std::wstring m_community_url;
  std::wstring m_service_name;
  std::wstring m_service_end_point;
  std::wstring m_update_end_point;
  std::wstring m_update_url;
  std::list<update_impl> m_update_paths;
  proxy_impl m_proxy;
  std::string m_login_parameters;  // class version 3 and later
  bool m_used_flag = false;        // class version 4 and later

  // Not a key: the version the record was read with, which also chooses the keys written.
  std::uint32_t m_class_version = current_version;

  template <class Archive>
  void save(Archive& ar, unsigned int version) const;
  template <class Archive>
  void load(Archive& ar, unsigned int version);
  template <class Archive>
  void serialize(Archive& ar, unsigned int version);
};

}  // namespace config

BOOST_CLASS_VERSION(config::suite_impl, 4)
BOOST_CLASS_TRACKING(config::suite_impl, boost::serialization::track_never)
BOOST_CLASS_VERSION(config::proxy_impl, 0)
BOOST_CLASS_TRACKING(config::proxy_impl, boost::serialization::track_never)
BOOST_CLASS_VERSION(config::update_impl, 0)
BOOST_CLASS_TRACKING(config::update_impl, boost::serialization::track_never)
