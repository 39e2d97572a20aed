#include <gtest/gtest.h>

#include <typeinfo>

#include "foundation/unicode/unicode.h"

namespace {

using replay::unicode::charset_codepage;

// Every page the table names must convert: about a fifth of its names named pages the converter refuses, so
// every text in those charsets failed to decode. Such names are left out and read as unknown (-1).
TEST(Charset, EveryNameInTheTableConvertsASample) {
  const auto& aliases = replay::unicode::codepage_aliases();
  for (const auto& [name, codepage] : aliases) {
    EXPECT_EQ(name.find_first_of("-_ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
    EXPECT_EQ(charset_codepage(name), codepage) << name;
    try {
      EXPECT_EQ(replay::unicode::to_wide("Abc 123", codepage), L"Abc 123") << name;
      EXPECT_EQ(replay::unicode::to_narrow(L"Abc 123", codepage, true), "Abc 123") << name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << " (" << codepage << ") does not convert: " << typeid(e).name();
    }
  }
  EXPECT_EQ(&aliases, &replay::unicode::codepage_aliases());
  // Kept: a sample of the pages glibc converts, from each group of the table.
  for (const char* name : {"usascii", "utf7", "gb18030", "big5", "koi8u", "iso88598i", "xmacicelandic", "johab",
                           "xia5german", "iso2022jp", "euckr", "xmaccyrillic"})
    EXPECT_EQ(aliases.count(name), 1u) << name;
  // Left out: pages this machine cannot convert, and 780, which is no code page.
  for (const char* name : {"hzgb2312", "xchinesecns", "xchineseeten", "xeuropa", "xmacgreek", "xisciide",
                           "xmacjapanese", "xmacarabic", "asmo780"})
    EXPECT_EQ(charset_codepage(name), -1) << name;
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
      {"", -1},
      {"windows-1252x", 1252},  // the digits at the start count
      // No page: a prefix without digits was page 0 (the machine's ANSI page), and any number was taken as a page.
      {"cpx", -1},
      {"windows", -1},
      {"dos-", -1},
      {"cp0", -1},
      {"cp1", -1},
      {"windows-31j", -1},
      {"iso-8859-10", -1},  // 28600: no Windows page
      {"ibm99999", -1},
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
      {"latin1", 28591}, {"latin4", 28594},   {"latin5", 28599},      {"csISOLatin5", 28599}, {"latin7", 28603},
      {"latin9", 28605}, {"Latin-9", 28605},  {"latin6", -1},         {"latin8", -1},         {"latin10", -1},
      {"latin", -1},     {"csisolatin0", -1}, {"csisolatin2", 28592},
  };
  for (const row& r : rows) EXPECT_EQ(charset_codepage(r.name), r.codepage) << r.name;
}

// A digit run too long for an int was undefined behaviour; such a name is unknown, as is a number that fits but
// names no page.
TEST(Charset, LongDigitRunsAreUnknown) {
  for (const char* name :
       {"cp99999999999999999999", "windows-4294967297", "iso-8859-2147483647", "latin99999999999999999999"})
    EXPECT_EQ(charset_codepage(name), -1) << name;
  EXPECT_EQ(charset_codepage("cp2147483647"), -1);
}

}  // namespace
