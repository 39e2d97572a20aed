// Selectors, style sheets and the cascade (a subset: type, id, class, attribute selectors, state
// pseudo-classes, descendant/child/sibling combinators, comma lists; plain declarations).
#include <algorithm>
#include <cwctype>
#include <stdexcept>
#include <unordered_map>

#include "engine.h"

namespace platform::htmlayout::engine {

namespace {

// Accepts ASCII letters, digits, '-', '_', any character from 0x80 up, and the backslash, so that
// ident() can see an escape and take the character after it.
bool is_ident_char(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'_' ||
         c >= 0x80 || c == L'\\';
}

// Recursive-descent parser over s with a single cursor i that every method moves forward; any
// malformed input throws std::invalid_argument through fail(), and parse() is the entry point.
struct selector_parser {
  std::wstring_view s;
  std::size_t i = 0;

  [[noreturn]] void fail(const char* what) {
    throw std::invalid_argument(std::string("invalid selector: ") + what + " in \"" + to_utf8(s) + "\"");
  }
  bool at_end() const { return i >= s.size(); }
  wchar_t peek() const { return i < s.size() ? s[i] : 0; }
  void skip_ws() {
    while (i < s.size() && std::iswspace(s[i])) ++i;
  }
  // A backslash makes the next character part of the name whatever it is, so a\.b reads as "a.b";
  // an escape at the very end, or a name with no characters, fails.
  std::wstring ident() {
    std::wstring r;
    while (i < s.size() && is_ident_char(s[i])) {
      if (s[i] == L'\\') {
        ++i;
        if (i >= s.size()) fail("dangling escape");
      }
      r.push_back(s[i++]);
    }
    if (r.empty()) fail("name expected");
    return r;
  }
  // A quoted value runs to the matching quote, with a backslash keeping the character after it,
  // and fails if the quote is never closed; a bare value stops at ']', whitespace, a quote or '[',
  // so [type=button] yields "button".
  std::wstring value() {
    wchar_t q = peek();
    if (q == L'"' || q == L'\'') {
      ++i;
      std::wstring r;
      while (i < s.size() && s[i] != q) {
        if (s[i] == L'\\' && i + 1 < s.size()) ++i;
        r.push_back(s[i++]);
      }
      if (i >= s.size()) fail("unterminated string");
      ++i;
      return r;
    }
    std::wstring r;
    while (i < s.size() && s[i] != L']' && !std::iswspace(s[i]) && s[i] != L'"' && s[i] != L'\'' && s[i] != L'[')
      r.push_back(s[i++]);
    if (r.empty()) fail("attribute value expected");
    return r;
  }

  // The name is lowercased; each state pseudo-class adds its bit to states_on, and all of those
  // bits must be set on the node; :enabled instead requires STATE_DISABLED to be clear; the
  // structural ones set flags; any other name throws.
  void pseudo(compound* c) {
    std::string name = lower(narrow(ident()));
    static const std::pair<const char*, UINT> states[] = {
        {"link", STATE_LINK},         {"hover", STATE_HOVER},         {"active", STATE_ACTIVE},
        {"focus", STATE_FOCUS},       {"visited", STATE_VISITED},     {"current", STATE_CURRENT},
        {"checked", STATE_CHECKED},   {"disabled", STATE_DISABLED},   {"read-only", STATE_READONLY},
        {"expanded", STATE_EXPANDED}, {"collapsed", STATE_COLLAPSED}, {"anchor", STATE_ANCHOR},
        {"popup", STATE_POPUP}};
    for (auto& st : states)
      if (name == st.first) {
        c->states_on |= st.second;
        return;
      }
    if (name == "enabled")
      c->states_off |= STATE_DISABLED;
    else if (name == "root")
      c->root = true;
    else if (name == "first-child")
      c->first_child = true;
    else if (name == "last-child")
      c->last_child = true;
    else if (name == "only-child")
      c->only_child = true;
    else if (name == "empty")
      c->empty = true;
    else
      fail("unknown pseudo-class");
  }

  // Specificity weights: a tag adds 1, each class, attribute test or pseudo-class adds 100, each
  // id adds 10000, and '*' adds nothing; "div.a#b" adds 1 + 100 + 10000 = 10101. At least one
  // simple selector must be present.
  compound parse_compound(int* spec) {
    compound c;
    bool any = false;
    if (peek() == L'*') {
      ++i;
      any = true;
    } else if (is_ident_char(peek())) {
      c.tag = lower(narrow(ident()));
      *spec += 1;
      any = true;
    }
    for (;;) {
      wchar_t ch = peek();
      if (ch == L'#') {
        ++i;
        c.ids.push_back(ident());
        *spec += 10000;
      } else if (ch == L'.') {
        ++i;
        c.classes.push_back(ident());
        *spec += 100;
      } else if (ch == L'[') {
        ++i;
        skip_ws();
        attr_test t;
        t.name = lower(narrow(ident()));
        skip_ws();
        wchar_t op = peek();
        // For a bare presence test such as [href], t.op stays 0 and no value is read.
        if (op == L'=') {
          t.op = '=';
          ++i;
        } else if (op == L'~' || op == L'|' || op == L'^' || op == L'$' || op == L'*') {
          ++i;
          if (peek() != L'=') fail("'=' expected");
          ++i;
          t.op = static_cast<char>(op);
        } else if (op != L']') {
          fail("attribute operator expected");
        }
        if (t.op) {
          skip_ws();
          t.value = value();
          skip_ws();
        }
        if (peek() != L']') fail("']' expected");
        ++i;
        c.attrs.push_back(std::move(t));
        *spec += 100;
      } else if (ch == L':') {
        ++i;
        // A second ':' would start a pseudo-element, so "::" is rejected here and never read as a
        // pseudo-class.
        if (peek() == L':') fail("pseudo-elements are not supported");
        pseudo(&c);
        *spec += 100;
      } else {
        break;
      }
      any = true;
    }
    if (!any) fail("selector expected");
    return c;
  }

  // parts and combinators interleave: combinators[k] links parts[k] to parts[k+1], so there is
  // always one combinator fewer than parts, and whitespace alone stands for the descendant
  // combinator ' '.
  complex_selector parse_complex() {
    complex_selector cs;
    skip_ws();
    cs.parts.push_back(parse_compound(&cs.specificity));
    for (;;) {
      std::size_t before = i;
      skip_ws();
      if (at_end() || peek() == L',') break;
      char comb = ' ';
      wchar_t ch = peek();
      if (ch == L'>' || ch == L'+' || ch == L'~') {
        comb = static_cast<char>(ch);
        ++i;
        skip_ws();
      } else if (before == i) {
        fail("unexpected character");
      }
      // A combinator with nothing after it, as in "a >" or "a > , b", is an error.
      if (at_end() || peek() == L',') fail("selector expected after combinator");
      cs.combinators.push_back(comb);
      cs.parts.push_back(parse_compound(&cs.specificity));
    }
    return cs;
  }

  // A comma-separated list; text left after a complex selector that is not a comma fails instead
  // of being ignored.
  selector_list parse() {
    selector_list list;
    for (;;) {
      list.push_back(parse_complex());
      skip_ws();
      if (at_end()) break;
      if (peek() != L',') fail("',' expected");
      ++i;
    }
    return list;
  }
};

// A missing attribute fails every operator. ^, $ and * never match an empty value. '|' matches the
// exact value or the value followed by '-': "en" matches "en-US" but not "english". '~' matches
// one whitespace-separated word: "a b" ~= "b" is true.
bool attr_matches(const node* n, const attr_test& t) {
  const std::wstring* v = get_attr(n, t.name);
  if (!v) return false;
  const std::wstring& a = *v;
  const std::wstring& b = t.value;
  switch (t.op) {
    case 0:
      return true;
    case '=':
      return a == b;
    case '^':
      return !b.empty() && a.compare(0, b.size(), b) == 0;
    case '$':
      return !b.empty() && a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
    case '*':
      return !b.empty() && a.find(b) != std::wstring::npos;
    case '|':
      return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == L'-');
    case '~': {
      std::size_t i = 0;
      while (i < a.size()) {
        while (i < a.size() && std::iswspace(a[i])) ++i;
        std::size_t j = i;
        while (j < a.size() && !std::iswspace(a[j])) ++j;
        // The comparison checks that the word begins with b, and the length check makes it a
        // whole-word match, so "bc" does not match "b".
        if (j > i && a.compare(i, j - i, b) == 0 && j - i == b.size()) return true;
        i = j;
      }
      return false;
    }
  }
  return false;
}

// Steps back from the node's own index pos in its parent's kids, skipping text nodes, so sibling
// selectors only see elements.
const node* prev_element(const node* n) {
  if (!n->parent) return nullptr;
  for (std::size_t k = n->pos; k-- > 0;)
    if (!n->parent->kids[k]->is_text) return n->parent->kids[k];
  return nullptr;
}

const node* next_element(const node* n) {
  if (!n->parent) return nullptr;
  for (std::size_t k = n->pos + 1; k < n->parent->kids.size(); ++k)
    if (!n->parent->kids[k]->is_text) return n->parent->kids[k];
  return nullptr;
}

// Text nodes never match. :root needs both no parent and is_root. The child pseudo-classes only
// count element siblings, and :empty allows text children only while their text is empty.
bool compound_matches(const node* n, const compound& c) {
  if (n->is_text) return false;
  if (!c.tag.empty() && c.tag != n->tag) return false;
  if ((n->state & c.states_on) != c.states_on) return false;
  if (n->state & c.states_off) return false;
  for (auto& id : c.ids) {
    const std::wstring* v = get_attr(n, "id");
    if (!v || *v != id) return false;
  }
  for (auto& cls : c.classes)
    if (!has_class(n, cls)) return false;
  for (auto& t : c.attrs)
    if (!attr_matches(n, t)) return false;
  if (c.root && (n->parent || !n->is_root)) return false;
  if ((c.first_child || c.only_child) && (!n->parent || prev_element(n))) return false;
  if ((c.last_child || c.only_child) && (!n->parent || next_element(n))) return false;
  if (c.empty)
    for (node* k : n->kids)
      if (!k->is_text || !k->text.empty()) return false;
  return true;
}

// Matching runs right to left: n must match parts[part], and then the combinator to its left
// decides which node or nodes must go on to match parts[part - 1].
bool match_from(const node* n, const complex_selector& s, std::size_t part) {
  if (!compound_matches(n, s.parts[part])) return false;
  if (part == 0) return true;
  char comb = s.combinators[part - 1];
  switch (comb) {
    case '>':
      return n->parent && match_from(n->parent, s, part - 1);
    case ' ': {
      // When only descendant combinators lie further left, an ancestor that matches the next part but whose
      // own ancestors do not complete the selector rules out every ancestor above it too: stopping there keeps
      // a selector like ".x div div" linear in the depth instead of a power of it.
      bool only_descendants =
          std::all_of(s.combinators.begin(), s.combinators.begin() + (part - 1), [](char c) { return c == ' '; });
      for (const node* a = n->parent; a; a = a->parent) {
        // The compound is tested before recursing so that the early stop below only fires after an
        // ancestor really matched this part, not whenever the deeper match fails.
        if (!compound_matches(a, s.parts[part - 1])) continue;
        if (match_from(a, s, part - 1)) return true;
        if (only_descendants) return false;
      }
      return false;
    }
    case '+': {
      const node* p = prev_element(n);
      return p && match_from(p, s, part - 1);
    }
    // Every preceding element sibling is tried, nearest first, until one completes the selector.
    case '~':
      for (const node* p = prev_element(n); p; p = prev_element(p))
        if (match_from(p, s, part - 1)) return true;
      return false;
  }
  return false;
}

void trim(std::wstring_view* v) {
  while (!v->empty() && std::iswspace(v->front())) v->remove_prefix(1);
  while (!v->empty() && std::iswspace(v->back())) v->remove_suffix(1);
}

// Whitespace inside parentheses does not split, so "1px rgb(0, 0, 0)" gives two tokens.
std::vector<std::wstring_view> split_ws(std::wstring_view v) {
  std::vector<std::wstring_view> out;
  std::size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && std::iswspace(v[i])) ++i;
    std::size_t j = i;
    int depth = 0;
    while (j < v.size() && (depth > 0 || !std::iswspace(v[j]))) {
      if (v[j] == L'(') ++depth;
      if (v[j] == L')') --depth;
      ++j;
    }
    if (j > i) out.push_back(v.substr(i, j - i));
    i = j;
  }
  return out;
}

// A name already present gets its value replaced in place; otherwise the pair is appended, so a
// later declaration of the same property wins.
void put(attr_list* out, std::string name, std::wstring value) {
  for (auto& d : *out)
    if (d.first == name) {
      d.second = std::move(value);
      return;
    }
  out->emplace_back(std::move(name), std::move(value));
}

// CSS box shorthand: "1 2 3" gives top 1, right 2, bottom 3 and left 2 (the right value), while
// one value sets all four sides. With no values or more than four, nothing is stored.
void expand_box(attr_list* out, const std::string& prefix, const std::string& suffix, std::wstring_view value) {
  auto parts = split_ws(value);
  if (parts.empty() || parts.size() > 4) return;
  std::wstring_view t = parts[0], r = parts.size() > 1 ? parts[1] : t, b = parts.size() > 2 ? parts[2] : t,
                    l = parts.size() > 3 ? parts[3] : r;
  put(out, prefix + "-top" + suffix, std::wstring(t));
  put(out, prefix + "-right" + suffix, std::wstring(r));
  put(out, prefix + "-bottom" + suffix, std::wstring(b));
  put(out, prefix + "-left" + suffix, std::wstring(l));
}

// Only the first character is checked, so "2px" and ".5em" count as lengths but "-1px" does not.
bool is_length(std::wstring_view v) { return !v.empty() && (std::iswdigit(v[0]) || v[0] == L'.'); }

// For the border shorthands only the width is kept: the last length token wins and "none" resets
// it to 0, so "border: 2px solid red" stores "2px" in all four border-*-width entries and drops
// the style and colour. The shorthand names themselves are never stored.
void add_declaration(attr_list* out, std::string name, std::wstring_view value) {
  if (name == "margin" || name == "padding") {
    expand_box(out, name, "", value);
  } else if (name == "border-width") {
    expand_box(out, "border", "-width", value);
  } else if (name == "border" || name == "border-top" || name == "border-right" || name == "border-bottom" ||
             name == "border-left") {
    std::wstring width = L"0";
    for (auto p : split_ws(value))
      if (is_length(p))
        width = std::wstring(p);
      else if (p == L"none")
        width = L"0";
    if (name == "border") {
      for (const char* side : {"top", "right", "bottom", "left"})
        put(out, std::string("border-") + side + "-width", width);
    } else {
      put(out, name + "-width", width);
    }
  } else {
    put(out, std::move(name), std::wstring(value));
  }
}

std::size_t skip_block(std::wstring_view s, std::size_t i, bool* closed = nullptr) {
  // s[i] == '{': returns the index after the matching '}', or the end when the block is left open
  std::size_t depth = 0;
  // closed starts out true and is cleared only when the loop runs off the end without finding the
  // matching '}'.
  if (closed) *closed = true;
  for (; i < s.size(); ++i) {
    if (s[i] == L'{')
      ++depth;
    else if (s[i] == L'}' && --depth == 0)
      return i + 1;
  }
  if (closed) *closed = false;
  return s.size();
}

std::wstring strip_comments(std::wstring_view s) {
  std::wstring r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'/' && i + 1 < s.size() && s[i + 1] == L'*') {
      std::size_t e = s.find(L"*/", i + 2);
      if (e == std::wstring_view::npos) break;
      // Together with the loop's ++i, this moves past the closing '/'.
      i = e + 1;
      r.push_back(L' ');
      continue;
    }
    r.push_back(s[i]);
  }
  return r;
}

// Accepts url(...), with or without quotes, a quoted string, or a bare token; `url("a.css")
// screen` gives a.css, and `"b.css" print` gives b.css.
std::wstring import_address(std::wstring_view v) {
  trim(&v);
  if (v.substr(0, 4) == L"url(") {
    v.remove_prefix(4);
    std::size_t e = v.find(L')');
    v = v.substr(0, e);
    trim(&v);
  }
  if (!v.empty() && (v.front() == L'"' || v.front() == L'\'')) {
    wchar_t q = v.front();
    v.remove_prefix(1);
    std::size_t e = v.find(q);
    v = v.substr(0, e);
  } else {
    std::size_t e = v.find_first_of(L" \t\r\n");
    if (e != std::wstring_view::npos) v = v.substr(0, e);
  }
  return std::wstring(v);
}

// Each selector in a comma list becomes a separate rule with its own copy of the declarations, so
// "a, b { ... }" yields two rules whose specificities are set independently.
void add_rule(std::wstring_view sel, std::wstring_view body, stylesheet* out) {
  selector_list list;
  try {
    list = parse_selector(sel);
  } catch (const std::invalid_argument&) {
    return;  // style sheets are tolerant: the rule is dropped
  }
  attr_list decls;
  parse_declarations(body, &decls);
  for (auto& cs : list) out->rules.push_back(rule{cs, decls});
}

// One pass over the sheet, so nesting costs neither time nor stack: the rules of @media blocks count as the
// sheet's own (at any depth, counted rather than recursed into), other at-rules and the blocks inside a
// rule's declarations are skipped whole. A block still open at the end of the sheet ends there.
void parse_rules(std::wstring_view s, stylesheet* out) {
  std::size_t i = 0;
  std::size_t media_depth = 0;
  // The first of the given characters at or after from, or the end of the sheet.
  auto scan = [&s](std::size_t from, std::wstring_view stops) {
    while (from < s.size() && stops.find(s[from]) == std::wstring_view::npos) ++from;
    return from;
  };
  while (i < s.size()) {
    while (i < s.size() && std::iswspace(s[i])) ++i;
    if (i >= s.size()) break;
    // Only a '}' inside @media is consumed here; at the top level a stray '}' is left in the next
    // rule's selector text, that selector then fails to parse, and that rule is dropped.
    if (s[i] == L'}' && media_depth > 0) {
      --media_depth;
      ++i;
      continue;
    }
    if (s[i] == L'@') {
      std::size_t stop = scan(i, L";{}");
      std::wstring_view head = s.substr(i, stop - i);
      wchar_t at = stop < s.size() ? s[stop] : 0;
      // @import counts only when it ends in ';', e.g. `@import url(x.css);`; the address is
      // collected into imports and not loaded here.
      if (head.substr(0, 7) == L"@import" && at == L';') {
        out->imports.push_back(import_address(head.substr(7)));
        i = stop + 1;
      } else if (head.substr(0, 6) == L"@media" && at == L'{') {
        ++media_depth;
        i = stop + 1;
      } else if (at == L'{') {
        // Any other at-rule with a block is skipped whole, including nested braces.
        i = skip_block(s, stop);
      } else if (at == L';') {
        i = stop + 1;
      } else {
        i = stop;  // a '}' ends the enclosing block; the unfinished at-rule is dropped
      }
      continue;
    }
    // Inside an @media block a '}' before the rule's '{' ends the block (and drops what came before it).
    std::size_t brace = scan(i, media_depth > 0 ? L"{}" : L"{");
    // Text with no '{' left after it cannot form a rule and is dropped.
    if (brace >= s.size()) break;
    if (s[brace] == L'}') {
      i = brace;
      continue;
    }
    bool closed = false;
    std::size_t end = skip_block(s, brace, &closed);
    // The body excludes both braces; for a block left open, it runs to the end of the sheet.
    add_rule(s.substr(i, brace - i), s.substr(brace + 1, (closed ? end - 1 : end) - brace - 1), out);
    i = end;
  }
}

}  // namespace

// Leading whitespace is skipped, and an empty or all-whitespace selector throws instead of
// returning an empty list.
selector_list parse_selector(std::wstring_view text) {
  selector_parser p;
  p.s = text;
  p.skip_ws();
  if (p.at_end()) p.fail("empty selector");
  return p.parse();
}

// Failures are cached as well, as an empty optional, so invalid text is parsed only once and gives
// nullptr each time. When the map holds more than 4096 entries it is cleared in one go before the
// new entry is added; the map itself is never freed.
const selector_list* cached_selector(std::wstring_view text) {
  static auto* cache = new std::unordered_map<std::wstring, std::optional<selector_list>>();
  auto it = cache->find(std::wstring(text));
  if (it == cache->end()) {
    if (cache->size() > 4096) cache->clear();
    std::optional<selector_list> parsed;
    try {
      parsed = parse_selector(text);
    } catch (const std::invalid_argument&) {
    }
    it = cache->emplace(std::wstring(text), std::move(parsed)).first;
  }
  return it->second ? &*it->second : nullptr;
}

// Matching starts at the last compound, the subject; parse_selector never produces a selector with
// no parts.
bool matches(const node* n, const complex_selector& sel) { return match_from(n, sel, sel.parts.size() - 1); }

bool matches(const node* n, const selector_list& sel) {
  for (auto& cs : sel)
    if (matches(n, cs)) return true;
  return false;
}

// Splits at ';' outside quotes and parentheses, so "background: url(a;b)" stays one declaration.
// Entries without ':' or with an empty name are skipped, and names are lowercased. "!important" is
// cut off and gives the declaration no extra weight.
void parse_declarations(std::wstring_view text, attr_list* out) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    int depth = 0;
    wchar_t quote = 0;
    for (; j < text.size(); ++j) {
      wchar_t c = text[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == L'"' || c == L'\'') {
        quote = c;
      } else if (c == L'(') {
        ++depth;
      } else if (c == L')') {
        --depth;
      } else if (c == L';' && depth <= 0) {
        break;
      }
    }
    std::wstring_view decl = text.substr(i, j - i);
    i = j + 1;
    std::size_t colon = decl.find(L':');
    if (colon == std::wstring_view::npos) continue;
    std::wstring_view name = decl.substr(0, colon), value = decl.substr(colon + 1);
    trim(&name);
    trim(&value);
    std::size_t bang = value.find(L"!important");
    if (bang != std::wstring_view::npos) {
      value = value.substr(0, bang);
      trim(&value);
    }
    if (name.empty()) continue;
    add_declaration(out, lower(narrow(name)), value);
  }
}

// Comments are stripped first, so the rule scanner never sees braces or at-signs inside them;
// rules and imports are appended to whatever out already holds.
void parse_stylesheet(std::wstring_view text, stylesheet* out) {
  std::wstring clean = strip_comments(text);
  parse_rules(clean, out);
}

// Built once on first use and never freed; its rules come before any document sheet in cascade
// order, so a document rule of equal specificity overrides them.
const stylesheet& master_stylesheet() {
  // The built-in controls of the standard elements, and what is never shown.
  static const stylesheet* sheet = [] {
    auto* s = new stylesheet();
    parse_stylesheet(
        L"head, script, style, title, meta, link { display: none; }"
        L"button, input[type=button], input[type=submit], input[type=reset] { behavior: button; }"
        L"input, textarea { behavior: edit; }"
        L"input[type=checkbox] { behavior: checkbox; }"
        L"input[type=radio] { behavior: radio; }"
        L"input[type=hidden] { behavior: none; display: none; }"
        L"a[href] { behavior: hyperlink; }"
        L"select, [type=selector] { behavior: dropdown-select; }"
        L"select[size], select[multiple] { behavior: select; }"
        L"progress { behavior: progress; }"
        L"[type=vscrollbar] { behavior: vscrollbar; }"
        L"menu.context, menu.popup { behavior: menu; display: none; }",
        s);
    return s;
  }();
  return *sheet;
}

// The node's own_style declarations win over every rule. The cascaded list is rebuilt only when
// n->style_gen differs from g_style_gen. Matching rules are applied in order of rising
// specificity, then source order (the master sheet first, then the document sheets in order), and
// put() lets each later one overwrite. So ".a{color:red}" (100) beats "div{color:blue}" (1) even
// when the div rule comes later.
const std::wstring* style_value(node* n, std::string_view prop) {
  for (auto& d : n->own_style)
    if (d.first == prop) return &d.second;
  if (n->style_gen != g_style_gen) {
    n->style_gen = g_style_gen;
    n->cascaded.clear();
    struct hit {
      int spec;
      std::size_t order;
      const rule* r;
    };
    std::vector<hit> hits;
    std::size_t order = 0;
    auto scan = [&](const stylesheet& sh) {
      for (auto& r : sh.rules) {
        ++order;
        if (matches(n, r.selector)) hits.push_back({r.selector.specificity, order, &r});
      }
    };
    scan(master_stylesheet());
    if (n->doc)
      for (auto& sh : n->doc->sheets) scan(sh);
    std::stable_sort(hits.begin(), hits.end(),
                     [](const hit& a, const hit& b) { return a.spec != b.spec ? a.spec < b.spec : a.order < b.order; });
    for (auto& h : hits)
      for (auto& d : h.r->decls) put(&n->cascaded, d.first, d.second);
  }
  for (auto& d : n->cascaded)
    if (d.first == prop) return &d.second;
  return nullptr;
}

// Reads an optional '-' and the integer digits; the fraction is skipped, so "2.9px" gives 2 and
// "-3px" gives -3. Only no unit or px is accepted, except that 0 with any unit other than % or *
// gives 0 ("0em" is 0, "5em" gives dflt). Digits stop being read once num reaches 1000000, so in
// "12345678px" the leftover "8px" is not a valid unit and dflt is returned.
int px_value(node* n, std::string_view prop, int dflt) {
  const std::wstring* v = style_value(n, prop);
  if (!v || v->empty()) return dflt;
  std::wstring_view s = *v;
  trim(&s);
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && s[i] == L'-') {
    neg = true;
    ++i;
  }
  if (i >= s.size() || !std::iswdigit(s[i])) return dflt;
  long long num = 0;
  while (i < s.size() && std::iswdigit(s[i]) && num < 1000000) num = num * 10 + (s[i++] - L'0');
  if (i < s.size() && s[i] == L'.') {
    ++i;
    while (i < s.size() && std::iswdigit(s[i])) ++i;
  }
  std::wstring_view unit = s.substr(i);
  if (!(unit.empty() || unit == L"px" || (num == 0 && unit != L"%" && unit != L"*"))) return dflt;
  return static_cast<int>(neg ? -num : num);
}

}  // namespace platform::htmlayout::engine
