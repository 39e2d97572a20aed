// The three configuration files and their accessors.
#include "core/config/configs.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "core/config/folders.h"
#include "foundation/exception.h"
#include "foundation/log/global_log.h"
#include "foundation/strings.h"

namespace config {

namespace {

// Opens a lock scope for just this one read, so the outermost entry waits for the file's mutex and
// brings the record up to date first. The returned field is copied out before the scope's
// destructor runs, so it is built while the record is still held.
template <class Config, class Field>
auto read(Config& object, Field field) {
  typename Config::lock scope(object);
  return std::as_const(object).record().*field;  // read where it is: no copy of the record
}

// The non-const record() makes the object its own copy before the field changes. If the assignment
// throws, the scope ends without a commit and the change is dropped. In an outermost scope, commit
// saves and caches the record.
template <class Config, class Field, class Value>
void write(Config& object, Field field, const Value& value) {
  typename Config::lock scope(object);
  object.record().*field = value;
  scope.commit();
}

// Builds a temporary product_sys on this edition's product_sys.cfg and reads one field from it. It
// throws whatever that read throws.
std::wstring opposite_suite_file() { return product_sys(product_sys_cfg_path()).suite_file_name(); }

// "a\\b\\c" -> {"a", "b", "c"}; empty parts count.
std::vector<std::wstring> split_backslash(const std::wstring& text) {
  // Starts with one empty part, so a text with no backslash gives one part and an empty text gives
  // {""}. For example, "C:\\D\\Other\\suite.cfg" gives {"C:", "D", "Other", "suite.cfg"}.
  std::vector<std::wstring> parts(1);
  for (wchar_t c : text) {
    if (c == L'\\')
      parts.emplace_back();
    else
      parts.back().push_back(c);
  }
  return parts;
}

std::wstring opposite_product_file() {
  const auto parts = split_backslash(opposite_suite_file());
  // The next-to-last part is the folder holding the file ("Other" in the example above). A name
  // with fewer than three parts, such as "X\\suite.cfg", gives an empty folder name and so "nul".
  const std::wstring other = parts.size() > 2 ? parts[parts.size() - 2] : std::wstring();
  if (other.empty()) return L"nul";
  std::wstring path = product_cfg_path();
  // The product name is matched only between backslashes, as it sits in the user data folder. So
  // "...\\Co\\Prod\\product.cfg" becomes "...\\Co\\Other\\product.cfg".
  replay::replace_all(path, L"\\" + product_name() + L"\\", L"\\" + other + L"\\");
  return path;
}

// "nul" names a device, so an object on it never writes, moves or removes a file.
std::wstring or_nul(const std::wstring& path) { return path.empty() ? std::wstring(L"nul") : path; }

}  // namespace

std::wstring product_sys::suite_file_name() { return read(*this, &spyware_sys_impl::m_suite_opposite_file_name); }

suite::suite() : config_base(or_nul(opposite_suite_file())) {}

std::wstring suite::machine_id() { return read(*this, &suite_impl::m_machine_id); }
std::wstring suite::user_id() { return read(*this, &suite_impl::m_user_id); }
std::wstring suite::product_id() { return read(*this, &suite_impl::m_product_id); }
std::wstring suite::partner_id() { return read(*this, &suite_impl::m_partner_id); }
std::wstring suite::launcher_path() { return read(*this, &suite_impl::m_suite_launcher_path); }
std::wstring suite::version() { return read(*this, &suite_impl::m_version); }
std::wstring suite::community_url() { return read(*this, &suite_impl::m_community_url); }
std::wstring suite::service_end_point() { return read(*this, &suite_impl::m_service_end_point); }
std::wstring suite::last_used_language() { return read(*this, &suite_impl::m_last_used_language); }

product::product() : config_base(opposite_product_file()) {}

// Any std::exception from the base load is caught here. Only the suite.cfg read in the handler can
// still throw.
void product::load() {
  try {
    config_base::load();
  } catch (const std::exception& e) {
    // A missing product.cfg is the normal first start; a damaged one is worth a line in the log.
    if (GetFileAttributesW(path().c_str()) != INVALID_FILE_ATTRIBUTES)
      global_log::error("product settings taken from defaults: %s", e.what());
    // Builds a separate suite object on this edition's suite.cfg. That object takes its own file's
    // lock scope while this file's mutex is still held.
    if (record().m_language.empty()) record().m_language = suite(suite_cfg_path()).last_used_language();
    record().m_virus_folder_name = L"Kestrune";
    record().m_check_exchange_mails = 0;
    record().m_move_as_read = 0;
  }
}

std::wstring product::language() { return read(*this, &spyware_impl::m_language); }
void product::set_language(const std::wstring& value) { write(*this, &spyware_impl::m_language, value); }
void product::set_drives_to_scan(const std::wstring& value) { write(*this, &spyware_impl::m_drives_to_scan, value); }
std::int64_t product::system_drive_scanned() { return read(*this, &spyware_impl::m_is_system_drive_scanned); }
void product::set_system_drive_scanned(std::int64_t value) {
  write(*this, &spyware_impl::m_is_system_drive_scanned, value);
}
std::uint32_t product::total_quarantined() { return read(*this, &spyware_impl::m_total_quarantined); }
std::uint32_t product::total_scanned() { return read(*this, &spyware_impl::m_total_scanned); }
// The explicit std::int32_t stores exactly 1 or 0.
void product::set_automatic_update_enabled(bool value) {
  write(*this, &spyware_impl::m_automatic_update_enabled, std::int32_t(value ? 1 : 0));
}
void product::set_toolkit_messaging_enabled(bool value) {
  write(*this, &spyware_impl::m_is_enabled_toolkit_messaging, std::int32_t(value ? 1 : 0));
}
void product::set_scan_memory(bool value) { write(*this, &spyware_impl::m_scan_memory, std::int32_t(value ? 1 : 0)); }
void product::set_scan_network_drives(bool value) {
  write(*this, &spyware_impl::m_scan_network_drives, std::int32_t(value ? 1 : 0));
}
void product::set_auto_quarantine(bool value) {
  write(*this, &spyware_impl::m_auto_quarantine, std::int32_t(value ? 1 : 0));
}
void product::set_start_counter(std::int32_t value) { write(*this, &spyware_impl::m_start_counter, value); }
void product::set_max_file_size_measure(std::uint32_t value) {
  write(*this, &spyware_impl::m_max_file_size_measure, value);
}

// The read and the write happen in one scope, so the file's mutex is held across both. A read()
// followed by a write() would release it in between, and a change to the mask made by another
// process in that gap would be lost.
void product::enable_detection(std::int32_t bits) {
  lock scope(*this);
  record().m_detect_spyware_mask |= bits;
  scope.commit();
}

void product::disable_detection(std::int32_t bits) {
  lock scope(*this);
  record().m_detect_spyware_mask &= ~bits;
  scope.commit();
}

// This tests for any bit in common. With mask 6 (0110), kind 2 gives true, and kind 3 (0011) also
// gives true.
bool product::detection_enabled(std::int32_t kind) {
  return (read(*this, &spyware_impl::m_detect_spyware_mask) & kind) != 0;
}

}  // namespace config
