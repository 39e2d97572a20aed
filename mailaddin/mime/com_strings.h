// COM strings (BSTR) to and from the add-in's standard strings.
//
// to_bstr answers a new BSTR of the text's length (the caller frees it with SysFreeString); a null BSTR reads
// as empty text. The narrow forms convert through a code page as replay::unicode does (and throw what it throws).
// Allocation failure throws std::bad_alloc. Any thread.
#pragma once

#include <oleauto.h>

#include <string>

namespace replay::com {

BSTR to_bstr(const std::wstring& text);
std::wstring from_bstr(BSTR text);
std::string from_bstr(BSTR text, int codepage);
BSTR to_bstr(const std::string& text, int codepage);

}  // namespace replay::com
