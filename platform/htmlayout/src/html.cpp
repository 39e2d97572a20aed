// A tolerant HTML parser: the tree is built as the markup is written (no implied elements), with entities,
// comments, void elements, raw-text elements and the style attribute; and the serializer of inner/outer HTML.
#include <cwctype>

#include "engine.h"

namespace platform::htmlayout::engine {

namespace {

bool is_void(const std::string& t) {
  static const char* const v[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                  "input", "link", "meta", "param", "source", "track", "wbr"};
  for (const char* x : v)
    if (t == x) return true;
  return false;
}

bool is_raw(const std::string& t) { return t == "script" || t == "style" || t == "textarea" || t == "title"; }

bool name_char(wchar_t c) {
  return !std::iswspace(c) && c != L'/' && c != L'>' && c != L'=' && c != L'<' && c != L'"' && c != L'\'';
}

const std::pair<const wchar_t*, wchar_t> kEntities[] = {
    {L"amp", L'&'},     {L"lt", L'<'},      {L"gt", L'>'},      {L"quot", L'"'},    {L"apos", L'\''},
    {L"nbsp", 0xA0},    {L"copy", 0xA9},    {L"reg", 0xAE},     {L"trade", 0x2122}, {L"hellip", 0x2026},
    {L"mdash", 0x2014}, {L"ndash", 0x2013}, {L"laquo", 0xAB},   {L"raquo", 0xBB},   {L"middot", 0xB7},
    {L"bull", 0x2022},  {L"deg", 0xB0},     {L"times", 0xD7},   {L"euro", 0x20AC},  {L"lsquo", 0x2018},
    {L"rsquo", 0x2019}, {L"ldquo", 0x201C}, {L"rdquo", 0x201D}, {L"shy", 0xAD},
};

std::wstring decode_entities(std::wstring_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != L'&') {
      out.push_back(s[i]);
      continue;
    }
    std::size_t semi = s.find(L';', i);
    if (semi == std::wstring_view::npos || semi - i > 10) {
      out.push_back(L'&');
      continue;
    }
    std::wstring_view name = s.substr(i + 1, semi - i - 1);
    bool done = false;
    if (!name.empty() && name[0] == L'#') {
      unsigned long cp = 0;
      bool hex = name.size() > 1 && (name[1] == L'x' || name[1] == L'X');
      std::size_t k = hex ? 2 : 1;
      bool digits = k < name.size();
      for (; k < name.size(); ++k) {
        wchar_t c = name[k];
        int d = (c >= L'0' && c <= L'9')        ? c - L'0'
                : hex && c >= L'a' && c <= L'f' ? c - L'a' + 10
                : hex && c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                : -1;
        if (d < 0) {
          digits = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF) cp = 0xFFFD;
      }
      if (digits) {
        out.push_back(cp == 0 ? 0xFFFD : static_cast<wchar_t>(cp));
        done = true;
      }
    } else {
      for (auto& e : kEntities)
        if (name == e.first) {
          out.push_back(e.second);
          done = true;
          break;
        }
    }
    if (done)
      i = semi;
    else
      out.push_back(L'&');
  }
  return out;
}

// Runs of blanks become one space.
std::wstring collapse(std::wstring_view s) {
  std::wstring out;
  out.reserve(s.size());
  bool space = false;
  for (wchar_t c : s) {
    if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f') {
      space = true;
      continue;
    }
    if (space && !out.empty())
      out.push_back(L' ');
    else if (space && out.empty())
      out.push_back(L' ');
    space = false;
    out.push_back(c);
  }
  if (space) out.push_back(L' ');
  return out;
}

bool all_space(std::wstring_view s) {
  for (wchar_t c : s)
    if (!(c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f')) return false;
  return true;
}

struct html_parser {
  std::wstring_view s;
  std::size_t i = 0;
  std::vector<node*> stack;
  parse_result* out;
  bool pre = false;

  node* top() { return stack.back(); }

  void add_text(std::wstring_view raw, bool raw_text) {
    if (raw.empty()) return;
    std::wstring t = raw_text ? std::wstring(raw) : decode_entities(raw);
    if (!raw_text && !pre) {
      if (all_space(raw)) return;
      t = collapse(t);
    }
    node* p = top();
    if (!p->kids.empty() && p->kids.back()->is_text) {
      p->kids.back()->text += t;
      return;
    }
    append_raw(p, new_text(std::move(t)));
  }

  void parse_attrs(node* n, bool* self_closing) {
    for (;;) {
      while (i < s.size() && std::iswspace(s[i])) ++i;
      if (i >= s.size()) return;
      if (s[i] == L'>') {
        ++i;
        return;
      }
      if (s[i] == L'/' && i + 1 < s.size() && s[i + 1] == L'>') {
        *self_closing = true;
        i += 2;
        return;
      }
      std::size_t b = i;
      while (i < s.size() && name_char(s[i])) ++i;
      if (i == b) {
        ++i;  // stray character
        continue;
      }
      std::string name = lower(narrow(s.substr(b, i - b)));
      while (i < s.size() && std::iswspace(s[i])) ++i;
      std::wstring value;
      if (i < s.size() && s[i] == L'=') {
        ++i;
        while (i < s.size() && std::iswspace(s[i])) ++i;
        if (i < s.size() && (s[i] == L'"' || s[i] == L'\'')) {
          wchar_t q = s[i++];
          std::size_t e = s.find(q, i);
          if (e == std::wstring_view::npos) e = s.size();
          value = decode_entities(s.substr(i, e - i));
          i = e < s.size() ? e + 1 : e;
        } else {
          std::size_t vb = i;
          while (i < s.size() && !std::iswspace(s[i]) && s[i] != L'>') ++i;
          value = decode_entities(s.substr(vb, i - vb));
        }
      }
      if (!get_attr(n, name)) {
        if (name == "style") parse_declarations(value, &n->own_style);
        n->attrs.emplace_back(std::move(name), std::move(value));
      }
    }
  }

  void open_tag() {
    std::size_t b = ++i;
    while (i < s.size() && name_char(s[i])) ++i;
    std::string tag = lower(narrow(s.substr(b, i - b)));
    node* n = new_element(tag);
    bool self_closing = false;
    parse_attrs(n, &self_closing);
    append_raw(top(), n);
    if (tag == "link") {
      const std::wstring* rel = get_attr(n, "rel");
      const std::wstring* href = get_attr(n, "href");
      if (rel && href && lower(narrow(*rel)) == "stylesheet")
        out->items.push_back({resource_ref::stylesheet_link, n, *href});
    } else if (tag == "img") {
      if (const std::wstring* src = get_attr(n, "src")) out->items.push_back({resource_ref::image, n, *src});
    }
    if (self_closing || is_void(tag)) return;
    if (is_raw(tag)) {
      std::wstring close = L"</" + widen(tag);
      std::size_t e = i;
      for (;;) {
        e = s.find(L"</", e);
        if (e == std::wstring_view::npos) break;
        std::wstring probe = widen(lower(narrow(s.substr(e, close.size()))));
        if (probe == close) break;
        e += 2;
      }
      if (e == std::wstring_view::npos) e = s.size();
      std::wstring_view content = s.substr(i, e - i);
      if (tag == "style") {
        out->items.push_back({resource_ref::inline_style, n, std::wstring(content)});
      } else if (tag != "script") {
        std::wstring t = decode_entities(content);
        if (tag == "textarea" && !t.empty() && t[0] == L'\n') t.erase(0, 1);
        if (!t.empty()) append_raw(n, new_text(std::move(t)));
      }
      std::size_t gt = s.find(L'>', e);
      i = gt == std::wstring_view::npos ? s.size() : gt + 1;
      return;
    }
    stack.push_back(n);
    if (tag == "pre") pre = true;
  }

  void close_tag() {
    std::size_t b = i + 2;
    std::size_t e = b;
    while (e < s.size() && name_char(s[e])) ++e;
    std::string tag = lower(narrow(s.substr(b, e - b)));
    std::size_t gt = s.find(L'>', e);
    i = gt == std::wstring_view::npos ? s.size() : gt + 1;
    // Close up to the matching open element; an end tag that matches nothing open is ignored.
    for (std::size_t k = stack.size(); k-- > 1;) {
      if (stack[k]->tag == tag) {
        stack.resize(k);
        if (tag == "pre") pre = false;
        return;
      }
    }
  }

  void run() {
    std::size_t text_start = i;
    while (i < s.size()) {
      if (s[i] != L'<' || i + 1 >= s.size()) {
        ++i;
        continue;
      }
      wchar_t c = s[i + 1];
      bool markup = std::iswalpha(c) || c == L'/' || c == L'!' || c == L'?';
      if (!markup) {
        ++i;
        continue;
      }
      add_text(s.substr(text_start, i - text_start), false);
      if (s.compare(i, 4, L"<!--") == 0) {
        std::size_t e = s.find(L"-->", i + 4);
        i = e == std::wstring_view::npos ? s.size() : e + 3;
      } else if (c == L'!' || c == L'?') {
        std::size_t e = s.find(L'>', i);
        i = e == std::wstring_view::npos ? s.size() : e + 1;
      } else if (c == L'/') {
        close_tag();
      } else {
        open_tag();
      }
      text_start = i;
    }
    add_text(s.substr(text_start), false);
    // Leading and trailing blanks of an element's text are not shown.
    trim_edges(stack.front());
  }

  static void trim_edges(node* n) {
    for (std::size_t k = 0; k < n->kids.size(); ++k) {
      node* kid = n->kids[k];
      if (!kid->is_text) {
        trim_edges(kid);
        continue;
      }
      if (kid->text.empty()) continue;
      if (k == 0 && kid->text.front() == L' ') kid->text.erase(0, 1);
      if (k + 1 == n->kids.size() && !kid->text.empty() && kid->text.back() == L' ') kid->text.pop_back();
    }
  }
};

void escape(std::wstring_view s, bool attr, std::string* out) {
  for (wchar_t c : s) {
    switch (c) {
      case L'&':
        *out += "&amp;";
        break;
      case L'<':
        *out += "&lt;";
        break;
      case L'>':
        *out += "&gt;";
        break;
      case L'"':
        if (attr)
          *out += "&quot;";
        else
          *out += '"';
        break;
      case 0xA0:
        *out += "&nbsp;";
        break;
      default:
        *out += to_utf8(std::wstring_view(&c, 1));
    }
  }
}

void write(const node* n, bool outer, std::string* out) {
  if (n->is_text) {
    escape(n->text, false, out);
    return;
  }
  if (outer) {
    *out += '<' + n->tag;
    for (auto& a : n->attrs) {
      *out += ' ' + a.first + "=\"";
      escape(a.second, true, out);
      *out += '"';
    }
    *out += '>';
    if (is_void(n->tag)) return;
  }
  for (node* k : n->kids) write(k, true, out);
  if (outer) *out += "</" + n->tag + '>';
}

}  // namespace

void parse_html(std::wstring_view text, node* parent, parse_result* out) {
  html_parser p;
  p.s = text;
  p.out = out;
  p.stack.push_back(parent);
  p.run();
}

std::string serialize(const node* n, bool outer) {
  std::string out;
  write(n, outer, &out);
  return out;
}

}  // namespace platform::htmlayout::engine
