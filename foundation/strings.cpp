/*
 * Implements the narrow and wide string helpers through shared templates in an anonymous
 * namespace. Each public overload forwards to one of them, and the copy variants copy first and
 * change the copy. Case changes shift only ASCII letters by arithmetic. split and tokenize_w walk
 * the text with find_first_of, and escape_html builds a new string one character at a time.
 */
#include "foundation/strings.h"

namespace replay {
namespace {

template <class S>
bool starts(const S& text, const S& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

template <class S>
bool ends(const S& text, const S& suffix) {
  // Without the length check, size() - suffix.size() would wrap around to a huge position, and
  // compare would throw std::out_of_range.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

template <class S>
void upper(S& text) {
  // Wide strings work too because the wide code units for a-z and A-Z have the ASCII values. Other
  // letters, accented ones included, are left as they are.
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<typename S::value_type>(c - 'a' + 'A');
}

template <class S>
void lower(S& text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<typename S::value_type>(c - 'A' + 'a');
}

template <class S>
void replace(S& text, const S& search, const S& replacement) {
  // An empty search text would match at every position without advancing, so it is refused.
  if (search.empty()) return;
  S result;
  size_t from = 0;
  // Each search resumes after the previous match, so inserted replacements are never searched:
  // replacing "a" with "aa" in "aa" gives "aaaa".
  for (size_t at = text.find(search); at != S::npos; at = text.find(search, from)) {
    result.append(text, from, at - from);
    result += replacement;
    from = at + search.size();
  }
  // from stays 0 only when nothing matched, because every match moves it past at least one
  // character; the text is then left untouched.
  if (from == 0) return;
  result.append(text, from, S::npos);
  text.swap(result);
}

}  // namespace

bool starts_with(const std::string& text, const std::string& prefix) { return starts(text, prefix); }
bool starts_with(const std::wstring& text, const std::wstring& prefix) { return starts(text, prefix); }
bool ends_with(const std::string& text, const std::string& suffix) { return ends(text, suffix); }
bool ends_with(const std::wstring& text, const std::wstring& suffix) { return ends(text, suffix); }

void to_upper(std::string& text) { upper(text); }
void to_upper(std::wstring& text) { upper(text); }
void to_lower(std::string& text) { lower(text); }
void to_lower(std::wstring& text) { lower(text); }

std::string to_upper_copy(const std::string& text) {
  std::string copy(text);
  upper(copy);
  return copy;
}

std::wstring to_upper_copy(const std::wstring& text) {
  std::wstring copy(text);
  upper(copy);
  return copy;
}

std::string to_lower_copy(const std::string& text) {
  std::string copy(text);
  lower(copy);
  return copy;
}

std::wstring to_lower_copy(const std::wstring& text) {
  std::wstring copy(text);
  lower(copy);
  return copy;
}

// Both sides are copied and lower-cased, ASCII letters only.
bool iequals(const std::string& a, const std::string& b) { return to_lower_copy(a) == to_lower_copy(b); }

bool is_digits_w(const std::wstring& text) {
  for (wchar_t c : text)
    if (c < L'0' || c > L'9') return false;
  return true;
}

void replace_all(std::string& text, const std::string& search, const std::string& replacement) {
  replace(text, search, replacement);
}

void replace_all(std::wstring& text, const std::wstring& search, const std::wstring& replacement) {
  replace(text, search, replacement);
}

std::string replace_all(const std::string& text, const std::string& search, const std::string& replacement) {
  std::string copy(text);
  replace(copy, search, replacement);
  return copy;
}

std::vector<std::string> split(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (;;) {
    // Each delimiter ends one piece, so adjacent or trailing delimiters give empty pieces: "a,"
    // gives "a" and "".
    size_t at = text.find_first_of(delimiters, from);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(from));
      return pieces;
    }
    pieces.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

std::vector<std::wstring> tokenize_w(const std::wstring& text, const std::wstring& delimiters) {
  std::vector<std::wstring> tokens;
  // Leading delimiters are skipped; an empty text, or one made only of delimiters, gives no
  // tokens.
  size_t from = text.find_first_not_of(delimiters);
  while (from != std::wstring::npos) {
    size_t to = text.find_first_of(delimiters, from);
    tokens.push_back(text.substr(from, to == std::wstring::npos ? std::wstring::npos : to - from));
    // A token that reaches the end stops the loop; otherwise the run of delimiters after it is
    // skipped.
    from = to == std::wstring::npos ? to : text.find_first_not_of(delimiters, to);
  }
  return tokens;
}

std::wstring escape_html(const std::wstring& text) {
  std::wstring out;
  // Reserves for the case with no entities; each entity grows the string further.
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'"':
        out += L"&quot;";
        break;
      case L'\'':
        out += L"&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace replay
