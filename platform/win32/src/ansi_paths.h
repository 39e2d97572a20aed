// Narrow ("A") paths and names of the file functions, in the ANSI code page.
//
// Every A file function converts here and nowhere else: narrow text is read and written in the machine's ANSI
// code page (GetACP), so a name the page cannot hold comes out with the page's default character, as on Windows.
#pragma once

#include <windef.h>

#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring ansi_to_wide(std::string_view narrow);
std::string wide_to_ansi(std::wstring_view wide);

// Copies text and its terminator into a caller's buffer of `size` units; the Windows answer of the
// GetXxx(nBufferLength, lpBuffer) calls: the length without the terminator, or the size needed with it.
template <class Char>
DWORD copy_out(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = Char(0);
  return static_cast<DWORD>(text.size());
}

}  // namespace platform::win32
