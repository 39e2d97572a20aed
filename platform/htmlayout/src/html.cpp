// A tolerant HTML parser: the tree is built as the markup is written (no implied elements), with entities,
// comments, void elements, raw-text elements and the style attribute; and the serializer of inner/outer HTML.
#include <algorithm>
#include <cwctype>
#include <unordered_map>

#include "engine.h"
#include "entities.h"

namespace platform::htmlayout::engine {

namespace {

// Void elements take no content: the parser never pushes them as open, and the serializer writes
// no end tag for them.
bool is_void(const std::string& t) {
  static const char* const v[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                  "input", "link", "meta", "param", "source", "track", "wbr"};
  for (const char* x : v)
    if (t == x) return true;
  return false;
}

// Content up to the matching end tag is taken literally, not parsed as markup. Script content is
// dropped, style content goes to the result items, and textarea and title content becomes decoded
// text.
bool is_raw(const std::string& t) { return t == "script" || t == "style" || t == "textarea" || t == "title"; }

// Names end at whitespace, '/', '>', '=', '<' or a quote. Any other character, non-ASCII included,
// is part of the name.
bool name_char(wchar_t c) {
  return !std::iswspace(c) && c != L'/' && c != L'>' && c != L'=' && c != L'<' && c != L'"' && c != L'\'';
}

bool ascii_alnum(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'); }

// Binary search, so the table must be sorted by name. It returns only an exact match, else null.
const named_reference* find_reference(std::string_view name) {
  const named_reference* end = kNamedReferences + kNamedReferenceCount;
  const named_reference* it = std::lower_bound(kNamedReferences, end, name,
                                               [](const named_reference& r, std::string_view n) { return r.name < n; });
  return it != end && it->name == name ? it : nullptr;
}

// The longest name of the table, semicolon included.
constexpr std::size_t kLongestReference = 32;

// Character references as the HTML standard reads them: numeric ones (the ';' may be left out), and the
// named ones of the full table, where a few legacy names also stand without their ';' ("&copy 2024"). In an
// attribute value such a name followed by '=' or a letter or digit stays as written, so query strings like
// "?a=1&copy=2" survive. Anything else is left as written.
std::wstring decode_entities(std::wstring_view s, bool attribute) {
  std::wstring out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != L'&') {
      out.push_back(s[i]);
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == L'#') {
      bool hex = j + 1 < s.size() && (s[j + 1] == L'x' || s[j + 1] == L'X');
      std::size_t k = hex ? j + 2 : j + 1;
      std::size_t first_digit = k;
      unsigned long cp = 0;
      for (; k < s.size(); ++k) {
        wchar_t c = s[k];
        int d = (c >= L'0' && c <= L'9')        ? c - L'0'
                : hex && c >= L'a' && c <= L'f' ? c - L'a' + 10
                : hex && c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                : -1;
        if (d < 0) break;
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF) cp = 0x110000;  // stays out of range however many digits follow
      }
      // "&#" or "&#x" with no digits emits just the '&'. The rest is then read again as plain
      // text.
      if (k == first_digit) {
        out.push_back(L'&');
        continue;
      }
      // Zero, out-of-range and surrogate values become U+FFFD. For example, "&#x41;" yields 'A'
      // with i left on the ';'. "&#65b" yields 'A' with i = k-1, so 'b' is read next.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
      out.push_back(static_cast<wchar_t>(cp));
      i = k < s.size() && s[k] == L';' ? k : k - 1;
      continue;
    }
    std::string name;
    // Letters and digits are gathered up to the length cap. A longer run is simply cut.
    for (std::size_t k = j; k < s.size() && name.size() < kLongestReference && ascii_alnum(s[k]); ++k)
      name.push_back(static_cast<char>(s[k]));
    const named_reference* ref = nullptr;
    std::size_t used = 0;  // characters after the '&'
    // A name followed by ';' is looked up with the ';' first.
    if (j + name.size() < s.size() && s[j + name.size()] == L';') {
      ref = find_reference(name + ';');
      used = name.size() + 1;
    }
    // Without its ';' only a legacy name matches, the longest one the text starts with.
    for (std::size_t len = name.size(); !ref && len >= 2; --len) {
      ref = find_reference(std::string_view(name).substr(0, len));
      used = len;
    }
    // `ref->name[used - 1] != ';'` marks a match made without a semicolon. Only such matches are
    // withdrawn in attributes.
    if (ref && attribute && ref->name[used - 1] != ';' && j + used < s.size() &&
        (s[j + used] == L'=' || ascii_alnum(s[j + used])))
      ref = nullptr;
    if (!ref) {
      out.push_back(L'&');
      continue;
    }
    out.push_back(static_cast<wchar_t>(ref->first));
    if (ref->second) out.push_back(static_cast<wchar_t>(ref->second));
    // Moves i onto the last consumed character; the loop's ++i steps past it.
    i += used;
  }
  return out;
}

// Runs of blanks become one space.
std::wstring collapse(std::wstring_view s) {
  // Leading and trailing runs also become one space. For example, "  a \n b " becomes " a b ".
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

// The stack holds the open elements with the caller's parent at the bottom. `open` counts open
// elements per tag, and `pre` is true while any pre element is open.
struct html_parser {
  std::wstring_view s;
  std::size_t i = 0;
  std::vector<node*> stack;
  std::unordered_map<std::string, std::size_t> open;  // open elements by tag, so an end tag costs no search
  parse_result* out;
  bool pre = false;

  // The stack is never emptied, because the bottom parent is not counted in `open`, so close_tag
  // cannot pop it.
  node* top() { return stack.back(); }

  void add_text(std::wstring_view raw, bool raw_text) {
    if (raw.empty()) return;
    std::wstring t = raw_text ? std::wstring(raw) : decode_entities(raw, false);
    if (!raw_text && !pre) {
      // The raw text is tested, so text consisting only of an entity such as "&nbsp;" is still
      // kept.
      if (all_space(raw)) return;
      t = collapse(t);
    }
    node* p = top();
    // Adjacent text merges into the previous text child instead of creating another node.
    if (!p->kids.empty() && p->kids.back()->is_text) {
      p->kids.back()->text += t;
      return;
    }
    append_raw(p, new_text(std::move(t)));
  }

  // Returns after consuming '>' or "/>". At the end of input it returns with nothing consumed.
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
        // Skipping the stray character keeps the loop advancing, e.g. on a lone '=' or quote.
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
          // An unclosed quote takes the rest of the input as the value.
          if (e == std::wstring_view::npos) e = s.size();
          value = decode_entities(s.substr(i, e - i), true);
          i = e < s.size() ? e + 1 : e;
        } else {
          std::size_t vb = i;
          while (i < s.size() && !std::iswspace(s[i]) && s[i] != L'>') ++i;
          value = decode_entities(s.substr(vb, i - vb), true);
        }
      }
      // A repeated attribute is ignored, so the first value wins. Only that first value feeds the
      // style declarations and element state.
      if (!get_attr(n, name)) {
        if (name == "style") parse_declarations(value, &n->own_style);
        state_from_attribute(n, name, true);
        n->attrs.emplace_back(std::move(name), std::move(value));
      }
    }
  }

  void open_tag() {
    // Entered with i on '<'. Attributes are parsed before the element is appended. Resource
    // references are collected in document order.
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
    } else if (tag == "include") {
      if (const std::wstring* src = get_attr(n, "src")) out->items.push_back({resource_ref::include, n, *src});
    }
    // Self-closed and void elements are not pushed, so content that follows them goes to the
    // current parent. This also applies to "<div/>".
    if (self_closing || is_void(tag)) return;
    if (is_raw(tag)) {
      // The end tag is searched for case-insensitively by comparing a lowercased slice of the same
      // length. If no end tag is found, the content runs to the end of input.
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
        std::wstring t = decode_entities(content, false);
        // A single newline right after the textarea start tag is dropped.
        if (tag == "textarea" && !t.empty() && t[0] == L'\n') t.erase(0, 1);
        if (!t.empty()) append_raw(n, new_text(std::move(t)));
      }
      // Parsing resumes after the '>' that ends the closing tag.
      std::size_t gt = s.find(L'>', e);
      i = gt == std::wstring_view::npos ? s.size() : gt + 1;
      return;
    }
    stack.push_back(n);
    ++open[tag];
    if (tag == "pre") pre = true;
  }

  // Entered with i on '<'. Parsing always resumes after the next '>', even when the tag is then
  // ignored.
  void close_tag() {
    std::size_t b = i + 2;
    std::size_t e = b;
    while (e < s.size() && name_char(s[e])) ++e;
    std::string tag = lower(narrow(s.substr(b, e - b)));
    std::size_t gt = s.find(L'>', e);
    i = gt == std::wstring_view::npos ? s.size() : gt + 1;
    // Close up to the matching open element; an end tag that matches nothing open is ignored.
    auto it = open.find(tag);
    if (it == open.end() || it->second == 0) return;
    // Pops up to and including the most recent element with this tag, closing any elements opened
    // inside it. For example, "<b><i>x</b>" closes both i and b.
    for (;;) {
      node* closed = stack.back();
      stack.pop_back();
      --open[closed->tag];
      if (closed->tag == tag) break;
    }
    // Recomputed because the pops may have closed every pre element.
    pre = open["pre"] > 0;
  }

  void run() {
    std::size_t text_start = i;
    while (i < s.size()) {
      if (s[i] != L'<' || i + 1 >= s.size()) {
        ++i;
        continue;
      }
      wchar_t c = s[i + 1];
      // A '<' followed by anything else stays text, as in "a < b".
      bool markup = std::iswalpha(c) || c == L'/' || c == L'!' || c == L'?';
      if (!markup) {
        ++i;
        continue;
      }
      // Text gathered since the last markup is flushed before each piece of markup, so text nodes
      // keep their place among elements.
      add_text(s.substr(text_start, i - text_start), false);
      // An unterminated comment consumes the rest of the input.
      if (s.compare(i, 4, L"<!--") == 0) {
        std::size_t e = s.find(L"-->", i + 4);
        i = e == std::wstring_view::npos ? s.size() : e + 3;
      } else if (c == L'!' || c == L'?') {
        // Doctypes, other "<!" constructs and processing instructions are skipped up to the next
        // '>'.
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

  // Removes at most one space from each edge of every element's text; collapse leaves at most one
  // outside pre. Pre elements are trimmed as well.
  static void trim_edges(node* root) {
    walk_subtree(root, [](node* n) {
      if (n->is_text || n->kids.empty()) return false;
      node* first = n->kids.front();
      if (first->is_text && !first->text.empty() && first->text.front() == L' ') first->text.erase(0, 1);
      node* last = n->kids.back();
      if (last->is_text && !last->text.empty() && last->text.back() == L' ') last->text.pop_back();
      return true;
    });
  }
};

// '&', '<' and '>' are always escaped, '"' only in attribute values, and U+00A0 as "&nbsp;". Every
// other character is converted to UTF-8 one unit at a time.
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

// Writes the start tag; answers whether the element has content and an end tag.
bool open_element(const node* n, std::string* out) {
  *out += '<' + n->tag;
  // Attributes are written in stored order and always double-quoted, including empty values.
  for (auto& a : n->attrs) {
    *out += ' ' + a.first + "=\"";
    escape(a.second, true, out);
    *out += '"';
  }
  *out += '>';
  return !is_void(n->tag);
}

// Iterative: markup can nest far deeper than the stack can.
void write(const node* n, bool outer, std::string* out) {
  // A text node serializes as its escaped text, whether outer or not.
  if (n->is_text) {
    escape(n->text, false, out);
    return;
  }
  if (outer && !open_element(n, out)) return;
  // Each stack entry pairs an element with the index of its next child. This keeps deep trees off
  // the call stack.
  std::vector<std::pair<const node*, std::size_t>> stack{{n, 0}};
  while (!stack.empty()) {
    const node* p = stack.back().first;
    std::size_t i = stack.back().second++;
    if (i >= p->kids.size()) {
      stack.pop_back();
      // The end tag of `n` itself is written only for outer HTML. Inner children always get
      // theirs.
      if (p != n || outer) *out += "</" + p->tag + '>';
      continue;
    }
    const node* k = p->kids[i];
    if (k->is_text)
      escape(k->text, false, out);
    else if (open_element(k, out))
      stack.emplace_back(k, 0);
  }
}

}  // namespace

// Markup is appended after `parent`'s existing children. End tags can never close `parent`,
// because it is not counted as open.
void parse_html(std::wstring_view text, node* parent, parse_result* out) {
  html_parser p;
  p.s = text;
  p.out = out;
  p.stack.push_back(parent);
  p.run();
}

// With `outer` false, only the content of `n` is written, without its own tags.
std::string serialize(const node* n, bool outer) {
  std::string out;
  write(n, outer, &out);
  return out;
}

}  // namespace platform::htmlayout::engine
