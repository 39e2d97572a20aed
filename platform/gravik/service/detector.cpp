/*
 * Parses definitions text into a definitions record and builds a detector that compares a file's
 * first bytes with signature prefixes. parse_definitions wants the header line before anything
 * else, then "key=value" lines; the first bad line refuses the whole file and hands a reason back
 * through the optional error pointer. parse_signature splits a signature value into kind, name and
 * hex prefix, and from_hex turns the prefix into bytes. A detector puts its two built-in
 * signatures ahead of those from the file, and match() walks them in that order.
 */
#include "detector.h"

#include <cstdlib>

#include "../common/wire.h"

namespace gravik {

namespace {

// Trailing CR is stripped as well as blanks, so files with CRLF line endings parse the same: "
// version=1\r" becomes "version=1".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Either letter case is taken; -1 for any other character, which from_hex turns into a refusal.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// At most 512 digits, that is 256 bytes; an empty or odd-length string is refused. "4d5a" gives
// the two bytes 0x4d and 0x5a.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 512) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// Returns false so callers can write "return fail(...)"; parse_definitions pairs it with the comma
// operator to return nullopt.
bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// "virus Foo 4d5a" gives kind 1, name "Foo" and a 2-byte prefix; "virus Foo" alone is refused for
// want of bytes before the kind is even checked.
bool parse_signature(std::string_view v, signature& s, std::string* error) {
  const auto a = v.find(' ');
  if (a == std::string_view::npos) return fail(error, "signature without a name");
  const auto kind = v.substr(0, a);
  v = trim(v.substr(a + 1));
  const auto b = v.find(' ');
  if (b == std::string_view::npos) return fail(error, "signature without bytes");
  if (kind == "virus")
    s.kind = 1;
  else if (kind == "spyware")
    s.kind = 2;
  else
    return fail(error, "unknown signature kind");
  s.name = wire::from_utf8(v.substr(0, b));
  const auto bytes = from_hex(trim(v.substr(b + 1)));
  if (!bytes) return fail(error, "signature bytes are not hex digits");
  s.prefix = *bytes;
  return true;
}

}  // namespace

std::optional<definitions> parse_definitions(std::string_view text, std::string* error) {
  definitions d;
  bool header = false, version = false, date = false;
  std::size_t pos = 0;
  // Runs while pos <= size so a last line without a newline is still read; pos is then moved past
  // the end to stop.
  while (pos <= text.size()) {
    const auto nl = text.find('\n', pos);
    const auto line = trim(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (line.empty() || line.front() == '#') continue;
    if (!header) {
      if (line != "GRAVIK-DEFINITIONS") return fail(error, "not a definitions file"), std::nullopt;
      header = true;
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return fail(error, "line without '='"), std::nullopt;
    const auto key = line.substr(0, eq);
    const auto value = trim(line.substr(eq + 1));
    if (key == "version") {
      if (value.empty()) return fail(error, "empty version"), std::nullopt;
      d.version = wire::from_utf8(value);
      version = true;
    } else if (key == "date") {
      const std::string v(value);
      char* end = nullptr;
      d.date = std::strtoll(v.c_str(), &end, 10);
      // The whole value must be digits for strtoll: "17x" and an empty value are refused. A
      // repeated date or version key overrides the earlier one.
      if (v.empty() || *end != '\0') return fail(error, "bad date"), std::nullopt;
      date = true;
    } else if (key == "signature") {
      signature s;
      if (!parse_signature(value, s, error)) return std::nullopt;
      d.signatures.push_back(std::move(s));
    } else {
      return fail(error, "unknown key"), std::nullopt;
    }
  }
  // Signatures are optional, but the header, a version and a date are all required.
  if (!header || !version || !date) return fail(error, "version or date missing"), std::nullopt;
  return d;
}

detector::detector(const definitions* defs) {
  // The built-ins come first, so a head that matches both a built-in and a file signature reports
  // the built-in.
  signatures_.push_back({1, L"EICAR-Test-File", std::string(eicar_test_string)});
  signatures_.push_back({2, L"Ulmaric.Spyware.TestMarker", std::string(spyware_test_marker)});
  if (defs) signatures_.insert(signatures_.end(), defs->signatures.begin(), defs->signatures.end());
  // window_ is the longest prefix of all: a 100-byte file signature longer than both built-ins
  // raises it to 100.
  for (const auto& s : signatures_) window_ = std::max(window_, s.prefix.size());
}

const signature* detector::match(std::string_view head, bool viruses, bool spyware) const {
  for (const auto& s : signatures_) {
    if ((s.kind == 1 && !viruses) || (s.kind == 2 && !spyware)) continue;
    // A head shorter than the prefix gives a shorter substring, which cannot compare equal, so
    // short objects simply do not match.
    if (head.substr(0, s.prefix.size()) == s.prefix) return &s;
  }
  return nullptr;
}

}  // namespace gravik
