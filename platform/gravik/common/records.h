// The engine's records as owned values, shared by the library and the service.
//
// Each type lists its fields once (`fields`), and the wire encoding, the stored files and the journal's
// descriptions are all built from that list, so the three never disagree. Texts are wide strings; on the
// wire and on disk they are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gravik {

struct update_settings {
  std::wstring update_url;
  bool use_proxy = false;
  std::wstring proxy_host;
  std::uint16_t proxy_port = 0;
  std::wstring proxy_user;
  std::wstring proxy_password;
  bool is_automatic = false;

  template <class V>
  void fields(V& v) {
    v("update_url", update_url);
    v("use_proxy", use_proxy);
    v("proxy_host", proxy_host);
    v("proxy_port", proxy_port);
    v("proxy_user", proxy_user);
    v.secret("proxy_password", proxy_password);
    v("is_automatic", is_automatic);
  }
};

struct settings {
  std::wstring engine_version;
  std::wstring engine_def_version;
  std::int64_t engine_def_date = 0;
  bool detect_spyware = false;
  bool detect_viruses = false;
  bool use_exclusions = false;
  std::vector<std::wstring> exclusions;
  bool use_extensions = false;
  std::vector<std::wstring> extensions;
  bool ap_scan_archives = false;
  std::int32_t ap_max_scan_file_size = 0;
  std::int32_t ap_max_scan_arc_size = 0;
  std::int32_t ap_scan_type = 0;
  std::int32_t ap_heu_level = 0;
  bool ap_try_disinfect = false;
  bool ap_detect_only = false;
  update_settings upd_s;

  template <class V>
  void fields(V& v) {
    v("engine_version", engine_version);
    v("engine_def_version", engine_def_version);
    v("engine_def_date", engine_def_date);
    v("detect_spyware", detect_spyware);
    v("detect_viruses", detect_viruses);
    v("use_exclusions", use_exclusions);
    v("exclusions", exclusions);
    v("use_extensions", use_extensions);
    v("extensions", extensions);
    v("ap_scan_archives", ap_scan_archives);
    v("ap_max_scan_file_size", ap_max_scan_file_size);
    v("ap_max_scan_arc_size", ap_max_scan_arc_size);
    v("ap_scan_type", ap_scan_type);
    v("ap_heu_level", ap_heu_level);
    v("ap_try_disinfect", ap_try_disinfect);
    v("ap_detect_only", ap_detect_only);
    v("upd_s", upd_s);
  }
};

struct scan_options {
  bool scan_memory = false;
  bool scan_local_machine = false;
  std::vector<std::wstring> paths;
  std::int32_t scan_type = 0;
  std::int32_t heu_level = 0;
  bool use_extensions = false;
  bool detect_spyware = false;
  bool detect_viruses = false;
  bool try_disinfect = false;
  bool detect_only = false;

  template <class V>
  void fields(V& v) {
    v("scan_memory", scan_memory);
    v("scan_local_machine", scan_local_machine);
    v("paths", paths);
    v("scan_type", scan_type);
    v("heu_level", heu_level);
    v("use_extensions", use_extensions);
    v("detect_spyware", detect_spyware);
    v("detect_viruses", detect_viruses);
    v("try_disinfect", try_disinfect);
    v("detect_only", detect_only);
  }
};

struct schedule {
  std::int32_t mode = 0;
  std::int64_t time = 0;
  std::uint32_t weekdays = 0;
  std::int32_t day_of_month = 0;
  scan_options scan;
  bool enabled = false;
  std::int64_t last_scan_time = 0;

  template <class V>
  void fields(V& v) {
    v("mode", mode);
    v("time", time);
    v("weekdays", weekdays);
    v("day_of_month", day_of_month);
    v("scan_options", scan);
    v("enabled", enabled);
    v("last_scan_time", last_scan_time);
  }
};

struct file_exclusion {
  std::wstring key;
  std::wstring path;

  template <class V>
  void fields(V& v) {
    v("key", key);
    v("path", path);
  }
};

struct exclusions {
  std::vector<std::wstring> folders;
  std::vector<file_exclusion> files;

  template <class V>
  void fields(V& v) {
    v("folders", folders);
    v("files", files);
  }
};

struct quarantine_item {
  std::wstring folder;
  std::wstring file_name;
  std::wstring infection_name;
  std::int64_t size = 0;
  std::int64_t time = 0;
  std::wstring id;

  template <class V>
  void fields(V& v) {
    v("folder", folder);
    v("file_name", file_name);
    v("infection_name", infection_name);
    v("size", size);
    v("time", time);
    v("id", id);
  }
};

struct infection {
  std::wstring object;
  std::wstring name;
  std::vector<std::wstring> details;
  std::int32_t action = 0;
  std::int32_t object_type = 1;
  std::int32_t kind = 1;

  template <class V>
  void fields(V& v) {
    v("object", object);
    v("name", name);
    v("details", details);
    v("action", action);
    v("object_type", object_type);
    v("kind", kind);
  }
};

// Infection actions and kinds, as gravik.h lists them.
enum action : std::int32_t {
  // The codes the product's clients read: 0 moved to the quarantine, 1 deleted, 2 disinfected; anything else
  // was left where it is (3: only reported, 5: the action failed).
  action_quarantined = 0,
  action_deleted = 1,
  action_disinfected = 2,
  action_reported = 3,
  action_failed = 5
};
enum kind : std::int32_t { kind_virus = 1, kind_spyware = 2, kind_complex = 3 };

// The name under which a scan reports an object it could not read (action_failed, kind_complex, the reason
// in the details): the interface has no other way to tell a client that a scan left something unchecked.
inline constexpr wchar_t unreadable_object_name[] = L"Not scanned: cannot be read";

// Quarantine operations of callback 9.
enum quarantine_operation : std::int32_t { q_added = 0, q_restored = 1, q_deleted = 2, q_failed = 3 };

}  // namespace gravik
