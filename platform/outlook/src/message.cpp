// The client's splice-preserving MIME handling (platform/outlook_message.h).
#include <iconv.h>
#include <platform/outlook_message.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <cwchar>
#include <stdexcept>

#include "utf8_text.h"

namespace platform::outlook {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The end of the line starting at pos (the position of its line break, or the text's end) and the start of
// the next line.
std::size_t line_end(const std::string& s, std::size_t pos, std::size_t limit, std::size_t& next) {
  const std::size_t lf = s.find('\n', pos);
  if (lf == std::string::npos || lf >= limit) {
    next = limit;
    return limit;
  }
  next = lf + 1;
  return lf > pos && s[lf - 1] == '\r' ? lf - 1 : lf;
}

struct header_line {
  std::size_t begin, end;  // the whole (folded) header including its final line break
  std::string name;        // lower case
  std::string value;       // unfolded
};

// The header block starting at begin: its headers and the start of the body.
std::vector<header_line> read_headers(const std::string& s, std::size_t begin, std::size_t limit,
                                      std::size_t& body_begin) {
  std::vector<header_line> out;
  std::size_t pos = begin;
  body_begin = limit;
  while (pos < limit) {
    std::size_t next = 0;
    const std::size_t e = line_end(s, pos, limit, next);
    if (e == pos) {  // the empty line
      body_begin = next;
      return out;
    }
    if ((s[pos] == ' ' || s[pos] == '\t') && !out.empty()) {
      out.back().value += " " + trim(s.substr(pos, e - pos));
      out.back().end = next;
    } else {
      const auto colon = s.find(':', pos);
      header_line h{pos, next, "", ""};
      if (colon != std::string::npos && colon < e) {
        h.name = lower(trim(s.substr(pos, colon - pos)));
        h.value = trim(s.substr(colon + 1, e - colon - 1));
      }
      out.push_back(h);
    }
    pos = next;
  }
  return out;
}

// "type/sub; a=b; c=\"d\"": the value's first token and its parameters (names lower case, RFC 2231 joined).
struct parameters {
  std::string value;
  std::vector<std::pair<std::string, std::string>> items;
  std::string get(const std::string& name) const {
    for (const auto& [n, v] : items)
      if (n == name) return v;
    return {};
  }
};

parameters parse_parameters(const std::string& text) {
  parameters p;
  std::size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  const auto semi = text.find(';');
  p.value = lower(trim(text.substr(0, semi)));
  if (semi == std::string::npos) return p;
  i = semi + 1;
  while (i < text.size()) {
    skip();
    const auto eq = text.find('=', i);
    if (eq == std::string::npos) break;
    std::string name = lower(trim(text.substr(i, eq - i)));
    i = eq + 1;
    skip();
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i++];
      }
      ++i;
    } else {
      while (i < text.size() && text[i] != ';') value += text[i++];
      value = trim(value);
    }
    while (i < text.size() && text[i] != ';') ++i;
    ++i;
    p.items.emplace_back(name, value);
  }
  return p;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An RFC 2231 parameter (name*, name*0*, name*1, ...) decoded, or empty when the message has none.
std::wstring rfc2231(const parameters& p, const std::string& name) {
  std::string charset;
  std::string bytes;
  bool found = false;
  if (auto v = p.get(name + "*"); !v.empty()) {
    found = true;
    const auto q1 = v.find('\''), q2 = q1 == std::string::npos ? q1 : v.find('\'', q1 + 1);
    if (q2 != std::string::npos) {
      charset = v.substr(0, q1);
      v = v.substr(q2 + 1);
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '%' && i + 2 < v.size() + 0 && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
        bytes += static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2]));
        i += 2;
      } else {
        bytes += v[i];
      }
    }
  } else {
    for (int n = 0;; ++n) {
      const std::string plain = p.get(name + "*" + std::to_string(n));
      std::string encoded = p.get(name + "*" + std::to_string(n) + "*");
      if (plain.empty() && encoded.empty()) break;
      found = true;
      if (!encoded.empty()) {
        if (n == 0) {
          const auto q1 = encoded.find('\''), q2 = q1 == std::string::npos ? q1 : encoded.find('\'', q1 + 1);
          if (q2 != std::string::npos) {
            charset = encoded.substr(0, q1);
            encoded = encoded.substr(q2 + 1);
          }
        }
        for (std::size_t i = 0; i < encoded.size(); ++i) {
          if (encoded[i] == '%' && i + 2 < encoded.size() && hex(encoded[i + 1]) >= 0 && hex(encoded[i + 2]) >= 0) {
            bytes += static_cast<char>(hex(encoded[i + 1]) * 16 + hex(encoded[i + 2]));
            i += 2;
          } else {
            bytes += encoded[i];
          }
        }
      } else {
        bytes += plain;
      }
    }
  }
  if (!found) return {};
  return from_charset(bytes, charset.empty() ? "us-ascii" : charset);
}

std::string line_break_of(const std::string& raw) {
  const auto lf = raw.find('\n');
  return lf != std::string::npos && lf > 0 && raw[lf - 1] == '\r' ? "\r\n" : "\n";
}

std::string encode_base64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A header value as it is written: ASCII text as it is, other text as UTF-8 encoded words.
std::string encode_value(const std::wstring& value) {
  const bool ascii = std::all_of(value.begin(), value.end(), [](wchar_t c) { return c >= 0x20 && c < 0x7F; });
  if (ascii) return platform::win32::to_utf8(value);
  return "=?UTF-8?B?" + encode_base64(platform::win32::to_utf8(value)) + "?=";
}

std::vector<std::string> split_addresses(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  int angle = 0;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') ++angle;
    if (!quoted && c == '>') angle = std::max(0, angle - 1);
    if (c == ',' && !quoted && angle == 0) {
      if (!trim(current).empty()) out.push_back(trim(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!trim(current).empty()) out.push_back(trim(current));
  return out;
}

}  // namespace

namespace {

// Decodes base64 text; characters outside the alphabet (line breaks) are skipped, "=" ends the data.
std::string decode_base64_range(const char* text, std::size_t size) {
  static const auto table = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    t[static_cast<unsigned char>('=')] = -2;
    return t;
  }();
  std::string out(size / 4 * 3 + 3, '\0');
  std::size_t n = 0;
  unsigned buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const int v = table[static_cast<unsigned char>(text[i])];
    if (v == -2) break;
    if (v < 0) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  out.resize(n);
  return out;
}

}  // namespace

std::string decode_base64(const std::string& text) { return decode_base64_range(text.data(), text.size()); }

std::string decode_quoted_printable(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {  // soft line break
      ++i;
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += '=';
    }
  }
  return out;
}

std::wstring from_charset(const std::string& bytes, const std::string& charset_name) {
  std::string charset = lower(charset_name);
  if (charset.empty() || charset == "us-ascii") charset = "utf-8";  // lenient: 8-bit bytes in "ASCII" are UTF-8
  iconv_t cd = iconv_open("WCHAR_T", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("WCHAR_T", "ISO-8859-1");
  std::wstring out;
  std::vector<char> in(bytes.begin(), bytes.end());
  char* inp = in.data();
  std::size_t inleft = in.size();
  while (inleft > 0) {
    wchar_t buffer[256];
    char* outp = reinterpret_cast<char*>(buffer);
    std::size_t outleft = sizeof(buffer);
    const std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    out.append(buffer, (sizeof(buffer) - outleft) / sizeof(wchar_t));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out += L'\xFFFD';  // an invalid byte: replaced, and the rest goes on
      ++inp;
      --inleft;
    }
  }
  iconv_close(cd);
  return out;
}

std::wstring decode_words(const std::string& value) {
  std::wstring out;
  std::size_t i = 0;
  bool last_was_word = false;
  while (i < value.size()) {
    const auto start = value.find("=?", i);
    if (start == std::string::npos) {
      out += from_charset(value.substr(i), "utf-8");
      break;
    }
    const auto q1 = value.find('?', start + 2);
    const auto q2 = q1 == std::string::npos ? q1 : value.find('?', q1 + 1);
    const auto end = q2 == std::string::npos ? q2 : value.find("?=", q2 + 1);
    if (end == std::string::npos || q2 != q1 + 2) {
      out += from_charset(value.substr(i, start + 2 - i), "utf-8");
      i = start + 2;
      last_was_word = false;
      continue;
    }
    const std::string between = value.substr(i, start - i);
    if (!(last_was_word && trim(between).empty())) out += from_charset(between, "utf-8");
    std::string charset = value.substr(start + 2, q1 - start - 2);
    if (const auto star = charset.find('*'); star != std::string::npos) charset.erase(star);  // RFC 2231 language
    const char coding = static_cast<char>(std::toupper(static_cast<unsigned char>(value[q1 + 1])));
    std::string text = value.substr(q2 + 1, end - q2 - 1);
    std::string bytes;
    if (coding == 'B') {
      bytes = decode_base64(text);
    } else {
      std::replace(text.begin(), text.end(), '_', ' ');
      bytes = decode_quoted_printable(text);
    }
    out += from_charset(bytes, charset);
    i = end + 2;
    last_was_word = true;
  }
  return out;
}

message::message(std::string raw) : raw_(std::move(raw)) { parse(); }

// The list points into the tree: a copy lists its own.
message::message(const message& other) : raw_(other.raw_), root_(other.root_), parts_read_(other.parts_read_) {
  list();
}

message::message(message&& other)
    : raw_(std::move(other.raw_)), root_(std::move(other.root_)), parts_read_(other.parts_read_) {
  list();
  other.listed_.clear();
  other.attachments_.clear();
}

message& message::operator=(const message& other) {
  if (this != &other) *this = message(other);
  return *this;
}

message& message::operator=(message&& other) {
  if (this != &other) {
    raw_ = std::move(other.raw_);
    root_ = std::move(other.root_);
    parts_read_ = other.parts_read_;
    list();
    other.listed_.clear();
    other.attachments_.clear();
  }
  return *this;
}

void message::replace(std::string raw) {
  raw_ = std::move(raw);
  parse();
}

namespace {

bool is_uuencoding(const std::string& encoding) {
  return encoding == "x-uuencode" || encoding == "uuencode" || encoding == "x-uue";
}

// An encoding that leaves the text as it is written (its lines can be cut in place).
bool is_identity(const std::string& encoding) {
  return encoding.empty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary";
}

bool blank(const std::string& s, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i)
    if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') return false;
  return true;
}

// "begin <mode> <name>", the mode three or four octal digits: the name, or empty when the line is no block start.
bool block_start(const std::string& line, std::string& name) {
  if (line.compare(0, 6, "begin ") != 0) return false;
  std::size_t i = 6;
  const std::size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '7') ++i;
  if (i - digits < 3 || i - digits > 4 || i >= line.size() || line[i] != ' ') return false;
  name = trim(line.substr(i + 1));
  return !name.empty();
}

bool block_end(const std::string& line) { return trim(line) == "end"; }

// What one parse may still read: the parts left of the message's bound, and the count of every part read.
struct reading {
  std::size_t budget;
  std::size_t& parts_read;
  bool take() {
    if (budget == 0) return false;
    --budget;
    ++parts_read;
    return true;
  }
};

// The part standing for what is left unread once the parts of the message's bound are read: an attachment
// nobody can read, cut (if anyone cuts it) with everything it stands for.
message::part rest_unread(std::size_t begin, std::size_t end) {
  message::part rest;
  rest.begin = rest.body_begin = rest.cut_begin = rest.delimiter = begin;
  rest.end = rest.cut_end = end;
  rest.type = "application/octet-stream";
  rest.child_of_multipart = true;
  rest.unreadable = true;
  return rest;
}

// The uuencoded blocks of a text body in [begin, end).
void find_blocks(const std::string& s, message::part& p, std::size_t begin, std::size_t end, reading& r) {
  std::size_t pos = begin;
  while (pos < end) {
    std::size_t next = 0;
    const std::size_t e = line_end(s, pos, end, next);
    std::string name;
    if (!block_start(s.substr(pos, e - pos), name)) {
      pos = next;
      continue;
    }
    if (!r.take()) {
      p.blocks.push_back(rest_unread(pos, end));
      return;
    }
    message::part block;
    block.begin = block.body_begin = block.cut_begin = pos;
    block.type = "application/octet-stream";
    block.encoding = "x-uuencode";
    block.disposition = "attachment";
    block.file_name = from_charset(name, "utf-8");
    block.child_of_multipart = true;
    // The block runs to its "end" line, or to the end of the text when it has none.
    block.end = block.cut_end = end;
    for (pos = next; pos < end; pos = next) {
      const std::size_t le = line_end(s, pos, end, next);
      if (block_end(s.substr(pos, le - pos))) {
        block.end = le;
        block.cut_end = next;
        break;
      }
    }
    pos = block.cut_end;
    p.blocks.push_back(std::move(block));
  }
}

// The cut of the last part of a multipart without its closing delimiter: from the line break before its
// delimiter line (which goes with it, as the line break before the next delimiter goes with every other part).
std::size_t open_last_cut(const std::string& s, const message::part& multipart, std::size_t delimiter) {
  std::size_t cut = delimiter;
  if (cut > multipart.body_begin && s[cut - 1] == '\n') --cut;
  if (cut > multipart.body_begin && s[cut - 1] == '\r') --cut;
  return cut;
}

// Reads the part in [begin, end) into p, which has taken its part of the reading's bound.
void parse_part(const std::string& s, message::part& p, std::size_t begin, std::size_t end, int depth, reading& r) {
  p.begin = begin;
  p.end = end;
  const auto headers = read_headers(s, begin, end, p.body_begin);
  std::string content_type, disposition;
  bool has_subject = false;
  for (const auto& h : headers) {
    if (h.name == "content-type" && content_type.empty()) content_type = h.value;
    if (h.name == "content-disposition" && disposition.empty()) disposition = h.value;
    if (h.name == "content-transfer-encoding" && p.encoding.empty()) p.encoding = lower(trim(h.value));
    if (h.name == "subject" && !has_subject) {
      p.subject = decode_words(h.value);
      has_subject = true;
    }
  }
  const parameters type = parse_parameters(content_type);
  const parameters disp = parse_parameters(disposition);
  p.type = type.value.empty() ? "text/plain" : type.value;
  p.disposition = disp.value;
  p.file_name = rfc2231(disp, "filename");
  if (p.file_name.empty() && !disp.get("filename").empty()) p.file_name = decode_words(disp.get("filename"));
  if (p.file_name.empty()) p.file_name = rfc2231(type, "name");
  if (p.file_name.empty() && !type.get("name").empty()) p.file_name = decode_words(type.get("name"));
  const bool has_body = p.body_begin < end && !blank(s, p.body_begin, end);

  if (p.type == "message/rfc822") {
    // The message inside is read where it stands; in a transfer encoding (which RFC 2046 does not allow for it),
    // too deep or beyond the message's bound of parts it cannot be, and what it holds is unknown.
    if (!is_identity(p.encoding) || depth >= max_depth || !r.take()) {
      p.unreadable = has_body;
      return;
    }
    message::part inner;
    parse_part(s, inner, p.body_begin, end, depth + 1, r);
    p.children.push_back(std::move(inner));
    return;
  }
  if (p.type.rfind("multipart/", 0) != 0) {
    if (p.type == "text/plain" && is_identity(p.encoding) && p.disposition != "attachment" && p.file_name.empty())
      find_blocks(s, p, p.body_begin, end, r);
    return;
  }

  const std::string boundary = type.get("boundary");
  if (boundary.empty() || depth >= max_depth) {
    p.unreadable = has_body;
    return;
  }
  const std::string delimiter = "--" + boundary;
  // Delimiter lines: their start and the start of the line after them. No more are looked for than the parts
  // left to read need (one more to end the last of them, and one to know that there is more).
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  bool closed = false;
  std::size_t pos = p.body_begin;
  while (pos < end && !closed && lines.size() < r.budget + 2) {
    std::size_t next = 0;
    const std::size_t e = line_end(s, pos, end, next);
    if (e - pos >= delimiter.size() && s.compare(pos, delimiter.size(), delimiter) == 0) {
      const std::string rest = trim(s.substr(pos + delimiter.size(), e - pos - delimiter.size()));
      if (rest.empty() || rest == "--") {
        lines.emplace_back(pos, next);
        closed = rest == "--";
      }
    }
    pos = next;
  }
  if (lines.empty()) return;  // no part at all: its body is all preamble, which nobody opens
  const bool all_seen = closed || pos >= end;
  if (!closed && all_seen) {
    // No closing delimiter: the last part ends where the multipart ends.
    p.unclosed = true;
    lines.emplace_back(open_last_cut(s, p, lines.back().first), end);
  }
  std::size_t i = 0;
  for (; i + 1 < lines.size() && r.take(); ++i) {
    message::part child;
    const bool open_last = p.unclosed && i + 2 == lines.size();
    // The line break before the next delimiter belongs to the delimiter.
    std::size_t child_end = lines[i + 1].first;
    if (child_end > lines[i].second && s[child_end - 1] == '\n') --child_end;
    if (child_end > lines[i].second && s[child_end - 1] == '\r') --child_end;
    if (open_last) child_end = end;
    parse_part(s, child, lines[i].second, child_end, depth + 1, r);
    child.child_of_multipart = true;
    child.delimiter = lines[i].first;
    child.cut_begin = open_last ? lines[i + 1].first : lines[i].first;
    child.cut_end = open_last ? end : lines[i + 1].first;
    p.children.push_back(std::move(child));
  }
  if (i + 1 < lines.size() || !all_seen) {
    message::part rest = rest_unread(lines[i].second, end);
    rest.delimiter = lines[i].first;
    rest.cut_begin = p.unclosed && i + 2 == lines.size() ? lines[i + 1].first : lines[i].first;
    p.children.push_back(std::move(rest));
  }
}

// A leaf a person opens as a file, rather than reads as the text of the message.
bool is_file(const message::part& p) {
  if (p.unreadable) return true;
  if (p.type.rfind("multipart/", 0) == 0) return false;  // read: its parts are listed; empty: nothing to open
  if (is_uuencoding(p.encoding) || p.disposition == "attachment" || !p.file_name.empty()) return true;
  return p.type != "text/plain" && p.type != "text/html";
}

void collect_attachments(const message::part& p, std::vector<const message::part*>& out) {
  if (p.type == "message/rfc822" && !p.children.empty()) {
    out.push_back(&p);  // the embedded message, then what it holds
    collect_attachments(p.children.front(), out);
    return;
  }
  if (!p.children.empty()) {
    for (const auto& c : p.children) collect_attachments(c, out);
    return;
  }
  if (is_file(p)) out.push_back(&p);
  for (const auto& b : p.blocks) out.push_back(&b);
}

// uudecode of the lines of [begin, end): each line's first character gives its byte count.
std::string uudecode_lines(const std::string& s, std::size_t begin, std::size_t end) {
  std::string out;
  // The data begins after the "begin" line; without one every line is data.
  std::size_t pos = begin;
  for (std::size_t at = begin, next = 0; at < end; at = next) {
    std::string name;
    if (block_start(s.substr(at, line_end(s, at, end, next) - at), name)) {
      pos = next;
      break;
    }
  }
  for (std::size_t next = 0; pos < end; pos = next) {
    const std::size_t e = line_end(s, pos, end, next);
    const std::string line = s.substr(pos, e - pos);
    if (block_end(line)) break;
    if (line.empty()) continue;
    std::size_t count = static_cast<std::size_t>((line[0] - ' ') & 0x3F);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 1; i < line.size() && count > 0; ++i) {
      buffer = (buffer << 6) | static_cast<unsigned>((line[i] - ' ') & 0x3F);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((buffer >> bits) & 0xFF);
        --count;
      }
    }
  }
  return out;
}

}  // namespace

std::string decode_uuencoded(const std::string& text) { return uudecode_lines(text, 0, text.size()); }

void message::parse() {
  root_ = part();
  reading r{max_parts, parts_read_};
  r.take();
  parse_part(raw_, root_, 0, raw_.size(), 0, r);
  list();
}

void message::list() {
  listed_.clear();
  collect_attachments(root_, listed_);
  attachments_.clear();
  attachments_.reserve(listed_.size());
  for (std::size_t i = 0; i < listed_.size(); ++i) {
    const part& p = *listed_[i];
    attachment a{p.file_name, p.type == "message/rfc822" ? 5L : 1L, i, p.unreadable};
    // An embedded message without a name of its own goes by its subject.
    if (a.file_name.empty() && a.type == 5 && !p.children.empty()) a.file_name = p.children.front().subject;
    attachments_.push_back(std::move(a));
  }
}

bool message::has_header(const std::string& name) const {
  std::size_t body = 0;
  for (const auto& h : read_headers(raw_, 0, raw_.size(), body))
    if (h.name == lower(name)) return true;
  return false;
}

std::wstring message::header(const std::string& name) const {
  std::size_t body = 0;
  for (const auto& h : read_headers(raw_, 0, raw_.size(), body))
    if (h.name == lower(name)) return decode_words(h.value);
  return {};
}

void message::remove_header(const std::string& name) {
  std::size_t body = 0;
  auto headers = read_headers(raw_, 0, raw_.size(), body);
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (it->name == lower(name)) raw_.erase(it->begin, it->end - it->begin);
  parse();
}

void message::set_header(const std::string& name, const std::wstring& value) {
  const std::string line = name + ": " + encode_value(value) + line_break_of(raw_);
  std::size_t body = 0;
  auto headers = read_headers(raw_, 0, raw_.size(), body);
  std::size_t at = std::string::npos;
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (it->name != lower(name)) continue;
    raw_.erase(it->begin, it->end - it->begin);
    at = it->begin;
  }
  if (at == std::string::npos) at = headers.empty() ? 0 : headers.back().end;
  raw_.insert(at, line);
  parse();
}

std::string message::attachment_bytes(std::size_t index) const {
  if (index >= listed_.size()) throw std::out_of_range("no such attachment");
  const part& p = *listed_[index];
  if (p.unreadable) throw unreadable_part("the attachment cannot be read");
  const std::size_t length = p.end > p.body_begin ? p.end - p.body_begin : 0;
  if (p.encoding == "base64") return decode_base64_range(raw_.data() + p.body_begin, length);
  if (is_uuencoding(p.encoding)) return uudecode_lines(raw_, p.body_begin, p.end);
  const std::string body = raw_.substr(p.body_begin, length);
  if (p.encoding == "quoted-printable") return decode_quoted_printable(body);
  return body;
}

namespace {

// Where a part stands in the tree: its parent (none for the root), its place among the parent's parts or blocks,
// and its depth.
struct place {
  message::part* part = nullptr;
  message::part* parent = nullptr;
  std::size_t index = 0;
  bool block = false;
  int depth = 0;
};

bool find(message::part& node, const message::part* target, int depth, place& out) {
  for (auto* parts : {&node.children, &node.blocks}) {
    for (std::size_t i = 0; i < parts->size(); ++i) {
      message::part& p = (*parts)[i];
      if (&p == target) {
        out = {&p, &node, i, parts == &node.blocks, depth + 1};
        return true;
      }
      if (find(p, target, depth + 1, out)) return true;
    }
  }
  return false;
}

// The positions of the tree after [a, b) was cut from the text: those behind the cut move back, those inside it
// go to its start. A part that ends before the cut holds nothing that moves.
void shift(message::part& p, std::size_t a, std::size_t b) {
  if (std::max(p.end, p.cut_end) <= a) return;
  for (std::size_t* at : {&p.begin, &p.body_begin, &p.end, &p.cut_begin, &p.cut_end, &p.delimiter})
    *at = *at >= b ? *at - (b - a) : std::min(*at, a);
  for (auto& c : p.children) shift(c, a, b);
  for (auto& c : p.blocks) shift(c, a, b);
}

std::size_t count(const message::part& p) {
  std::size_t n = 1;
  for (const auto& c : p.children) n += count(c);
  for (const auto& c : p.blocks) n += count(c);
  return n;
}

}  // namespace

void message::cut(std::size_t begin, std::size_t end) {
  raw_.erase(begin, end - begin);
  shift(root_, begin, end);
}

void message::reread(part& p, int depth) {
  // Within what is left of the message's bound once the rest of the tree is counted.
  const std::size_t others = count(root_) - count(p);
  reading r{others < max_parts ? max_parts - others : 1, parts_read_};
  part fresh;
  r.take();
  parse_part(raw_, fresh, p.begin, p.end, depth, r);
  p = std::move(fresh);
}

void message::delete_attachment(std::size_t index) {
  if (index >= listed_.size()) throw std::out_of_range("no such attachment");
  // The tree is kept: the cut moves the positions behind it, and only the parts next to it can change.
  place at{&root_};
  if (listed_[index] != &root_) find(root_, listed_[index], 0, at);
  part& p = *at.part;
  if (p.child_of_multipart) {
    const std::size_t begin = p.cut_begin, end = p.cut_end;
    auto& siblings = at.block ? at.parent->blocks : at.parent->children;
    siblings.erase(siblings.begin() + static_cast<std::ptrdiff_t>(at.index));
    cut(begin, end);
    // In a multipart without its closing delimiter the last part's cut runs to the end and takes the line break
    // before its delimiter line: the part that becomes last, or whose delimiter moved, gets that cut. Its text
    // stays: it ended at that line break before (or, empty, at the cut's start, where the shift put it).
    part& parent = *at.parent;
    if (!at.block && parent.unclosed && !siblings.empty() && at.index + 1 >= siblings.size()) {
      part& last = siblings.back();
      last.cut_begin = open_last_cut(raw_, parent, last.delimiter);
      last.cut_end = parent.end;
    }
    // What the part held leaves the list with it (an embedded message's attachments follow it); the others keep
    // their names and move up.
    const std::size_t listed = listed_.size();
    listed_.clear();
    collect_attachments(root_, listed_);
    const auto first = attachments_.begin() + static_cast<std::ptrdiff_t>(index);
    attachments_.erase(first, first + static_cast<std::ptrdiff_t>(listed - listed_.size()));
    for (std::size_t i = index; i < attachments_.size(); ++i) attachments_[i].part_index = i;
  } else {
    // The body of a message: the body goes, and with it the headers that described it, so that what is left is
    // a message with an empty text.
    std::size_t body = 0;
    const auto headers = read_headers(raw_, p.begin, p.end, body);
    cut(p.body_begin, p.end);
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
      if (it->name == "content-type" || it->name == "content-disposition" ||
          it->name == "content-transfer-encoding")
        cut(it->begin, it->end);
    reread(p, at.depth);
    list();
  }
}

std::vector<recipient> message::recipients() const {
  std::vector<recipient> out;
  std::size_t body = 0;
  const auto headers = read_headers(raw_, 0, raw_.size(), body);
  const std::pair<const char*, long> kinds[] = {{"to", 1}, {"cc", 2}, {"bcc", 3}};
  for (const auto& [name, type] : kinds) {
    for (const auto& h : headers) {
      if (h.name != name) continue;
      for (const std::string& one : split_addresses(h.value)) {
        recipient r;
        r.type = type;
        const auto lt = one.rfind('<');
        const auto gt = one.rfind('>');
        if (lt != std::string::npos && gt != std::string::npos && gt > lt) {
          r.address = decode_words(trim(one.substr(lt + 1, gt - lt - 1)));
          std::string display = trim(one.substr(0, lt));
          if (display.size() >= 2 && display.front() == '"' && display.back() == '"')
            display = display.substr(1, display.size() - 2);
          r.name = decode_words(display);
        } else {
          r.address = decode_words(one);
        }
        if (r.name.empty()) r.name = r.address;
        out.push_back(r);
      }
    }
  }
  return out;
}

void message::set_recipients(const std::vector<recipient>& list) {
  const std::pair<const char*, long> kinds[] = {{"To", 1}, {"Cc", 2}, {"Bcc", 3}};
  for (const auto& [name, type] : kinds) {
    std::wstring value;
    for (const auto& r : list) {
      if (r.type != type) continue;
      if (!value.empty()) value += L", ";
      const std::string display = encode_value(r.name);
      const bool plain = r.name.empty() || r.name == r.address;
      std::wstring one;
      if (plain) {
        one = r.address;
      } else {
        one.assign(display.begin(), display.end());
        if (display.find_first_of(",;:<>@\"") != std::string::npos && display.rfind("=?", 0) != 0)
          one = L"\"" + one + L"\"";
        one += L" <" + r.address + L">";
      }
      value += one;
    }
    if (value.empty())
      remove_header(name);
    else
      set_header(name, value);
  }
}

}  // namespace platform::outlook
