// Comparison, case, replacement and splitting of standard narrow and wide strings.
// Narrow strings hold text of the ANSI code page unless a caller says otherwise; case changes touch only the
// ASCII letters a-z and A-Z (as the C runtime does in its default locale). Safe to call from any thread.
#pragma once

#include <string>
#include <vector>

namespace replay {

// False when the text is shorter than the prefix or suffix; otherwise an exact comparison.
bool starts_with(const std::string& text, const std::string& prefix);
bool starts_with(const std::wstring& text, const std::wstring& prefix);
bool ends_with(const std::string& text, const std::string& suffix);
bool ends_with(const std::wstring& text, const std::wstring& suffix);

void to_upper(std::string& text);
void to_upper(std::wstring& text);
void to_lower(std::string& text);
void to_lower(std::wstring& text);
[[nodiscard]] std::string to_upper_copy(const std::string& text);
[[nodiscard]] std::wstring to_upper_copy(const std::wstring& text);
[[nodiscard]] std::string to_lower_copy(const std::string& text);
[[nodiscard]] std::wstring to_lower_copy(const std::wstring& text);

// Equality of the lower-cased texts.
bool iequals(const std::string& a, const std::string& b);

// True when every character is a decimal digit 0-9 (true for an empty text).
bool is_digits_w(const std::wstring& text);

// Replaces every occurrence of search, left to right, going on after each inserted replacement (a replacement
// that contains the search text is not replaced again). An empty search text changes nothing.
// A modifiable narrow or wide string is changed in place; a const narrow string gives a changed copy.
void replace_all(std::string& text, const std::string& search, const std::string& replacement);
void replace_all(std::wstring& text, const std::wstring& search, const std::wstring& replacement);
[[nodiscard]] std::string replace_all(const std::string& text, const std::string& search,
                                      const std::string& replacement);

// The pieces between any of the delimiter characters, empty pieces kept: "a,,b" gives "a", "", "b"; a text
// without a delimiter gives one piece, an empty text one empty piece.
std::vector<std::string> split(const std::string& text, const std::string& delimiters);

// The maximal runs of characters that are not delimiters; no empty tokens: "a,,b" gives "a", "b".
std::vector<std::wstring> tokenize_w(const std::wstring& text, const std::wstring& delimiters);

// Text as HTML text: "&", "<", ">", '"' and "'" as entities, so that outside text never becomes markup.
[[nodiscard]] std::wstring escape_html(const std::wstring& text);

}  // namespace replay
