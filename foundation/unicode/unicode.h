// Conversions between wide text and narrow text of a Windows code page, and the code page of a MIME charset name.
//
// Code pages are Windows code-page numbers (CP_ACP for the machine's ANSI page, CP_UTF8, 1252, ...); the value -1
// stands for a byte-for-byte mapping (each byte is the character with the same number, 0-255).
// Failures throw the replay::unicode family (foundation/unicode/exceptions.h), always with an empty message.
// Every function is safe to call from any thread.
#pragma once

#include <map>
#include <string>

#include "foundation/unicode/exceptions.h"

namespace replay::unicode {

// Wide text to narrow text of the code page. Characters the code page cannot hold become its default character,
// or throw unmappable_character when strict is set. An unknown code page throws invalid_codepage (an empty text
// converts to an empty text without any check).
std::string to_narrow(const std::wstring& text, int codepage, bool strict = false);

// Narrow text of the code page to wide text. Invalid bytes throw unmappable_character, except for the code pages
// that take no conversion flags (UTF-8, UTF-7, GB18030, ISO-2022, ...), where they become U+FFFD.
// An unknown code page throws invalid_codepage.
std::wstring to_wide(const std::string& text, int codepage);

// False for the code pages whose conversions take no flags (42, 50221, 50222, 50225, 50227, 50229, 52936, 54936,
// 57002-57011, 65000, 65001).
bool accepts_conversion_flags(int codepage);

// The code page of a MIME charset name ("ISO-8859-1" -> 28591, "UTF-8" -> 65001, "us-ascii" -> -1); -1 when the
// name is unknown. Case, "-" and "_" do not matter. A name read by its prefix ("windows-", "cp", "iso-8859-",
// "latin", ...) needs digits after it and gives only code pages the conversions accept, else -1; so every code
// page other than -1 this answers converts.
int charset_codepage(const std::string& name);

// The normalised charset names (lower case, no "-" or "_") and their code pages; built once. Only names whose
// page the conversions accept are kept: on this machine the HZ, ISCII, CNS, ETEN, Europa and Mac Greek, Arabic,
// Hebrew and CJK names are left out (and "asmo780", whose 780 is no code page), so such text reads as an unknown
// charset instead of failing every conversion.
const std::map<std::string, int>& codepage_aliases();

}  // namespace replay::unicode
