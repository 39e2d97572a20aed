// The settings page's rules for turning what the user chose on the page into settings and back, apart from the
// page itself so that each rule is checked on its own: the four security radios, the maximum file size with its
// unit, the heuristic level, the proxy's sanity check and the proxy port and scan time a user types.
//
// Safe forms chosen here:
//  - a security radio value outside 1-4 is refused before anything is changed (the service's update mode too);
//  - a maximum file size that is no number, negative or not finite is refused, and a size beyond what the
//    engine's 32-bit kilobyte field holds is clamped to its largest value;
//  - a proxy port or a scan time that cannot be is refused, never wrapped or truncated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/engine/engine_records.h"

namespace pages {

// Radios "sec_settings_radio1" to "...4": real-time protection and automatic updates.
struct security_choice {
  bool protection = false;
  bool automatic_updates = false;
  bool operator==(const security_choice&) const = default;
};

// The choice of a radio's "value" ("1" to "4"); nullopt for anything else.
std::optional<security_choice> parse_security_radio(const std::wstring& value);
// The radio (1-4) that shows a protection state and update setting.
int security_radio(const security_choice& choice);
// The local service's update mode for a choice: 0 with automatic updates, 2 without.
int service_update_mode(const security_choice& choice);

// The unit select "ap_max_file_size_unit" ("kb", "mb", "gb") and the product file's measure (1, 0, 2).
std::optional<int> measure_of_unit(const std::wstring& unit);
std::wstring unit_of_measure(int measure);

// The typed size in the unit, as kilobytes for ap_max_scan_file_size; nullopt when it is refused (see above).
std::optional<std::int32_t> max_file_size_kilobytes(const std::wstring& text, const std::wstring& unit);
// The size shown in the edit: kilobytes as an integer for "kb", else megabytes or gigabytes as "%9.2f".
std::wstring format_max_file_size(std::int32_t kilobytes, const std::wstring& unit);

// The select "heu_level": "high" 2, "normal" 0, "off" 1; and back (empty for another level).
std::optional<std::int32_t> heuristic_level_of(const std::wstring& value);
std::wstring heuristic_value_of(std::int32_t level);

// The first settings of a process switch the proxy off when it cannot work: a host of blanks only, or port 0.
bool proxy_is_unusable(const av::update_settings& update);

// A typed proxy port: digits only, 1-65535.
std::optional<std::uint16_t> parse_proxy_port(const std::wstring& text);
// A typed hour (0-23) or minute (0-59): digits only.
std::optional<int> parse_hour(const std::wstring& text);
std::optional<int> parse_minute(const std::wstring& text);

// An extension typed into the settings page's box, as its list keeps it: the blanks around it dropped, case,
// dots and everything else as typed; nullopt when nothing but blanks was typed.
std::optional<std::wstring> typed_extension(const std::wstring& text);

// A typed file extension as the engine's list keeps it: blanks around it and one leading dot dropped,
// upper case, at most 32 letters, digits, "_", "-" or "$"; nullopt when nothing usable is left.
std::optional<std::wstring> normalize_extension(const std::wstring& text);

// The schedule's time with its local hour or minute replaced (date and seconds kept); nullopt when the local
// time cannot be told.
std::optional<std::int64_t> with_local_hour(std::int64_t time, int hour);
std::optional<std::int64_t> with_local_minute(std::int64_t time, int minute);
// The local hour and minute of a time.
std::optional<std::pair<int, int>> local_hour_minute(std::int64_t time);

}  // namespace pages
