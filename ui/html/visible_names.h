// Names that come from outside (file names, paths, threat names) as they are shown on a page: every bidirectional
// control character becomes a visible mark, so that a name such as "photo<RLO>gpj.exe" can never be read as
// "photoexe.jpg". The name itself (what the product stores, sends to the engine or copies) stays as it is: only
// the text drawn for a person changes.
//
// Any thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace trhtml {

// True for the characters that change the direction of the text around them: U+061C, U+200E, U+200F,
// U+202A to U+202E and U+2066 to U+2069.
bool is_bidi_control(wchar_t c);

// The name with each bidirectional control character shown as "[U+XXXX]" (its code point in hexadecimal).
std::wstring visible_name(std::wstring_view name);

}  // namespace trhtml
