// Text conversions the layer needs at its own edges: wide (UTF-32) text to and from UTF-8 for host names and
// stored names, the registry's case folding, and the machine's ANSI code page (1252) for the A functions.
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

// Windows-1252, one byte per character; characters it lacks become '?'.
std::wstring from_ansi(std::string_view text);
std::string to_ansi(std::wstring_view text);

}  // namespace platform::win32
