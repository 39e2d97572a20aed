/*
 * Replaces each bidirectional control character in a name with a bracketed code-point mark and
 * copies every other character unchanged, so hidden controls cannot reorder the text that is
 * shown.
 */
#include "ui/html/visible_names.h"

#include <cwchar>

namespace trhtml {

bool is_bidi_control(wchar_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::wstring visible_name(std::wstring_view name) {
  std::wstring out;
  out.reserve(name.size());
  for (wchar_t c : name) {
    if (!is_bidi_control(c)) {
      out += c;
      continue;
    }
    wchar_t mark[16];
    std::swprintf(mark, sizeof mark / sizeof mark[0], L"[U+%04X]", static_cast<unsigned>(c));
    out += mark;
  }
  return out;
}

}  // namespace trhtml
