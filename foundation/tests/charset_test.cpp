#include "foundation/unicode/unicode.h"

#include <gtest/gtest.h>

namespace {

using replay::unicode::charset_codepage;

TEST(Charset, AliasTableHoldsItsNames) {
  const auto& aliases = replay::unicode::codepage_aliases();
  EXPECT_EQ(aliases.size(), 104u);
  for (const auto& [name, codepage] : aliases) {
    EXPECT_EQ(name.find_first_of("-_ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
    EXPECT_EQ(charset_codepage(name), codepage) << name;
  }
  EXPECT_EQ(&aliases, &replay::unicode::codepage_aliases());
}

TEST(Charset, NamesToCodePages) {
  struct row {
    const char* name;
    int codepage;
  };
  const row rows[] = {
      {"ISO-8859-1", 28591},  // by the prefix rule
      {"iso-8859-15", 28605},
      {"latin2", 28592},
      {"Windows-1251", 1251},
      {"UTF-8", 65001},
      {"utf_7", 65000},
      {"US-ASCII", -1},
      {"ISO_8859-8-I", 38598},
      {"x-unknown", -1},
      {"ISO-IR-100", 1252},
      {"Shift_JIS", 932},
      {"KOI8-R", 20866},
      {"IBM437", 437},
      {"dos-862", 862},
      {"cp1250", 1250},
      {"cpx", 0},  // no digits reads as 0
      {"", -1},
  };
  for (const row& r : rows) EXPECT_EQ(charset_codepage(r.name), r.codepage) << r.name;
}

// Latin-N is not ISO-8859-N from Latin-5 on; adding N to 28590 decoded Turkish mail as Cyrillic and Latin-9
// (with the euro sign) as Turkish.
TEST(Charset, LatinNumbersNameTheirOwnParts) {
  struct row {
    const char* name;
    int codepage;
  };
  const row rows[] = {
      {"latin1", 28591},      {"latin4", 28594},      {"latin5", 28599},       {"csISOLatin5", 28599},
      {"latin7", 28603},      {"latin9", 28605},      {"Latin-9", 28605},      {"latin6", -1},
      {"latin8", -1},         {"latin10", -1},        {"latin", -1},           {"csisolatin0", -1},
      {"csisolatin2", 28592},
  };
  for (const row& r : rows) EXPECT_EQ(charset_codepage(r.name), r.codepage) << r.name;
}

// A digit run too long for an int was undefined behaviour; such a name is unknown.
TEST(Charset, LongDigitRunsAreUnknown) {
  for (const char* name : {"cp99999999999999999999", "windows-4294967297", "iso-8859-2147483647",
                           "latin99999999999999999999"})
    EXPECT_EQ(charset_codepage(name), -1) << name;
  EXPECT_EQ(charset_codepage("cp2147483647"), 2147483647);
}

}  // namespace
