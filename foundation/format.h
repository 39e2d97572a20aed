// printf into a narrow or wide standard string, without a length limit, with the Windows conventions the
// system's format texts are written in:
// - in a narrow format %s and %c are narrow and %S, %C, %ls, %ws, %lc wide; in a wide format %s and %c are wide
//   and %S, %C, %hs, %hc narrow. A string of the other width is converted through the ANSI code page (characters
//   it cannot hold become its default character; invalid bytes become U+FFFD). A null string prints "(null)".
// - integer lengths as on Windows: %ld, %lu, %lx take 32-bit values (LONG, DWORD); %I64d, %I64u, %I64x, %I64X,
//   %lld take 64-bit values, %I32d 32-bit, %Id/%Iu/%zu size_t values.
// - %p prints the pointer as upper-case hexadecimal digits, zero-filled to the pointer's width, as on Windows.
// - %n is not supported: its argument is consumed and nothing is written. An unknown conversion is copied as it
//   stands and takes no argument.
// The result keeps every character the conversion produced, including those written for "%c" with the value 0.
// Arguments must match the format as with printf. Safe to call from any thread; throws only std::bad_alloc.
// Should the C library ever report an encoding error for a piece, the result is the text formatted up to that
// piece (the rest of the format is dropped); the formatting never loops on it.
#pragma once

#include <cstdarg>
#include <string>

namespace replay {

std::string format(const char* format_text, ...);
std::wstring format_w(const wchar_t* format_text, ...);

std::string vformat(const char* format_text, va_list args);
std::wstring vformat_w(const wchar_t* format_text, va_list args);

}  // namespace replay
