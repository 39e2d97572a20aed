// Serialization of the configuration records and their archive text.
#include "core/config/archive.h"

#include <winnls.h>

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <sstream>

#include "core/config/archive_check.h"
#include "core/config/products_impl.h"
#include "core/config/spyware_impl.h"
#include "core/config/spyware_sys_impl.h"
#include "core/config/suite_impl.h"
#include "foundation/unicode/unicode.h"

using boost::serialization::make_nvp;

namespace config {

namespace {

// Wide text travels as UTF-8. The serialization library writes wide strings as UTF-8 but reads them through the
// C library's locale, which fails on any non-ASCII byte; so every wide field is written and read as the same
// UTF-8 bytes through the narrow string path (identical text in the file, same XML escaping).
std::string utf8(const std::wstring& text) { return replay::unicode::to_narrow(text, CP_UTF8); }
std::wstring wide(const std::string& text) { return replay::unicode::to_wide(text, CP_UTF8); }

// Saving takes the const fields of save(); loading and serialize() pass fields that can be written.
template <class Archive>
void wide_field(Archive& ar, const char* name, const std::wstring& value) {
  static_assert(Archive::is_saving::value);
  const std::string text = utf8(value);
  ar << make_nvp(name, text);
}

template <class Archive>
void wide_field(Archive& ar, const char* name, std::wstring& value) {
  if constexpr (Archive::is_saving::value) {
    wide_field(ar, name, static_cast<const std::wstring&>(value));
  } else {
    std::string text;
    ar >> make_nvp(name, text);
    value = wide(text);
  }
}

template <class Archive>
void wide_list(Archive& ar, const char* name, const std::list<std::wstring>& value) {
  static_assert(Archive::is_saving::value);
  std::list<std::string> texts;
  for (const auto& v : value) texts.push_back(utf8(v));
  ar << make_nvp(name, texts);
}

template <class Archive>
void wide_list(Archive& ar, const char* name, std::list<std::wstring>& value) {
  static_assert(Archive::is_loading::value);
  std::list<std::string> texts;
  ar >> make_nvp(name, texts);
  value.clear();
  for (const auto& t : texts) value.push_back(wide(t));
}

template <class Archive>
void wide_map(Archive& ar, const char* name, std::map<std::wstring, std::wstring>& value) {
  if constexpr (Archive::is_saving::value) {
    std::map<std::string, std::string> texts;
    for (const auto& [k, v] : value) texts.emplace(utf8(k), utf8(v));
    ar << make_nvp(name, texts);
  } else {
    std::map<std::string, std::string> texts;
    ar >> make_nvp(name, texts);
    value.clear();
    for (const auto& [k, v] : texts) value.emplace(wide(k), wide(v));
  }
}

}  // namespace

template <class Archive>
void proxy_impl::serialize(Archive& ar, unsigned int) {
  ar& make_nvp("m_proxy_enabled", m_proxy_enabled);
  wide_field(ar, "m_proxy_server", m_proxy_server);
  ar& make_nvp("m_proxy_port", m_proxy_port);
}

template <class Archive>
void update_impl::serialize(Archive& ar, unsigned int) {
  wide_field(ar, "m_name", m_name);
  wide_field(ar, "m_code", m_code);
  wide_field(ar, "m_local", m_local);
  ar& make_nvp("m_update_mode", m_update_mode);
  ar& make_nvp("m_update_type", m_update_type);
}

// The archive writes the current class version (4) into the record's tag, but the keys follow the version the
// record was read with; the storage then writes that version into the tag (fix_suite_header).
template <class Archive>
void suite_impl::save(Archive& ar, unsigned int) const {
  const std::uint32_t v = m_class_version;
  wide_list(ar, "m_login_urls", m_login_urls);
  ar << make_nvp("m_login_success", m_login_success);
  wide_field(ar, "m_machine_id", m_machine_id);
  wide_field(ar, "m_user_id", m_user_id);
  wide_field(ar, "m_msg_system_data", m_msg_system_data);
  wide_field(ar, "m_last_used_language", m_last_used_language);
  wide_field(ar, "m_product_id", m_product_id);
  wide_field(ar, "m_partner_id", m_partner_id);
  wide_field(ar, "m_version", m_version);
  if (v >= 1) wide_field(ar, "m_suite_name", m_suite_name);
  wide_field(ar, "m_suite_launcher_path", m_suite_launcher_path);
  wide_field(ar, "m_suite_msgsys_path", m_suite_msgsys_path);
  wide_field(ar, "m_community_url", m_community_url);
  wide_field(ar, "m_service_name", m_service_name);
  wide_field(ar, "m_service_end_point", m_service_end_point);
  wide_field(ar, "m_update_end_point", m_update_end_point);
  wide_field(ar, "m_update_url", m_update_url);
  ar << make_nvp("m_update_paths", m_update_paths);
  ar << make_nvp("m_proxy", m_proxy);
  if (v >= 3) ar << make_nvp("m_login_parameters", m_login_parameters);
  if (v >= 4) ar << make_nvp("m_used_flag", m_used_flag);
}

template <class Archive>
void suite_impl::load(Archive& ar, unsigned int version) {
  wide_list(ar, "m_login_urls", m_login_urls);
  ar >> make_nvp("m_login_success", m_login_success);
  wide_field(ar, "m_machine_id", m_machine_id);
  wide_field(ar, "m_user_id", m_user_id);
  wide_field(ar, "m_msg_system_data", m_msg_system_data);
  wide_field(ar, "m_last_used_language", m_last_used_language);
  wide_field(ar, "m_product_id", m_product_id);
  wide_field(ar, "m_partner_id", m_partner_id);
  wide_field(ar, "m_version", m_version);
  if (version >= 1)
    wide_field(ar, "m_suite_name", m_suite_name);
  else
    m_suite_name = L"Suite";
  wide_field(ar, "m_suite_launcher_path", m_suite_launcher_path);
  wide_field(ar, "m_suite_msgsys_path", m_suite_msgsys_path);
  wide_field(ar, "m_community_url", m_community_url);
  wide_field(ar, "m_service_name", m_service_name);
  wide_field(ar, "m_service_end_point", m_service_end_point);
  wide_field(ar, "m_update_end_point", m_update_end_point);
  wide_field(ar, "m_update_url", m_update_url);
  ar >> make_nvp("m_update_paths", m_update_paths);
  ar >> make_nvp("m_proxy", m_proxy);
  if (version >= 3) ar >> make_nvp("m_login_parameters", m_login_parameters);
  if (version >= 4) ar >> make_nvp("m_used_flag", m_used_flag);
  m_class_version = version;
}

template <class Archive>
void suite_impl::serialize(Archive& ar, unsigned int version) {
  boost::serialization::split_member(ar, *this, version);
}

template <class Archive>
void spyware_impl::serialize(Archive& ar, unsigned int version) {
  wide_field(ar, "m_language", m_language);
  ar& make_nvp("m_active_real_time_scanner_enabled", m_active_real_time_scanner_enabled);
  ar& make_nvp("m_automatic_update_enabled", m_automatic_update_enabled);
  ar& make_nvp("m_scheduled_scanning_enabled", m_scheduled_scanning_enabled);
  ar& make_nvp("m_is_enabled_toolkit_messaging", m_is_enabled_toolkit_messaging);
  ar& make_nvp("m_is_system_drive_scanned", m_is_system_drive_scanned);
  wide_field(ar, "m_drives_to_scan", m_drives_to_scan);
  ar& make_nvp("m_scan_memory", m_scan_memory);
  ar& make_nvp("m_scan_network_drives", m_scan_network_drives);
  ar& make_nvp("m_game_mode", m_game_mode);
  ar& make_nvp("m_start_counter", m_start_counter);
  ar& make_nvp("m_detect_spyware_mask", m_detect_spyware_mask);
  ar& make_nvp("m_auto_quarantine", m_auto_quarantine);
  ar& make_nvp("m_total_quarantined", m_total_quarantined);
  ar& make_nvp("m_total_scanned", m_total_scanned);
  ar& make_nvp("m_max_file_size_measure", m_max_file_size_measure);
  if (version >= 1) {
    wide_field(ar, "m_virus_folder_name", m_virus_folder_name);
    wide_map(ar, "m_outlook_virus_folder_id", m_outlook_virus_folder_id);
    ar& make_nvp("m_check_exchange_mails", m_check_exchange_mails);
    ar& make_nvp("m_move_as_read", m_move_as_read);
  } else if (Archive::is_loading::value) {
    m_virus_folder_name = L"Kestrune";
    m_check_exchange_mails = 0;
    m_move_as_read = 0;
    m_detect_spyware_mask = -1;
  }
  // Only a file of version 2 has it; the version written (1) never does.
  if (version >= 2)
    ar& make_nvp("m_schedule_before_game_mode", m_schedule_before_game_mode);
  else if (Archive::is_loading::value)
    m_schedule_before_game_mode = -1;
}

template <class Archive>
void spyware_sys_impl::serialize(Archive& ar, unsigned int) {
  wide_field(ar, "m_suite_opposite_file_name", m_suite_opposite_file_name);
}

template <class Archive>
void products_impl::product::serialize(Archive& ar, unsigned int) {
  wide_field(ar, "m_product_id", m_product_id);
  wide_field(ar, "m_product_name", m_product_name);
  wide_field(ar, "m_product_path", m_product_path);
}

template <class Archive>
void products_impl::serialize(Archive& ar, unsigned int) {
  ar& make_nvp("m_products", m_products);
}

namespace {

// The linked serialization library writes its own (newer) version into the header; the family's programs
// read archives up to the version they were built with, so every file says 8. The body written for our
// record types is the same in both versions.
void fix_library_version(std::string& text) {
  static const std::string signature = "<boost_serialization signature=\"serialization::archive\" version=\"";
  const auto at = text.find(signature);
  if (at == std::string::npos) return;
  const auto digits = at + signature.size();
  const auto end = text.find('"', digits);
  if (end == std::string::npos) return;
  text.replace(digits, end - digits, std::to_string(archive_library_version));
}

// A record with one item in every collection, written as a record of `version` is written: the shape the reader
// expects of a file of that version.
template <class Record>
Record sample_record(unsigned int version);

template <>
suite_impl sample_record(unsigned int version) {
  suite_impl sample;
  sample.m_login_urls = {L""};
  sample.m_update_paths = {update_impl{}};
  sample.m_class_version = version;  // its keys follow the version the record was read with
  return sample;
}

template <>
spyware_impl sample_record(unsigned int) {
  spyware_impl sample;
  sample.m_outlook_virus_folder_id = {{L"", L""}};
  return sample;
}

template <>
spyware_sys_impl sample_record(unsigned int) {
  return {};
}

// The sample's fields, through the record's own serialize() with the file's version: exactly the elements its
// load reads for that version.
template <class Record>
std::string sample_fields(unsigned int version) {
  Record sample = sample_record<Record>(version);
  std::ostringstream out;
  {
    boost::archive::xml_oarchive archive(out, boost::archive::no_header);
    sample.serialize(archive, version);
  }
  return out.str();
}

}  // namespace

template <class Record>
std::string write_archive(const Record& record) {
  std::ostringstream out;
  {
    boost::archive::xml_oarchive archive(out, 0);
    archive << make_nvp(Record::root_name, record);
  }  // the archive writes its closing element when it goes
  std::string text = out.str();
  fix_library_version(text);
  return text;
}

template <class Record>
void read_archive(const std::string& text, Record& record) {
  check_archive(text, &sample_fields<Record>);
  std::istringstream in(text);
  boost::archive::xml_iarchive archive(in, 0);
  archive.template register_type<Record>();
  Record temp;
  archive >> make_nvp("temp", temp);
  record = temp;
}

template std::string write_archive(const suite_impl&);
template std::string write_archive(const spyware_impl&);
template std::string write_archive(const spyware_sys_impl&);
template void read_archive(const std::string&, suite_impl&);
template void read_archive(const std::string&, spyware_impl&);
template void read_archive(const std::string&, spyware_sys_impl&);

}  // namespace config

BOOST_CLASS_EXPORT_IMPLEMENT(config::products_impl)
