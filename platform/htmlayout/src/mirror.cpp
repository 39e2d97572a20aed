// The mirror of a document (htmlayout_mirror.h): serialisation into custom elements, the layout dialect
// resolved into standard CSS, and the change notes turned into operations.
//
// What an element's style depends on decides what a note re-checks: its own attributes and states, its
// ancestors' (descendant selectors), its earlier siblings' (sibling combinators), and — for the layout
// dialect — its parent's flow and its children's heights ("*" children make a flex column). So a note on n
// re-checks n's subtree, n's parent, and the following siblings' subtrees when the sheets use a sibling
// combinator; a children note re-sends the children and re-checks the element itself.
#include <platform/screen/json.h>

#include <algorithm>
#include <cwctype>
#include <unordered_map>
#include <unordered_set>

#include "change_notes.h"
#include "engine.h"
#include "htmlayout_mirror.h"

namespace platform::htmlayout::engine {

void (*g_mirror_flush_request)(view* v) = nullptr;

struct mirror_state {
  bool whole = true;
  bool flush_requested = false;
  std::vector<HELEMENT> children_dirty;
  std::vector<HELEMENT> attributes_dirty;
  // The attributes each element was last sent with, as serialised.
  std::unordered_map<HELEMENT, std::string> sent;
  std::size_t sent_at_whole = 0;
  // The pictures the page holds since the last whole document, and those the next update brings.
  std::unordered_set<int> pictures_sent;
  std::vector<int> pictures_due;
};

// A document's pictures as the page gets them: each address is read and encoded once, takes a number, and
// goes to the page once per whole document; elements name it by number. One document sends at most
// kMaxPictureBytes of them.
struct picture_table {
  std::map<std::wstring, int> by_address;
  std::vector<std::string> urls;  // by number; "" for one the page does not get
  std::size_t bytes = 0;          // of the urls
};

namespace {

constexpr std::size_t kMaxNotes = 4096;              // beyond this many notes the whole document is cheaper
constexpr std::size_t kMaxPictureBytes = 16u << 20;  // the encoded pictures one document sends

void request_flush(view* v) {
  mirror_state& m = *v->mirror;
  if (m.flush_requested) return;
  m.flush_requested = true;
  if (g_mirror_flush_request) g_mirror_flush_request(v);
}

}  // namespace

void note_change(node* n, change what) {
  if (!n || n->is_text) return;
  view* v = n->doc;
  if (!v || !v->mirror) return;
  mirror_state& m = *v->mirror;
  if (!m.whole) {
    auto& list = what == change::children ? m.children_dirty : m.attributes_dirty;
    if (list.size() >= kMaxNotes)
      m.whole = true;
    else if (list.empty() || list.back() != handle_of(n))
      list.push_back(handle_of(n));
  }
  request_flush(v);
}

void note_document(view* v) {
  if (!v || !v->mirror) return;
  v->mirror->whole = true;
  request_flush(v);
}

}  // namespace platform::htmlayout::engine

namespace platform::htmlayout::mirror {

using namespace platform::htmlayout::engine;
namespace json = platform::screen::json;

namespace {

using attributes = std::vector<std::pair<std::string, std::string>>;

std::string handle_text(const node* n) { return std::to_string(reinterpret_cast<std::uintptr_t>(handle_of(n))); }

// Names the page may carry: letters, digits, '-' and '_' only; anything else becomes '_'.
std::string safe_name(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    out.push_back((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-' || l == '_' ? l : '_');
  }
  if (out.empty()) out = "_";
  return out;
}

void append_escaped(std::string* out, std::string_view s, bool attribute) {
  for (char c : s) {
    switch (c) {
      case '&':
        out->append("&amp;");
        break;
      case '<':
        out->append("&lt;");
        break;
      case '>':
        out->append("&gt;");
        break;
      case '"':
        if (attribute) {
          out->append("&quot;");
          break;
        }
        [[fallthrough]];
      default:
        out->push_back(c);
    }
  }
}

// A CSS value from the page's sheets, kept only when it cannot leave its declaration or fetch anything.
std::optional<std::string> safe_css_value(const std::wstring& w) {
  if (w.size() > 200) return std::nullopt;
  std::string s;
  for (wchar_t c : w) {
    if (c < 0x20 || c > 0x7E || c == L';' || c == L'{' || c == L'}' || c == L'<' || c == L'>' || c == L'"' ||
        c == L'\\' || c == L'@')
      return std::nullopt;
    s.push_back(static_cast<char>(c));
  }
  std::string l = lower(s);
  if (l.find("url(") != std::string::npos || l.find("expression") != std::string::npos ||
      l.find("image-set") != std::string::npos)
    return std::nullopt;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  if (s.empty()) return std::nullopt;
  return s;
}

// The type of a picture the page may show: only the raster formats a browser draws without running anything
// (PNG, GIF, JPEG, BMP, ICO), recognised by their first bytes; null for anything else.
const char* picture_type(const std::string& data) {
  static const std::pair<std::string_view, const char*> kinds[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"}, {"GIF87a", "image/gif"},      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF", "image/jpeg"},       {"BM", "image/bmp"},           {std::string_view("\0\0\1\0", 4), "image/x-icon"}};
  for (auto& [magic, type] : kinds)
    if (data.compare(0, magic.size(), magic) == 0) return type;
  return nullptr;
}

std::string picture_url_prefix(const char* type) { return std::string("data:") + type + ";base64,"; }

// The size of the data: address a picture of n bytes becomes, known before it is encoded.
std::size_t picture_url_size(const char* type, std::size_t n) {
  return picture_url_prefix(type).size() + (n + 2) / 3 * 4;
}

// A picture as a data: address of its type.
std::string picture_url(const char* type, const std::string& data) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = picture_url_prefix(type);
  std::size_t o = out.size();
  out.resize(picture_url_size(type, data.size()));
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const unsigned a = static_cast<unsigned char>(data[i]);
    const unsigned b = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
    const unsigned c = i + 2 < data.size() ? static_cast<unsigned char>(data[i + 2]) : 0;
    const unsigned v = (a << 16) | (b << 8) | c;
    out[o++] = digits[(v >> 18) & 63];
    out[o++] = digits[(v >> 12) & 63];
    out[o++] = i + 1 < data.size() ? digits[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < data.size() ? digits[v & 63] : '=';
  }
  return out;
}

// The address inside a CSS url(...) of a value, quotes dropped; "" when there is none.
std::wstring css_url(const std::wstring& value) {
  std::wstring l = value;
  for (auto& c : l) c = static_cast<wchar_t>(std::towlower(c));
  const std::size_t at = l.find(L"url(");
  if (at == std::wstring::npos) return {};
  const std::size_t end = value.find(L')', at + 4);
  if (end == std::wstring::npos) return {};
  std::wstring u = value.substr(at + 4, end - at - 4);
  while (!u.empty() && std::iswspace(u.front())) u.erase(u.begin());
  while (!u.empty() && std::iswspace(u.back())) u.pop_back();
  if (u.size() >= 2 && (u.front() == L'"' || u.front() == L'\'') && u.back() == u.front()) u = u.substr(1, u.size() - 2);
  return u;
}

// The number of the picture at an address of v's document, read through the document's loader and encoded
// once; -1 when the page gets none (none supplied yet, not a picture it may show, or over the bounds).
int picture_number(view* v, node* n, const std::wstring& address) {
  if (v->pictures)
    if (auto it = v->pictures->by_address.find(address); it != v->pictures->by_address.end())
      return v->pictures->urls[it->second].empty() ? -1 : it->second;
  const std::string* data = image_data(v, n, address);
  if (!data) return -1;  // asked again once the host brings it
  // The loader's callback may have loaded another document: the table is looked up after it.
  if (!v->pictures) v->pictures = std::make_shared<picture_table>();
  picture_table& t = *v->pictures;
  // The loader keeps no picture over 4 MiB; what the document sends is checked before anything is encoded.
  std::string url;
  if (const char* type = picture_type(*data)) {
    if (picture_url_size(type, data->size()) > kMaxPictureBytes - t.bytes)
      note_left_out(v, "left out the picture \"" + printable(address) + "\": a document sends at most " +
                           std::to_string(kMaxPictureBytes >> 20) + " MiB of pictures to the screen");
    else
      url = picture_url(type, *data);
  }
  t.bytes += url.size();
  const int number = static_cast<int>(t.urls.size());
  t.urls.push_back(std::move(url));
  t.by_address.emplace(address, number);
  return t.urls.back().empty() ? -1 : number;
}

// The element's picture through the document's loader: an img's source, else the background its style names.
// The page gets the bytes themselves (a data: address), never the address, so it fetches nothing; the element
// names the picture by its number (a custom property the page sets from the update's "pics"). m, when set, is
// the mirror that sends the element: the picture goes with it unless the page holds it already.
std::string picture_css(node* n, mirror_state* m) {
  view* v = view_of_node(n);
  if (!v) return {};
  std::wstring address;
  bool stretch = false;
  if (n->tag == "img") {
    if (const std::wstring* src = get_attr(n, "src")) address = *src;
    stretch = true;
  }
  if (address.empty()) {
    if (const std::wstring* bg = style_value(n, "background-image")) address = css_url(*bg);
    if (address.empty())
      if (const std::wstring* bg = style_value(n, "background")) address = css_url(*bg);
    const std::wstring* repeat = style_value(n, "background-repeat");
    stretch = repeat && repeat->find(L"stretch") != std::wstring::npos;
  }
  if (address.empty()) return {};
  const int number = picture_number(v, n, address);
  if (number < 0) return {};
  if (m && m->pictures_sent.insert(number).second) m->pictures_due.push_back(number);
  std::string css = "background-image:var(--pic-" + std::to_string(number) + ");";
  css += stretch ? "background-size:100% 100%;background-repeat:no-repeat;" : "";
  if (const std::wstring* r = style_value(n, "background-repeat"); r && !stretch)
    if (auto safe = safe_css_value(*r)) css += "background-repeat:" + *safe + ";";
  if (const std::wstring* p = style_value(n, "background-position"))
    if (auto safe = safe_css_value(*p)) css += "background-position:" + *safe + ";";
  return css;
}

// Standard properties the page takes from the cascade as they are.
constexpr const char* kPassThrough[] = {
    "color",
    "background-color",
    "font-family",
    "font-size",
    "font-weight",
    "font-style",
    "text-align",
    "text-decoration",
    "text-transform",
    "letter-spacing",
    "cursor",
    "opacity",
    "border-radius",
    "border-top-color",
    "border-right-color",
    "border-bottom-color",
    "border-left-color",
    "border-color",
    "border-top-style",
    "border-right-style",
    "border-bottom-style",
    "border-left-style",
    "border-style",
    "text-overflow",
    "vertical-align",
};

bool is_control_tag(const std::string& t) {
  return t == "input" || t == "button" || t == "select" || t == "progress" || t == "textarea" || t == "img";
}

bool displayed(node* n) {
  const std::wstring* d = style_value(n, "display");
  return !(d && *d == L"none");
}

// The engine's own reading of its dialect (layout.cpp): "flow: horizontal" or a table row lays children out
// side by side in equal shares; a "*" height takes a share of what a definite parent leaves.
bool horizontal(node* n) {
  if (n->tag == "tr") return true;
  const std::wstring* d = style_value(n, "display");
  if (d && *d == L"table-row") return true;
  const std::wstring* f = style_value(n, "flow");
  return f && (*f == L"horizontal" || *f == L"horizontal-flow" || *f == L"row");
}

// The flex weight of a "*" / "N*" height, or 0.
int flex_weight(node* n) {
  const std::wstring* v = style_value(n, "height");
  if (!v) return 0;
  std::wstring s = *v;
  while (!s.empty() && std::iswspace(s.back())) s.pop_back();
  if (s.empty() || s.back() != L'*') return 0;
  int num = 0;
  std::size_t i = 0;
  while (i < s.size() && std::iswdigit(s[i])) num = num * 10 + (s[i++] - L'0');
  if (i < s.size() && s[i] == L'.') {
    ++i;
    while (i < s.size() && std::iswdigit(s[i])) ++i;
  }
  if (s.substr(i) != L"*") return 0;
  return std::max(num, 1);
}

std::optional<int> percent_height(node* n) {
  const std::wstring* v = style_value(n, "height");
  if (!v || v->empty() || v->back() != L'%') return std::nullopt;
  int num = 0;
  std::size_t i = 0;
  while (i < v->size() && std::iswdigit((*v)[i])) num = num * 10 + ((*v)[i++] - L'0');
  if (i == 0) return std::nullopt;
  return num;
}

bool element_kids(node* n, bool* has_text) {
  bool any = false;
  for (node* k : n->kids) {
    if (k->is_text) {
      if (has_text && !k->text.empty()) *has_text = true;
    } else {
      any = true;
    }
  }
  return any;
}

void put_sides(std::string* css, const char* prop, const int v[4]) {
  if (!v[0] && !v[1] && !v[2] && !v[3]) return;
  *css += prop;
  *css += ':';
  for (int i = 0; i < 4; ++i) {
    if (i) *css += ' ';
    *css += std::to_string(v[i]);
    if (v[i]) *css += "px";
  }
  *css += ';';
}

// What an element's style takes from its parent: whether the parent is a flex column (a "*" child). Serialising
// a list asks this for every row of the same parent, so the answers are kept while nothing changed (every
// change moves g_style_gen).
struct parent_facts {
  bool flex_column = false;
};

parent_facts facts_of(node* p) {
  static auto* known = new std::unordered_map<const node*, parent_facts>();
  static std::uint64_t known_gen = 0;
  if (known_gen != g_style_gen) {
    known->clear();
    known_gen = g_style_gen;
  }
  if (auto it = known->find(p); it != known->end()) return it->second;
  parent_facts f;
  if (!horizontal(p)) {
    for (node* k : p->kids)
      if (!k->is_text && displayed(k) && flex_weight(k)) {
        f.flex_column = true;
        break;
      }
  }
  known->emplace(p, f);
  return f;
}

// The columns of a horizontal flow, as the engine shares them out (layout.cpp).
std::string grid_columns(node* n) {
  std::string out;
  for (node* k : n->kids) {
    if (k->is_text || !displayed(k)) continue;
    column c = column_of(k);
    if (!out.empty()) out += ' ';
    if (c.percent >= 0)
      out += "calc(" + std::to_string(c.percent) + "% + " + std::to_string(c.fixed) + "px)";
    else if (c.fixed >= 0)
      out += std::to_string(c.fixed) + "px";
    else
      out += "minmax(0," + std::to_string(c.weight) + "fr)";
  }
  return out;
}

std::string css_of(node* n, mirror_state* m) {
  std::string css;
  if (!displayed(n) || folded_away(n)) return "display:none;";
  if (const std::wstring* vis = style_value(n, "visibility"); vis && (*vis == L"hidden" || *vis == L"collapse"))
    css += "visibility:hidden;";

  // Boxes, as the engine reads them: px only.
  static const char* const sides[] = {"top", "right", "bottom", "left"};
  int margin[4], border[4], padding[4];
  for (int i = 0; i < 4; ++i) {
    margin[i] = px_value(n, std::string("margin-") + sides[i], 0);
    border[i] = std::max(0, px_value(n, std::string("border-") + sides[i] + "-width", 0));
    padding[i] = std::max(0, px_value(n, std::string("padding-") + sides[i], 0));
  }
  margin[3] += line_gap(n);
  put_sides(&css, "margin", margin);
  put_sides(&css, "padding", padding);
  if (border[0] || border[1] || border[2] || border[3]) {
    put_sides(&css, "border-width", border);
    css += "border-style:solid;";
  }

  // Inline elements (a check box, its label's span, a link) stand in lines beside each other and beside words,
  // as the engine lays them out; lines break between them (the engine estimates where).
  node* p = n->parent;
  const parent_facts pf = p ? facts_of(p) : parent_facts{};
  const bool inline_run = flows_in_line(n);

  // The container's flow.
  bool has_text = false;
  bool has_elements = element_kids(n, &has_text);
  bool holds_lines = false;
  if (has_elements && horizontal(n)) {
    css += inline_run ? "display:inline-grid;" : "display:grid;";
    css += "grid-auto-flow:column;grid-template-columns:" + grid_columns(n) +
           ";grid-auto-columns:minmax(0,1fr);align-items:start;";
  } else if (has_elements) {
    int weights = 0;
    for (node* k : n->kids)
      if (!k->is_text && displayed(k)) {
        weights += flex_weight(k);
        holds_lines = holds_lines || flows_in_line(k);
      }
    if (weights)
      css += inline_run ? "display:inline-flex;flex-direction:column;" : "display:flex;flex-direction:column;";
    else if (inline_run)
      css += "display:inline-block;";
  } else if (inline_run) {
    css += "display:inline-block;";
  }
  if (inline_run) css += "vertical-align:top;";
  if (holds_lines) css += "white-space:normal;";
  // The leading fixed rows of a scrolled list stay where they are (the page scrolls the list by data-sy).
  if (p && !p->is_text) {
    int fixed = std::max(0, to_int(get_attr(p, "fixedrows"), 0));
    for (node* k : p->kids) {
      if (fixed <= 0) break;
      if (k->is_text) continue;
      if (k == n) {
        css += "position:sticky;top:0;z-index:1;";
        break;
      }
      --fixed;
    }
  }

  // The element's own size within its parent's flow.
  const bool in_flex = pf.flex_column;
  int w = px_value(n, "width", -1);
  if (w < 0 && inline_run) w = default_control_width(n);
  if (w >= 0) css += "width:" + std::to_string(w) + "px;";
  int weight = flex_weight(n);
  if (in_flex && weight) {
    css += "flex:" + std::to_string(weight) + " 1 0px;min-height:0;";
  } else if (auto pct = percent_height(n)) {
    css += "height:" + std::to_string(*pct) + "%;";
  } else if (int h = px_value(n, "height", -1); h >= 0 && !weight) {
    css += "height:" + std::to_string(h) + "px;";
    // A control's one line of text sits in the middle of its box, as the engine's controls draw it.
    if (!has_elements && is_control_tag(n->tag) && h > 18) css += "line-height:" + std::to_string(h) + "px;";
  } else if (!has_elements && is_control_tag(n->tag)) {
    // A control without content still stands one line high in the engine.
    css += "height:" + std::to_string(line_height(n)) + "px;";
  }
  if (int lh = line_height(n); lh != 18) css += "line-height:" + std::to_string(lh) + "px;";
  if (n->state & STATE_POPUP) {
    const POINT at = popup_offset(n);
    css += "position:absolute;left:" + std::to_string(at.x) + "px;top:" + std::to_string(at.y) + "px;z-index:60;";
  }
  if ((n->state & STATE_EXPANDED) && is_dropdown(n))
    css += "height:" + std::to_string(line_height(n)) + "px;overflow:visible;z-index:50;";

  for (const char* prop : kPassThrough)
    if (const std::wstring* v = style_value(n, prop))
      if (auto safe = safe_css_value(*v)) css += std::string(prop) + ":" + *safe + ";";
  if (const std::wstring* bg = style_value(n, "background"))
    if (auto safe = safe_css_value(*bg)) css += "background:" + *safe + ";";
  css += picture_css(n, m);
  return css;
}

std::string state_words(UINT s) {
  static const std::pair<UINT, const char*> names[] = {
      {STATE_LINK, "link"},         {STATE_HOVER, "hover"},         {STATE_ACTIVE, "active"},
      {STATE_FOCUS, "focus"},       {STATE_VISITED, "visited"},     {STATE_CURRENT, "current"},
      {STATE_CHECKED, "checked"},   {STATE_DISABLED, "disabled"},   {STATE_READONLY, "readonly"},
      {STATE_EXPANDED, "expanded"}, {STATE_COLLAPSED, "collapsed"}, {STATE_ANCHOR, "anchor"},
      {STATE_POPUP, "popup"},
  };
  std::string out;
  for (auto& [bit, name] : names)
    if (s & bit) {
      if (!out.empty()) out += ' ';
      out += name;
    }
  return out;
}

attributes attributes_of(node* n, mirror_state* m) {
  attributes a;
  a.emplace_back("data-h", handle_text(n));
  if (std::string s = state_words(n->state); !s.empty()) a.emplace_back("data-s", std::move(s));
  if (n->scroll_y > 0) a.emplace_back("data-sy", std::to_string(n->scroll_y));
  if (builtin* c = control_of(n)) {
    std::wstring t;
    if (c->get_text(n, &t)) a.emplace_back("data-v", to_utf8(t));
  }
  for (auto& [name, value] : n->attrs) {
    if (name == "style") continue;  // resolved into the style below
    a.emplace_back("data-a-" + safe_name(name), to_utf8(value));
  }
  if (std::string css = css_of(n, m); !css.empty()) a.emplace_back("style", std::move(css));
  return a;
}

std::string attributes_html(const attributes& a) {
  std::string out;
  for (auto& [name, value] : a) {
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped(&out, value, true);
    out += '"';
  }
  return out;
}

// Without recursion: documents may nest as deep as the parser takes them.
void serialise(node* root, std::string* out, mirror_state* m) {
  auto open = [&](node* n) {
    std::string attrs = attributes_html(attributes_of(n, m));
    *out += "<e-";
    *out += safe_name(n->tag);
    *out += attrs;
    *out += '>';
    if (m) m->sent[handle_of(n)] = std::move(attrs);
  };
  auto close = [&](node* n) {
    *out += "</e-";
    *out += safe_name(n->tag);
    *out += '>';
  };
  open(root);
  std::vector<std::pair<node*, std::size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    node* p = stack.back().first;
    const std::size_t i = stack.back().second++;
    if (i >= p->kids.size()) {
      close(p);
      stack.pop_back();
      continue;
    }
    node* k = p->kids[i];
    if (k->is_text) {
      append_escaped(out, to_utf8(k->text), false);
    } else {
      open(k);
      stack.emplace_back(k, 0);
    }
  }
}

void serialise_children(node* n, std::string* out, mirror_state* m) {
  for (node* k : n->kids) {
    if (k->is_text)
      append_escaped(out, to_utf8(k->text), false);
    else
      serialise(k, out, m);
  }
}

// The pictures the elements just sent name and the page does not hold yet: ,"pics":{"N":"data:...",...}.
std::string pictures_due(view* v, mirror_state& m) {
  std::string out;
  for (int number : m.pictures_due) {
    // A loader's callback during the update may have replaced the document; the next update is whole.
    if (!v->pictures || number >= static_cast<int>(v->pictures->urls.size())) continue;
    out += out.empty() ? ",\"pics\":{" : ",";
    json::append_quoted(&out, std::to_string(number));
    // A data: address of base64 needs no escaping.
    out += ":\"";
    out += v->pictures->urls[number];
    out += '"';
  }
  m.pictures_due.clear();
  if (!out.empty()) out += '}';
  return out;
}

bool uses_sibling_combinators(view* v) {
  for (auto& sh : v->sheets)
    for (auto& r : sh.rules)
      for (char c : r.selector.combinators)
        if (c == '+' || c == '~') return true;
  return false;
}

bool inside(const node* n, const node* root) {
  for (; n; n = n->parent)
    if (n == root) return true;
  return false;
}

node* live_in(view* v, HELEMENT h) {
  node* n = lookup(h);
  return n && !n->is_text && n->doc == v ? n : nullptr;
}

std::string whole(view* v) {
  mirror_state& m = *v->mirror;
  m.sent.clear();
  m.children_dirty.clear();
  m.attributes_dirty.clear();
  m.pictures_sent.clear();
  m.pictures_due.clear();
  m.whole = false;
  std::string html;
  if (v->root) serialise(v->root, &html, &m);
  m.sent_at_whole = m.sent.size();
  return html;
}

// Appends an "a" operation when n's attributes differ from what was sent; answers whether they did.
bool check_attributes(node* n, mirror_state& m, std::string* ops, int* count) {
  attributes a = attributes_of(n, &m);
  std::string html = attributes_html(a);
  auto& sent = m.sent[handle_of(n)];
  if (sent == html) return false;
  sent = std::move(html);
  if ((*count)++) *ops += ',';
  *ops += "{\"o\":\"a\",\"h\":\"" + handle_text(n) + "\",\"a\":{";
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i) *ops += ',';
    json::append_quoted(ops, a[i].first);
    *ops += ':';
    json::append_quoted(ops, a[i].second);
  }
  *ops += "}}";
  return true;
}

// A parent whose own flow changed (a "*" child came or went) changes how each child flows in it.
void check_parent(node* p, mirror_state& m, std::string* ops, int* count, std::unordered_set<node*>* seen) {
  if (!p || !seen->insert(p).second || !check_attributes(p, m, ops, count)) return;
  for (node* k : p->kids)
    if (!k->is_text && seen->insert(k).second) check_attributes(k, m, ops, count);
}

void check_subtree(node* n, mirror_state& m, std::string* ops, int* count, std::unordered_set<node*>* seen) {
  walk_subtree(n, [&](node* k) {
    if (k->is_text || !seen->insert(k).second) return false;
    check_attributes(k, m, ops, count);
    return true;
  });
}

}  // namespace

bool start(HWND hwnd) {
  view* v = view_of(hwnd, false);
  if (!v) return false;
  if (!v->mirror) v->mirror = std::make_shared<mirror_state>();
  v->mirror->whole = true;
  return true;
}

void stop(HWND hwnd) {
  if (view* v = view_of(hwnd, false)) v->mirror.reset();
}

bool started(HWND hwnd) {
  view* v = view_of(hwnd, false);
  return v && v->mirror;
}

std::string full_html(HWND hwnd) {
  view* v = view_of(hwnd, false);
  std::string html;
  if (v && v->root) serialise(v->root, &html, nullptr);
  return html;
}

std::string element_css(HELEMENT he) {
  node* n = lookup(he);
  return n && !n->is_text ? css_of(n, nullptr) : std::string();
}

std::string take(HWND hwnd) {
  view* v = view_of(hwnd, false);
  if (!v || !v->mirror) return {};
  mirror_state& m = *v->mirror;
  m.flush_requested = false;
  // Handles of removed elements linger in the sent table; a whole document now and then clears them out.
  if (!m.whole && m.sent.size() > 4 * m.sent_at_whole + 4096) m.whole = true;
  if (m.whole) {
    std::string out = "{\"whole\":";
    json::append_quoted(&out, whole(v));
    out += pictures_due(v, m);
    out += '}';
    return out;
  }
  if (m.children_dirty.empty() && m.attributes_dirty.empty()) return {};

  std::vector<node*> parents;
  for (HELEMENT h : m.children_dirty)
    if (node* n = live_in(v, h)) parents.push_back(n);
  std::vector<node*> changed;
  for (HELEMENT h : m.attributes_dirty)
    if (node* n = live_in(v, h)) changed.push_back(n);
  m.children_dirty.clear();
  m.attributes_dirty.clear();

  // A parent inside another re-sent parent goes with it.
  std::sort(parents.begin(), parents.end());
  parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
  std::vector<node*> resent;
  for (node* p : parents) {
    bool covered = false;
    for (node* q : parents)
      if (q != p && inside(p, q)) covered = true;
    if (!covered) resent.push_back(p);
  }
  // Document order, so that the page applies them as the engine made them.
  std::string ops = "{\"ops\":[";
  int count = 0;
  std::unordered_set<node*> seen;
  for (node* p : resent) {
    std::string html;
    serialise_children(p, &html, &m);
    if (count++) ops += ',';
    ops += "{\"o\":\"k\",\"h\":\"" + handle_text(p) + "\",\"html\":";
    json::append_quoted(&ops, html);
    ops += '}';
    // Everything below was just serialised with its current attributes.
    std::vector<node*> stack(p->kids.begin(), p->kids.end());
    while (!stack.empty()) {
      node* x = stack.back();
      stack.pop_back();
      if (x->is_text) continue;
      seen.insert(x);
      stack.insert(stack.end(), x->kids.begin(), x->kids.end());
    }
  }
  const bool siblings = uses_sibling_combinators(v);
  auto recheck = [&](node* n) {
    check_subtree(n, m, &ops, &count, &seen);
    if (siblings && n->parent)
      for (std::size_t i = n->pos + 1; i < n->parent->kids.size(); ++i)
        if (!n->parent->kids[i]->is_text) check_subtree(n->parent->kids[i], m, &ops, &count, &seen);
  };
  for (node* p : resent) {
    // The element itself (its emptiness, its children's flex heights) and its ancestors' dialect.
    if (seen.insert(p).second) check_attributes(p, m, &ops, &count);
    check_parent(p->parent, m, &ops, &count, &seen);
    if (siblings && p->parent) recheck(p);
  }
  for (node* n : changed) {
    recheck(n);
    check_parent(n->parent, m, &ops, &count, &seen);
  }
  if (!count && m.pictures_due.empty()) return {};
  ops += ']';
  ops += pictures_due(v, m);
  ops += '}';
  return ops;
}

}  // namespace platform::htmlayout::mirror
