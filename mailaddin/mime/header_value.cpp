#include "mailaddin/mime/header_value.h"

#include <algorithm>
#include <map>

#include "foundation/strings.h"
#include "foundation/unicode/unicode.h"
#include "mailaddin/mime/codings.h"

namespace replay::internet::message2::header_type {

namespace {

std::wstring bytes_to_wide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (const char c : bytes) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
  }
  return true;
}

// The code page of a charset name; an RFC 2231 language suffix ("utf-8*en") is not part of the name.
int codepage_of(const std::string& charset) {
  const auto star = charset.find('*');
  return replay::unicode::charset_codepage(star == std::string::npos ? charset : charset.substr(0, star));
}

// Finds where an encoded word that starts at `start` ("=?") ends, in constant time per question, so that a text
// full of "=?" that never close stays linear.
class encoded_word_finder {
 public:
  explicit encoded_word_finder(std::string_view text) : text_(text) {}

  // One past the closing "?=", or npos when the word does not close.
  std::size_t end_of(std::size_t start) {
    if (!built_) build();
    const std::size_t q1 = next_question(start + 2);
    if (q1 == npos) return npos;
    const std::size_t q2 = next_question(q1 + 1);
    if (q2 == npos) return npos;
    const std::size_t close = q2 + 1 < text_.size() ? next_close_[q2 + 1] : npos;
    return close == npos ? npos : close + 2;
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;
  std::size_t next_question(std::size_t from) const { return from < text_.size() ? next_question_[from] : npos; }
  void build() {
    built_ = true;
    next_question_.assign(text_.size() + 1, npos);
    next_close_.assign(text_.size() + 1, npos);
    for (std::size_t i = text_.size(); i-- > 0;) {
      next_question_[i] = text_[i] == '?' ? i : next_question_[i + 1];
      next_close_[i] = (text_[i] == '?' && i + 1 < text_.size() && text_[i + 1] == '=') ? i : next_close_[i + 1];
    }
  }
  std::string_view text_;
  bool built_ = false;
  std::vector<std::size_t> next_question_, next_close_;
};

struct decoded_word {
  std::wstring text;
  bool encoded = false;
};

decoded_word decode_word(std::string_view word, std::string& charset) {
  const std::size_t first = word.find("=?");
  const std::size_t last = word.rfind("?=");
  if (first == std::string_view::npos || last == std::string_view::npos || last < first + 2)
    return {bytes_to_wide(word), false};
  // Between the "=" of "=?" and the "=" of "?=": "?charset?encoding?text?".
  const std::string_view inner = word.substr(first + 1, last + 1 - (first + 1));
  std::vector<std::string_view> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t q = inner.find('?', from);
    pieces.push_back(inner.substr(from, q == std::string_view::npos ? std::string_view::npos : q - from));
    if (q == std::string_view::npos) break;
    from = q + 1;
  }
  const bool known_form = pieces.size() == 5 && pieces[2].size() == 1 &&
                          (pieces[2][0] == 'Q' || pieces[2][0] == 'q' || pieces[2][0] == 'B' || pieces[2][0] == 'b');
  if (!known_form) {
    try {
      return {replay::unicode::to_wide(std::string(word), codepage_of(charset)), false};
    } catch (const std::exception&) {
      return {bytes_to_wide(word), false};
    }
  }
  const std::string word_charset(pieces[1]);
  std::wstring decoded;
  try {
    std::string bytes;
    if (pieces[2][0] == 'Q' || pieces[2][0] == 'q') {
      std::string text(pieces[3]);
      std::replace(text.begin(), text.end(), '_', ' ');
      bytes = qp_decode(text);
    } else {
      bytes = base64_decode(pieces[3]);
    }
    decoded = replay::unicode::to_wide(bytes, codepage_of(word_charset));
  } catch (const std::exception&) {
    // A damaged encoded word is shown as it was written instead of making the whole header unreadable.
    return {bytes_to_wide(word), false};
  }
  charset = word_charset;
  return {bytes_to_wide(word.substr(0, first)) + decoded + bytes_to_wide(word.substr(last + 2)), true};
}

void encode_words(std::wstring_view text, const std::string& charset, int codepage, std::vector<std::string>& words) {
  const std::string bytes = replay::unicode::to_narrow(std::wstring(text), codepage, true);
  std::string q = qp_encode(bytes);
  std::replace(q.begin(), q.end(), ' ', '_');
  std::string q_word = "=?" + charset + "?Q?" + q + "?=";
  std::string b_word = "=?" + charset + "?B?" + base64_encode(bytes) + "?=";
  std::string& word = q_word.size() <= b_word.size() ? q_word : b_word;
  // RFC 2047 limits an encoded word to 75 characters; longer texts become several words, which read back as one
  // text because the spaces between encoded words are dropped.
  if (word.size() <= 75 || text.size() <= 1) {
    words.push_back(std::move(word));
    return;
  }
  const std::size_t half = text.size() / 2;
  encode_words(text.substr(0, half), charset, codepage, words);
  encode_words(text.substr(half), charset, codepage, words);
}

std::string quote_parameter(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string trim_trailing_blanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "%" and two hexadecimal digits is a byte; a "%" without them is taken as it stands.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The characters an RFC 2231 value may hold unencoded: ASCII except blanks, controls, "*", "'", "%" and the
// tspecials of RFC 2045.
bool is_attribute_char(unsigned char c) {
  if (c <= ' ' || c >= 127) return false;
  return std::string_view("*'%()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

std::string percent_encode(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_attribute_char(byte)) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

// One "name=value" token of a parameter list. An RFC 2231 name carries a section ("title*2") and/or a final "*"
// for a percent-encoded value; `name` is then the name without them.
struct parameter_piece {
  std::string name;
  std::string value;  // quotes and escapes removed
  std::string text;   // the token as written
  long section = -1;
  bool extended = false;
  bool rfc2231() const { return extended || section >= 0; }
};

void classify_name(parameter_piece& piece) {
  std::string_view name = piece.name;
  bool extended = false;
  if (!name.empty() && name.back() == '*') {
    extended = true;
    name.remove_suffix(1);
  }
  long section = -1;
  const std::size_t star = name.rfind('*');
  if (star != std::string_view::npos) {
    const std::string_view digits = name.substr(star + 1);
    // Sections beyond six digits are not a real mail's; such a name is taken literally.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return;
    section = std::stol(std::string(digits));
    name = name.substr(0, star);
  }
  if (name.empty() || (!extended && section < 0)) return;
  piece.name = std::string(name);
  piece.section = section;
  piece.extended = extended;
}

// The value of a parameter given in RFC 2231 pieces (RFC 2231 sections 3, 4 and 4.1): the sections in order (a
// repeated section counts once), percent-encoded ones decoded, and the bytes converted from the charset of the
// first section. Plain sections are taken as they stand. Sets `charset` to that charset when its code page is
// known; a value the code page refuses is answered as written.
std::wstring rfc2231_value(std::vector<const parameter_piece*> pieces, std::string& charset) {
  std::stable_sort(pieces.begin(), pieces.end(), [](const parameter_piece* a, const parameter_piece* b) {
    return std::max(a->section, 0L) < std::max(b->section, 0L);
  });
  pieces.erase(std::unique(pieces.begin(), pieces.end(),
                           [](const parameter_piece* a, const parameter_piece* b) {
                             return std::max(a->section, 0L) == std::max(b->section, 0L);
                           }),
               pieces.end());
  std::string as_written;
  for (const auto* piece : pieces) as_written += piece->value;
  if (std::none_of(pieces.begin(), pieces.end(), [](const parameter_piece* p) { return p->extended; }))
    return decode_text(as_written, charset);

  std::string bytes, value_charset;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view value = pieces[i]->value;
    if (!pieces[i]->extended) {
      bytes += value;
      continue;
    }
    if (i == 0 && pieces[i]->section <= 0) {
      // charset'language'text; both quotes are required, the names may be empty.
      const std::size_t quote1 = value.find('\'');
      const std::size_t quote2 = quote1 == std::string_view::npos ? quote1 : value.find('\'', quote1 + 1);
      if (quote2 == std::string_view::npos) return bytes_to_wide(as_written);
      value_charset = std::string(value.substr(0, quote1));
      value = value.substr(quote2 + 1);
    }
    bytes += percent_decode(value);
  }
  const int codepage = codepage_of(value_charset);
  try {
    std::wstring wide = replay::unicode::to_wide(bytes, codepage);
    if (codepage != -1) charset = value_charset;
    return wide;
  } catch (const std::exception&) {
    return bytes_to_wide(as_written);
  }
}

// A parameter set by the program: quoted when it is printable ASCII, otherwise percent-encoded in `charset`
// (RFC 2231 section 4), in sections of at most about 70 characters so that the header can be folded between them
// (section 4.1). Throws when the charset cannot hold a character.
std::string write_parameter(const std::string& name, const std::wstring& wide, const std::string& charset) {
  if (std::all_of(wide.begin(), wide.end(), [](wchar_t c) { return c >= 0x20 && c < 0x7f; })) {
    std::string narrow(wide.begin(), wide.end());
    return name + '=' + quote_parameter(narrow);
  }
  // An RFC 2047 charset may carry a language ("utf-8*de"); RFC 2231 writes it between the quotes.
  const std::size_t star = charset.find('*');
  const std::string initial =
      charset.substr(0, star) + "'" + (star == std::string::npos ? std::string() : charset.substr(star + 1)) + "'";
  const std::string encoded = percent_encode(replay::unicode::to_narrow(wide, codepage_of(charset), true));
  constexpr std::size_t width = 70;
  if (name.size() + 2 + initial.size() + encoded.size() <= width) return name + "*=" + initial + encoded;
  std::string out;
  std::size_t from = 0;
  for (long section = 0; from < encoded.size(); ++section) {
    std::string head = name + '*' + std::to_string(section) + "*=";
    if (section == 0) head += initial;
    std::size_t to =
        std::min(encoded.size(), from + std::max<std::size_t>(width > head.size() ? width - head.size() : 0, 3));
    // Never cut a "%XX" apart.
    if (to < encoded.size()) {
      if (encoded[to - 1] == '%') {
        to -= 1;
      } else if (to >= from + 2 && encoded[to - 2] == '%') {
        to -= 2;
      }
    }
    if (section > 0) out += "; ";
    out += head;
    out.append(encoded, from, to - from);
    from = to;
  }
  return out;
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text, std::string_view separators, bool keep_quotes,
                                  std::size_t max_tokens) {
  std::vector<std::string> tokens;
  std::string token;
  bool started = false;
  encoded_word_finder words(text);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '\\') {
      if (keep_quotes) token += c;
      if (i + 1 < n) token += text[i + 1];
      i += 2;
      started = true;
      continue;
    }
    if (c == '"') {
      if (keep_quotes) token += c;
      ++i;
      while (i < n && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < n) {
          if (keep_quotes) token += '\\';
          ++i;
        }
        token += text[i++];
      }
      if (i < n) {
        if (keep_quotes) token += '"';
        ++i;
      }
      started = true;
      continue;
    }
    if (c == '=' && i + 1 < n && text[i + 1] == '?') {
      const std::size_t end = words.end_of(i);
      if (end != std::string_view::npos) {
        token.append(text.substr(i, end - i));
        i = end;
        started = true;
        continue;
      }
    }
    if (separators.find(c) != std::string_view::npos && (max_tokens == 0 || tokens.size() + 1 < max_tokens)) {
      tokens.push_back(std::move(token));
      token.clear();
      started = false;
      ++i;
      continue;
    }
    if (c == ' ' && !started) {
      ++i;
      continue;
    }
    token += c;
    started = true;
    ++i;
  }
  if (!token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

std::wstring decode_text(std::string_view text, std::string& charset) {
  std::wstring result;
  std::size_t pending_spaces = 0;
  bool have_word = false, previous_encoded = false;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      const std::size_t end = text.find_first_not_of(' ', i);
      pending_spaces = (end == std::string_view::npos ? text.size() : end) - i;
      i += pending_spaces;
      continue;
    }
    std::size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    decoded_word word = decode_word(text.substr(i, end - i), charset);
    if (have_word && !(previous_encoded && word.encoded)) result.append(pending_spaces, L' ');
    result += word.text;
    have_word = true;
    previous_encoded = word.encoded;
    pending_spaces = 0;
    i = end;
  }
  return result;
}

std::string encode_text(const std::wstring& text, const std::string& charset) {
  if (std::all_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<std::uint32_t>(c) < 128; })) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text) out += static_cast<char>(c);
    return out;
  }
  std::vector<std::string> words;
  encode_words(text, charset, codepage_of(charset), words);
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// ---- unstructured ------------------------------------------------------------------------------------------------

std::string unstructured_value_type::write() const { return encode_text(value, charset); }

void unstructured_value_type::read(std::string_view text) { value = decode_text(text, charset); }

std::string unstructured_value_type::get(int codepage) const {
  return replay::unicode::to_narrow(value, codepage, false);
}

void unstructured_value_type::set(std::string_view narrow, int codepage) {
  value = replay::unicode::to_wide(std::string(narrow), codepage);
}

// ---- parametized -------------------------------------------------------------------------------------------------

std::string parametized_value_type::write() const {
  std::string out = encode_text(value, charset);
  // Parameters usually stay where they were read; others are looked up (an index built only when needed).
  std::optional<std::map<std::pair<std::string, std::wstring>, std::size_t>> moved;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const auto& parameter = parameters[i];
    out += "; ";
    if (i < read_parameters_.size() && read_parameters_[i] == parameter) {
      out += read_texts_[i];
      continue;
    }
    if (!moved) {
      moved.emplace();
      for (std::size_t k = 0; k < read_parameters_.size(); ++k) moved->emplace(read_parameters_[k], k);
    }
    const auto read = moved->find(parameter);
    out +=
        read != moved->end() ? read_texts_[read->second] : write_parameter(parameter.first, parameter.second, charset);
  }
  return out;
}

void parametized_value_type::read(std::string_view text) {
  value.clear();
  parameters.clear();
  read_parameters_.clear();
  read_texts_.clear();
  std::vector<std::string> tokens = tokenize(text, ";,", true);
  if (tokens.empty()) return;
  value = decode_text(tokens[0], charset);
  std::vector<parameter_piece> pieces;
  pieces.reserve(tokens.size() - 1);
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    // Only the first "=" separates name and value: unquoted values such as boundary=----=_Part_1 are common.
    std::vector<std::string> parts = tokenize(tokens[i], "=", false, 2);
    if (parts.empty()) continue;
    parameter_piece piece;
    piece.name = trim_trailing_blanks(std::move(parts[0]));
    if (piece.name.empty()) continue;
    if (parts.size() == 2) piece.value = std::move(parts[1]);
    piece.text = trim_trailing_blanks(std::move(tokens[i]));
    classify_name(piece);
    pieces.push_back(std::move(piece));
  }

  // Every piece of a name that comes in an RFC 2231 form, a plain one of the same name included, makes one
  // parameter at the place of its first piece.
  std::map<std::string, std::size_t> groups;  // lower-case name -> index into members
  for (const auto& piece : pieces)
    if (piece.rfc2231()) groups.emplace(replay::to_lower_copy(piece.name), groups.size());
  struct group_members {
    std::size_t index = 0;  // of the parameter in `parameters`
    std::vector<const parameter_piece*> pieces;
  };
  std::vector<group_members> members(groups.size());
  std::vector<bool> placed(groups.size(), false);
  for (const auto& piece : pieces) {
    const auto group = groups.empty() ? groups.end() : groups.find(replay::to_lower_copy(piece.name));
    if (group == groups.end()) {
      parameters.emplace_back(piece.name, decode_text(piece.value, charset));
      read_texts_.push_back(std::move(piece.text));
      continue;
    }
    group_members& g = members[group->second];
    if (!placed[group->second]) {
      placed[group->second] = true;
      g.index = parameters.size();
      parameters.emplace_back(piece.name, std::wstring());
      read_texts_.emplace_back();
    }
    g.pieces.push_back(&piece);
  }
  for (const auto& g : members) {
    std::vector<const parameter_piece*> sections;
    std::string text;
    for (const auto* piece : g.pieces) {
      if (piece->rfc2231()) sections.push_back(piece);
      if (!text.empty()) text += "; ";
      text += piece->text;
    }
    parameters[g.index].second = rfc2231_value(std::move(sections), charset);
    read_texts_[g.index] = std::move(text);
  }
  read_parameters_ = parameters;
}

std::optional<std::wstring> parametized_value_type::parameter(std::string_view name) const {
  for (const auto& [key, wide] : parameters)
    if (iequal(key, name)) return wide;
  return std::nullopt;
}

std::optional<std::string> parametized_value_type::parameter_utf8(std::string_view name) const {
  const auto wide = parameter(name);
  if (!wide) return std::nullopt;
  return replay::unicode::to_narrow(*wide, 65001, false);
}

void parametized_value_type::set_parameter(std::string_view name, const std::wstring& wide) {
  for (auto& [key, existing] : parameters) {
    if (iequal(key, name)) {
      existing = wide;
      return;
    }
  }
  parameters.emplace_back(std::string(name), wide);
}

void parametized_value_type::set_parameter_utf8(std::string_view name, std::string_view utf8) {
  set_parameter(name, replay::unicode::to_wide(std::string(utf8), 65001));
}

void parametized_value_type::remove_parameter(std::string_view name) {
  const auto found =
      std::find_if(parameters.begin(), parameters.end(), [&](const auto& entry) { return iequal(entry.first, name); });
  if (found != parameters.end()) parameters.erase(found);
}

}  // namespace replay::internet::message2::header_type
