/*
 * Converts between wide strings and UTF-8 and upper-cases wide text. Each wchar_t is encoded as a
 * single code point, and surrogates or values above U+10FFFF become U+FFFD. Decoding replaces
 * malformed, truncated, overlong, surrogate or out-of-range sequences with U+FFFD and carries on.
 * fold_case maps ASCII directly and leaves other characters to towupper_l in a C.UTF-8 locale made
 * once.
 */
#include "utf8_text.h"

#include <locale.h>
#include <wctype.h>

namespace platform::win32 {
namespace {

constexpr wchar_t replacement = 0xFFFD;

bool valid_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

locale_t utf8_locale() {
  static const locale_t loc = [] {
    // newlocale returns (locale_t)0 on failure, and fold_case then leaves non-ASCII characters
    // unchanged.
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

std::string to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    if (!valid_scalar(c)) c = replacement;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two-byte form, e.g. U+00E9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring from_utf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    int extra;
    char32_t c;
    if (b < 0x80) {
      out += static_cast<wchar_t>(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      c = b & 0x07;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      // The sequence fails at the first byte that is not 10xxxxxx or at the end of the input.
      if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms fail the minimum check, e.g. C0 80 decodes to 0, below 0x80. A truncated
    // sequence skips only its lead byte, so the next byte is read again as a new start; a complete
    // but invalid sequence is skipped whole.
    if (!ok || c < smallest[extra] || !valid_scalar(c)) {
      out += replacement;
      i = ok ? j : i + 1;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i = j;
  }
  return out;
}

std::wstring fold_case(std::wstring_view text) {
  std::wstring out(text);
  const locale_t loc = utf8_locale();
  for (wchar_t& c : out) {
    // ASCII is upper-cased without the locale, so it folds the same even when no UTF-8 locale is
    // available.
    if (c < 0x80) {
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - (L'a' - L'A'));
    } else if (loc) {
      c = static_cast<wchar_t>(::towupper_l(static_cast<wint_t>(c), loc));
    }
  }
  return out;
}

}  // namespace platform::win32
