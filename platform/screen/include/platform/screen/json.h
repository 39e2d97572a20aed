// The little JSON the screen speaks: the frames between programs, the screen server and the page.
//
// A value tree with objects kept in their written order (the mirror relies on attribute order), a strict
// parser with a depth limit for text that comes from outside (a page, another program), and a writer.
// Header-only so that the window system, the engine and the server share it without a library between them.
// Strings are UTF-8; \u escapes are decoded (surrogate pairs joined, lone surrogates refused). Numbers are
// finite doubles: the parser refuses one that overflows, the writer writes a non-finite value as null, so what
// it writes always parses again (fuzz/json_fuzzer.cpp checks that).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::screen::json {

// Appends s as a JSON string literal. Bytes below 0x20, the quote and the backslash are escaped; other bytes
// pass unchanged (the callers hand over UTF-8).
inline void append_quoted(std::string* out, std::string_view s) {
  out->push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out->append(buf);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

inline std::string quoted(std::string_view s) {
  std::string out;
  append_quoted(&out, s);
  return out;
}

struct value {
  enum class kind { null, boolean, number, string, array, object };
  kind k = kind::null;
  bool b = false;
  double num = 0;
  std::string str;
  std::vector<value> items;
  std::vector<std::pair<std::string, value>> members;

  // Conveniences for the readers of frames: a missing or mistyped member gives the fallback. (Defined after the
  // class: the member list's element type needs value complete.)
  const value* get(std::string_view key) const;
  std::string text(std::string_view key, std::string fallback = {}) const;
  double number(std::string_view key, double fallback = 0) const;
  std::int64_t integer(std::string_view key, std::int64_t fallback = 0) const;
  bool flag(std::string_view key, bool fallback = false) const;

  value();
  value(const value&);
  value(value&&) noexcept;
  value& operator=(const value&);
  value& operator=(value&&) noexcept;
  ~value();
};

inline value::value() = default;
inline value::value(const value&) = default;
inline value::value(value&&) noexcept = default;
inline value& value::operator=(const value&) = default;
inline value& value::operator=(value&&) noexcept = default;
inline value::~value() = default;

inline const value* value::get(std::string_view key) const {
  if (k != kind::object) return nullptr;
  for (auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}
inline std::string value::text(std::string_view key, std::string fallback) const {
  const value* v = get(key);
  return v && v->k == kind::string ? v->str : fallback;
}
inline double value::number(std::string_view key, double fallback) const {
  const value* v = get(key);
  return v && v->k == kind::number ? v->num : fallback;
}
inline std::int64_t value::integer(std::string_view key, std::int64_t fallback) const {
  const value* v = get(key);
  if (!v || v->k != kind::number || !(v->num >= -9.0e15 && v->num <= 9.0e15)) return fallback;
  return static_cast<std::int64_t>(v->num);
}
inline bool value::flag(std::string_view key, bool fallback) const {
  const value* v = get(key);
  return v && v->k == kind::boolean ? v->b : fallback;
}

namespace detail {

struct parser {
  std::string_view s;
  std::size_t i = 0;
  int depth = 0;
  int max_depth = 64;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool lit(std::string_view w) {
    if (s.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  }
  static void put_utf8(std::string* out, std::uint32_t cp) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  bool hex4(std::uint32_t* out) {
    if (i + 4 > s.size()) return false;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return false;
    }
    *out = v;
    return true;
  }
  bool string(std::string* out) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        continue;
      }
      if (i >= s.size()) return false;
      char e = s[i++];
      switch (e) {
        case '"':
          out->push_back('"');
          break;
        case '\\':
          out->push_back('\\');
          break;
        case '/':
          out->push_back('/');
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            std::uint32_t lo = 0;
            if (!lit("\\u") || !hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return false;
          }
          put_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool number(double* out) {
    std::size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return false;
    while (i < s.size() &&
           ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'e' || s[i] == 'E' || s[i] == '+' || s[i] == '-'))
      ++i;
    std::string text(s.substr(start, i - start));
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    // A number no double holds ("1e400") is no number the screen can pass on.
    return end == text.c_str() + text.size() && std::isfinite(*out);
  }
  bool parse(value* v) {
    ws();
    if (i >= s.size()) return false;
    char c = s[i];
    if (c == '{' || c == '[') {
      if (++depth > max_depth) return false;
      ++i;
      bool obj = c == '{';
      v->k = obj ? value::kind::object : value::kind::array;
      ws();
      if (i < s.size() && s[i] == (obj ? '}' : ']')) {
        ++i;
        --depth;
        return true;
      }
      for (;;) {
        if (obj) {
          ws();
          std::string key;
          if (!string(&key)) return false;
          ws();
          if (i >= s.size() || s[i++] != ':') return false;
          v->members.emplace_back(std::move(key), value{});
          if (!parse(&v->members.back().second)) return false;
        } else {
          v->items.emplace_back();
          if (!parse(&v->items.back())) return false;
        }
        ws();
        if (i >= s.size()) return false;
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i] == (obj ? '}' : ']')) {
          ++i;
          --depth;
          return true;
        }
        return false;
      }
    }
    if (c == '"') {
      v->k = value::kind::string;
      return string(&v->str);
    }
    if (lit("true")) {
      v->k = value::kind::boolean;
      v->b = true;
      return true;
    }
    if (lit("false")) {
      v->k = value::kind::boolean;
      return true;
    }
    if (lit("null")) return true;
    v->k = value::kind::number;
    return number(&v->num);
  }
};

}  // namespace detail

// nullopt for anything but exactly one well-formed value (surrounding white space allowed).
inline std::optional<value> parse(std::string_view text, int max_depth = 64) {
  detail::parser p{text};
  p.max_depth = max_depth;
  value v;
  if (!p.parse(&v)) return std::nullopt;
  p.ws();
  if (p.i != text.size()) return std::nullopt;
  return v;
}

inline void write(std::string* out, const value& v) {
  switch (v.k) {
    case value::kind::null:
      out->append("null");
      break;
    case value::kind::boolean:
      out->append(v.b ? "true" : "false");
      break;
    case value::kind::number: {
      // JSON has no infinity and no NaN: such a value (made by a caller, never parsed) is written as null.
      if (!std::isfinite(v.num)) {
        out->append("null");
        break;
      }
      char buf[32];
      // The range first: converting a double outside long long's range is undefined.
      if (v.num > -9.0e15 && v.num < 9.0e15 && v.num == std::trunc(v.num))
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.num));
      else
        std::snprintf(buf, sizeof buf, "%.17g", v.num);
      out->append(buf);
      break;
    }
    case value::kind::string:
      append_quoted(out, v.str);
      break;
    case value::kind::array:
      out->push_back('[');
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (k) out->push_back(',');
        write(out, v.items[k]);
      }
      out->push_back(']');
      break;
    case value::kind::object:
      out->push_back('{');
      for (std::size_t k = 0; k < v.members.size(); ++k) {
        if (k) out->push_back(',');
        append_quoted(out, v.members[k].first);
        out->push_back(':');
        write(out, v.members[k].second);
      }
      out->push_back('}');
      break;
  }
}

inline std::string write(const value& v) {
  std::string out;
  write(&out, v);
  return out;
}

}  // namespace platform::screen::json
