/*
 * Converts between wide strings and the bytes of a Windows code page, with -1 standing for a
 * direct byte mapping that needs no page. to_narrow sizes its buffer from the page's largest
 * character size and asks for the exact size when a stateful page needs more. It asks about
 * replacements only on pages that accept conversion flags. to_wide allows one wide unit per byte.
 * Windows error codes become the exception tags of exceptions.h.
 */
#include "foundation/unicode/unicode.h"

#include <windows.h>

#include <cstdint>
#include <vector>

namespace replay::unicode {
namespace {

// The page number that selects the byte mapping, where each wide unit from 0 to 255 is the byte of
// the same value.
constexpr int byte_mapping = -1;

[[noreturn]] void throw_narrow_error(DWORD error) {
  switch (error) {
    case ERROR_INSUFFICIENT_BUFFER:
      throw out_of_memory("");
    case ERROR_INVALID_PARAMETER:
      throw unmappable_character("");
    default:
      throw generic("");
  }
}

}  // namespace

bool accepts_conversion_flags(int codepage) {
  switch (codepage) {
    case 42:
    case 50221:
    case 50222:
    case 50225:
    case 50227:
    case 50229:
    case 52936:
    case 54936:
    case 65000:
    case 65001:
      return false;
    default:
      // 57002 to 57011 are refused as a range; every other page, 0 and -1 included, accepts the
      // flags.
      return !(codepage >= 57002 && codepage <= 57011);
  }
}

std::string to_narrow(const std::wstring& text, int codepage, bool strict) {
  if (text.empty()) return std::string();
  if (codepage == byte_mapping) {
    std::string result;
    result.reserve(text.size());
    for (wchar_t c : text) {
      if (c < 0 || c > 255) throw unmappable_character("");
      result.push_back(static_cast<char>(static_cast<unsigned char>(c)));
    }
    return result;
  }
  CPINFO info{};
  auto cp = static_cast<UINT>(codepage);
  if (!GetCPInfo(cp, &info)) throw invalid_codepage("");
  // Keeps the buffer size within int: with a largest character size of 4, text over 536870911
  // units throws.
  if (text.size() > static_cast<size_t>(INT32_MAX / static_cast<int>(info.MaxCharSize)))
    throw out_of_memory("");

  const bool flags = accepts_conversion_flags(codepage);
  const int count = static_cast<int>(text.size());
  BOOL used_default = FALSE;
  // Room for every character at the page's largest size, so 3 characters of a page with size 2 get
  // 6 bytes.
  std::vector<char> buffer(text.size() * info.MaxCharSize);
  int produced = WideCharToMultiByte(cp, 0, text.data(), count, buffer.data(), static_cast<int>(buffer.size()),
                                     nullptr, flags ? &used_default : nullptr);
  if (produced == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    // Stateful pages (ISO-2022, UTF-7) can need more than the largest character size per character for their
    // shift sequences: ask for the size rather than failing on valid text.
    int needed = WideCharToMultiByte(cp, 0, text.data(), count, nullptr, 0, nullptr, nullptr);
    if (needed > 0) {
      buffer.resize(static_cast<size_t>(needed));
      produced = WideCharToMultiByte(cp, 0, text.data(), count, buffer.data(), needed, nullptr,
                                     flags ? &used_default : nullptr);
    }
  }
  // Checked before the result, so a replacement in strict mode throws even though text was
  // produced.
  if (used_default && strict) throw unmappable_character("");
  if (produced > 0) return std::string(buffer.data(), static_cast<size_t>(produced));
  throw_narrow_error(GetLastError());
}

std::wstring to_wide(const std::string& text, int codepage) {
  if (text.empty()) return std::wstring();
  if (codepage == byte_mapping) {
    std::wstring result;
    result.reserve(text.size());
    for (char c : text) result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return result;
  }
  if (text.size() > static_cast<size_t>(INT32_MAX)) throw out_of_memory("");
  std::vector<wchar_t> buffer(text.size());
  int produced = MultiByteToWideChar(static_cast<UINT>(codepage),
                                     accepts_conversion_flags(codepage) ? MB_ERR_INVALID_CHARS : 0, text.data(),
                                     static_cast<int>(text.size()), buffer.data(), static_cast<int>(buffer.size()));
  if (produced > 0) return std::wstring(buffer.data(), static_cast<size_t>(produced));
  switch (GetLastError()) {
    case ERROR_INSUFFICIENT_BUFFER:
      throw out_of_memory("");
    case ERROR_INVALID_PARAMETER:
      throw invalid_codepage("");
    case ERROR_NO_UNICODE_TRANSLATION:
      throw unmappable_character("");
    default:
      throw generic("");
  }
}

}  // namespace replay::unicode
