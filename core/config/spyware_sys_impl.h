// The record of product_sys.cfg (common data folder): where the other edition's suite.cfg is, if anywhere.
// A plain value type.
#pragma once

#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>
#include <string>

namespace config {

struct spyware_sys_impl {
  static constexpr unsigned int current_version = 0;
  static constexpr const char* root_name = "spyware_sys";
  static constexpr const char* class_name = "spyware_sys";

  std::wstring m_suite_opposite_file_name;  // full path of the other edition's suite.cfg, or empty

  template <class Archive>
  void serialize(Archive& ar, unsigned int version);
};

}  // namespace config

BOOST_CLASS_VERSION(config::spyware_sys_impl, 0)
BOOST_CLASS_TRACKING(config::spyware_sys_impl, boost::serialization::track_never)
