// Text conversions the layer needs at its own edges: wide (UTF-32) text to and from UTF-8 for host names and
// stored names, and the registry's case folding. (The ANSI code page of the A functions: ansi_paths.h.)
#pragma once

#include <windef.h>

#include <string>
#include <string_view>

namespace platform::win32 {

// Invalid code points (surrogates, above U+10FFFF) and malformed UTF-8 become U+FFFD.
std::string to_utf8(std::wstring_view text);
std::wstring from_utf8(std::string_view text);

// The upper-case form used to compare names case-insensitively (each character on its own, Unicode
// simple mapping), so that "Software" and "SOFTWARE" fold to the same text.
std::wstring fold_case(std::wstring_view text);

}  // namespace platform::win32
