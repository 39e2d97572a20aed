/*
 * Converts between COM BSTRs and std strings: wide text is copied by its length, so embedded nulls
 * survive, and narrow text goes through a code-page conversion.
 */
#include "mailaddin/mime/com_strings.h"

#include <new>

#include "foundation/unicode/unicode.h"

namespace replay::com {

BSTR to_bstr(const std::wstring& text) {
  BSTR out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (out == nullptr) throw std::bad_alloc();
  return out;
}

// A null BSTR is a valid empty string in COM, so it reads as empty text.
std::wstring from_bstr(BSTR text) {
  if (text == nullptr) return {};
  return std::wstring(text, SysStringLen(text));
}

std::string from_bstr(BSTR text, int codepage) { return replay::unicode::to_narrow(from_bstr(text), codepage); }

BSTR to_bstr(const std::string& text, int codepage) { return to_bstr(replay::unicode::to_wide(text, codepage)); }

}  // namespace replay::com
