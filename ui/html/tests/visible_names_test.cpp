// Names from outside as a page shows them: direction controls become visible marks, everything else is kept.
#include "ui/html/visible_names.h"

#include <gtest/gtest.h>

TEST(visible_name, shows_every_direction_control_and_keeps_the_rest) {
  struct {
    std::wstring name, shown;
  } const cases[] = {
      {L"photo\u202Egpj.exe", L"photo[U+202E]gpj.exe"},  // right-to-left override: not "photoexe.jpg"
      {L"\u202Aa\u202Bb\u202Cc\u202Dd", L"[U+202A]a[U+202B]b[U+202C]c[U+202D]d"},
      {L"x\u2066y\u2067z\u2068w\u2069", L"x[U+2066]y[U+2067]z[U+2068]w[U+2069]"},
      {L"\u200E\u200F\u061C", L"[U+200E][U+200F][U+061C]"},
      {L"C:\\Users\\Public\\eicar.com", L"C:\\Users\\Public\\eicar.com"},
      {L"\u05E9\u05DC\u05D5\u05DD.txt", L"\u05E9\u05DC\u05D5\u05DD.txt"},  // right-to-left letters are names, not controls
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(trhtml::visible_name(c.name), c.shown);
  EXPECT_FALSE(trhtml::is_bidi_control(L'\u2065'));
  EXPECT_FALSE(trhtml::is_bidi_control(L'\u2029'));
}
