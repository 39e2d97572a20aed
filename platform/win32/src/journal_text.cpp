/*
 * Converts one journal field between wide text and an escaped UTF-8 form, with unescape as the
 * inverse of escape.
 */
#include "journal_text.h"

#include "utf8_text.h"

namespace platform::win32::journal {

std::string escape(std::wstring_view text) {
  std::string out;
  for (char c : to_utf8(text)) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::wstring unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char n = text[++i];
      // A backslash before any other character yields that character, so a doubled backslash gives
      // one; a lone backslash at the very end is kept by the else branch.
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += text[i];
    }
  }
  return from_utf8(out);
}

}  // namespace platform::win32::journal
