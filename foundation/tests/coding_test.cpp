/*
 * Checks the coding helpers. to_hex spells each byte as two lowercase hex digits, and from_base64
 * decodes the standard alphabet with '+' and '/'. Every other byte makes from_base64 throw
 * translate::invalid_codeword, except '=', which it skips.
 */
#include "foundation/coding.h"

#include <gtest/gtest.h>

namespace {

TEST(Coding, ToHex) {
  EXPECT_EQ(replay::coding::to_hex(std::string("\x00\xff", 2)), "00ff");
  EXPECT_EQ(replay::coding::to_hex("\x12\xab"), "12ab");
  EXPECT_EQ(replay::coding::to_hex(""), "");
}

TEST(Coding, FromBase64) {
  EXPECT_EQ(replay::coding::from_base64("YWJj"), "abc");
  EXPECT_EQ(replay::coding::from_base64("YWI="), "ab");
  EXPECT_EQ(replay::coding::from_base64("Y=W=I"), "ab");  // "=" is skipped wherever it stands
  EXPECT_EQ(replay::coding::from_base64("+/8A"), std::string("\xfb\xff\x00", 3));
  EXPECT_EQ(replay::coding::from_base64("YQ"), "a");  // leftover bits dropped
}

TEST(Coding, FromBase64RejectsEveryOtherByte) {
  struct row {
    std::string text;
    const char* what;
  };
  // Each message puts the offending byte, as 0x and two uppercase hex digits, inside the family's
  // tag and brackets, so one row checks both the byte found and the format of what().
  const row rows[] = {
      {"YWJj\n", "translate.invalid_codeword[Invalid Codeword 0x0A]"},
      {"YW Jj", "translate.invalid_codeword[Invalid Codeword 0x20]"},
      {"YWJ\xff", "translate.invalid_codeword[Invalid Codeword 0xFF]"},
      {std::string("Y\0", 2), "translate.invalid_codeword[Invalid Codeword 0x00]"},
  };
  for (const row& r : rows) {
    try {
      replay::coding::from_base64(r.text);
      // Reached only when from_base64 returns normally; the row's expected message names which
      // input was wrongly accepted.
      ADD_FAILURE() << r.what;
    } catch (const replay::coding::translate::invalid_codeword& e) {
      EXPECT_STREQ(e.what(), r.what);
    }
  }
}

}  // namespace
