// replay::variant::as_integer over every tag.
#include <gtest/gtest.h>

#include <limits>

#include "mailaddin/mime/variant.h"

namespace {

TEST(MimeVariant, AsIntegerReadsEveryKind) {
  using replay::variant;
  EXPECT_EQ(variant::as_integer(variant()), 0);
  EXPECT_EQ(variant::as_integer(variant(std::int64_t{-42})), -42);
  // A real is truncated toward zero, not rounded or floored, so 3.99 gives 3 and -3.99 gives -3.
  EXPECT_EQ(variant::as_integer(variant(3.99)), 3);
  EXPECT_EQ(variant::as_integer(variant(-3.99)), -3);
  // 1e300 is past 2^63 and clamps to the maximum.
  EXPECT_EQ(variant::as_integer(variant(1e300)), std::numeric_limits<std::int64_t>::max());
  // Each text is read up to its first non-digit. "x12" and "" have no leading digits and give 0.
  // The 20-digit text saturates.
  const std::pair<const char*, std::int64_t> texts[] = {
      {"1251", 1251}, {"  -17abc", -17}, {"+8", 8}, {"x12", 0}, {"", 0}, {"99999999999999999999", INT64_MAX}};
  for (const auto& [text, expected] : texts) {
    EXPECT_EQ(variant::as_integer(variant(text)), expected) << text;
    // Each text also goes through the wide tag, which must give the same result.
    EXPECT_EQ(variant::as_integer(variant(std::wstring(text, text + std::char_traits<char>::length(text)))),
              expected)
        << text;
  }
}

TEST(MimeVariant, UnknownTagFails) {
  try {
    // Tag 7 is outside 0-4, so as_integer must throw.
    replay::variant::as_integer(replay::variant::with_tag(7));
    FAIL() << "no exception";
  } catch (const replay::variant::generic& e) {
    EXPECT_STREQ(e.what(), "variant[as_integer() failed]");
  }
}

}  // namespace
