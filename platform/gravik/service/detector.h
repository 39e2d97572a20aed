// What the engine recognises: signatures that a file's first bytes must begin with.
//
// Two signatures are built in: the standard anti-malware test file (the 68-byte EICAR string) as the virus
// "EICAR-Test-File", and our own spyware test marker "ULMARIC-SPYWARE-TEST-MARKER" as the spyware
// "Ulmaric.Spyware.TestMarker". A definitions file adds more:
//
//   GRAVIK-DEFINITIONS
//   version=<text>
//   date=<seconds since 1970>
//   signature=<virus|spyware> <name without blanks> <prefix as hex digits, at most 256 bytes>
//
// Lines starting with "#" and empty lines are ignored. A file that breaks these rules is refused whole.
// A detector is immutable once built; any thread may use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gravik {

inline constexpr std::string_view eicar_test_string =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
inline constexpr std::string_view spyware_test_marker = "ULMARIC-SPYWARE-TEST-MARKER";

struct signature {
  std::int32_t kind = 1;  // 1 virus, 2 spyware
  std::wstring name;
  std::string prefix;
};

struct definitions {
  std::wstring version;
  std::int64_t date = 0;
  std::vector<signature> signatures;
};

// Parses a definitions file's text; nullopt (and a reason) when it is malformed.
std::optional<definitions> parse_definitions(std::string_view text, std::string* error = nullptr);

class detector {
 public:
  explicit detector(const definitions* defs = nullptr);

  // How many leading bytes of an object match() needs at most.
  std::size_t window() const { return window_; }

  // The first signature the head matches, among the kinds asked for.
  const signature* match(std::string_view head, bool viruses, bool spyware) const;

 private:
  std::vector<signature> signatures_;
  std::size_t window_ = 0;
};

}  // namespace gravik
