/*
 * Converts a tagged variant to a 64-bit integer. as_integer switches on the tag and clamps reals
 * into range. Narrow and wide text go through one template that reads a leading decimal number and
 * saturates it. Any other tag throws.
 */
#include "mailaddin/mime/variant.h"

#include <cmath>
#include <limits>
#include <string_view>

namespace replay {

namespace {

// The C runtime's reading of a decimal integer at the start of a text, saturating instead of overflowing.
template <typename Char>
std::int64_t leading_integer(std::basic_string_view<Char> text) {
  std::size_t i = 0;
  auto is_blank = [](Char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  // Only one sign is taken, so "+8" gives 8 and "+-8" gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  bool saturated = false;
  // Reading stops at the first non-digit: "  -17abc" gives 17, then the sign makes it -17.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (magnitude > limit + 1) {
      saturated = true;
      break;
    }
  }
  if (negative) {
    // A negative magnitude of limit + 1 ("-9223372036854775808") gives the minimum exactly.
    if (saturated || magnitude > limit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
  }
  if (saturated || magnitude > limit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::int64_t variant::as_integer(const variant& value) {
  switch (value.tag_) {
    case empty: return 0;
    case integer: return value.integer_;
    case real: {
      const double r = value.real_;
      if (std::isnan(r)) return 0;
      // The literal is 2^63 as a double, so every real at or past the int64 range clamps before
      // the cast.
      if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
      if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
      // The cast truncates toward zero, so -3.99 gives -3.
      return static_cast<std::int64_t>(r);
    }
    case narrow: return leading_integer(std::string_view(value.narrow_));
    case wide: return leading_integer(std::wstring_view(value.wide_));
    // Tags outside 0-4, which only with_tag can set, end here.
    default: throw generic("as_integer() failed");
  }
}

}  // namespace replay
