// A minimal box model: block flow (children stacked), horizontal flow for table rows and "flow: horizontal",
// heights from CSS px, percentages or flex ("*", "2*") or from the content, margins, borders and padding in
// px, vertical scrolling with fixed leading rows ("fixedrows"). Nothing is painted.
#include <algorithm>
#include <cwctype>
#include <unordered_map>

#include "change_notes.h"
#include "engine.h"

namespace platform::htmlayout::engine {

namespace {

constexpr int kLineHeight = 18;
constexpr int kDefaultFontPx = 13;
constexpr int kMaxIntrinsicDepth = 64;  // an inline element's content is measured this deep, no deeper
constexpr int kUnbounded = 1 << 24;
constexpr int kCheckWidth = 16;
constexpr int kDropArrow = 24;  // room for a drop-down list's arrow
constexpr int kWheelLines = 3;  // lines scrolled by one notch of the wheel  // a check box or radio button: its 12 px
                                // mark and a gap before the label

enum class hkind { auto_h, px, percent, flex };

struct hspec {
  hkind kind = hkind::auto_h;
  int value = 0;  // px, percent or flex weight
};

// "*", "N*", "N%", "Npx" or "N".
hspec size_spec(const std::wstring& v) {
  hspec h;
  std::wstring s = v;
  while (!s.empty() && std::iswspace(s.back())) s.pop_back();
  if (s == L"*") return {hkind::flex, 1};
  int num = 0;
  std::size_t i = 0;
  while (i < s.size() && std::iswdigit(s[i])) num = num * 10 + (s[i++] - L'0');
  if (i < s.size() && s[i] == L'.') {
    ++i;
    while (i < s.size() && std::iswdigit(s[i])) ++i;
  }
  std::wstring unit = s.substr(i);
  if (i == 0) return h;
  if (unit == L"*") return {hkind::flex, std::max(num, 1)};
  if (unit == L"%") return {hkind::percent, num};
  if (unit.empty() || unit == L"px") return {hkind::px, num};
  return h;
}

hspec height_spec(node* n) {
  const std::wstring* v = style_value(n, "height");
  return v ? size_spec(*v) : hspec{};
}

bool horizontal(node* n) {
  if (n->tag == "tr") return true;
  const std::wstring* d = style_value(n, "display");
  if (d && *d == L"table-row") return true;
  const std::wstring* f = style_value(n, "flow");
  return f && (*f == L"horizontal" || *f == L"horizontal-flow" || *f == L"row");
}

bool displayed(node* n) {
  const std::wstring* d = style_value(n, "display");
  return !(d && *d == L"none");
}

void hide_subtree(node* n) {
  walk_subtree(n, [](node* x) {
    if (x->is_text) return false;
    x->box.displayed = false;
    x->box.height = 0;
    return true;
  });
}

// A "*" child makes n a flex column: its children stack, none flows in a line. Asked for every child of a
// long list, so the answers are kept while nothing changed (every change moves g_style_gen).
bool flex_column(node* n) {
  static auto* known = new std::unordered_map<const node*, bool>();
  static std::uint64_t known_gen = 0;
  if (known_gen != g_style_gen) {
    known->clear();
    known_gen = g_style_gen;
  }
  if (auto it = known->find(n); it != known->end()) return it->second;
  bool flex = false;
  for (node* k : n->kids)
    if (!k->is_text && displayed(k) && height_spec(k).kind == hkind::flex) {
      flex = true;
      break;
    }
  known->emplace(n, flex);
  return flex;
}

// Layout recurses once per level: elements nested deeper than this (far beyond what any page needs) are not
// laid out and count as not displayed, so that markup nested without end cannot overflow the stack.
constexpr int kMaxLayoutDepth = 512;
int g_layout_depth = 0;

struct layout_level {
  layout_level() { ++g_layout_depth; }
  ~layout_level() { --g_layout_depth; }
};

bool is_control_tag(const std::string& t) {
  return t == "input" || t == "button" || t == "select" || t == "progress" || t == "textarea" || t == "img";
}

void read_box(node* n) {
  static const char* const sides[] = {"top", "right", "bottom", "left"};
  for (int i = 0; i < 4; ++i) {
    n->box.margin[i] = px_value(n, std::string("margin-") + sides[i], 0);
    n->box.border[i] = std::max(0, px_value(n, std::string("border-") + sides[i] + "-width", 0));
    n->box.padding[i] = std::max(0, px_value(n, std::string("padding-") + sides[i], 0));
  }
}

int vertical_extras(const layout_box& b) { return b.border[0] + b.border[2] + b.padding[0] + b.padding[2]; }
int margin_height(const layout_box& b) { return b.height + b.margin[0] + b.margin[2]; }

// Lays n out with its border box at (x, y); width is the margin-box width available; definite is the
// border-box height the parent decided (flex or percentage), or -1.
void layout_node(node* n, int x, int y, int avail_width, int definite);
void layout_children_in_flow(node* n, int definite_content, std::vector<node*>* popups);

int fixed_rows(node* n) { return std::max(0, to_int(get_attr(n, "fixedrows"), 0)); }

void move_subtree(node* n, int dx, int dy) {
  if (!dx && !dy) return;
  std::vector<node*> stack{n};
  while (!stack.empty()) {
    node* m = stack.back();
    stack.pop_back();
    m->box.x += dx;
    m->box.y += dy;
    for (node* c : m->kids)
      if (!c->is_text && c->box.displayed) stack.push_back(c);  // what is not shown has no place
  }
}

// ---- side by side ----------------------------------------------------------------------------------------------

// Children with a width take it; the others share what is left, by their "N*" width or equally.
void layout_row(node* n, const std::vector<node*>& kids, int cx, int cy, int cw) {
  std::vector<int> fixed(kids.size(), -1), weight(kids.size(), 0);
  int used = 0, weights = 0;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    read_box(kids[i]);
    column c = column_of(kids[i]);
    if (c.fixed >= 0) {
      fixed[i] = c.fixed + (c.percent >= 0 ? cw * c.percent / 100 : 0);
      used += fixed[i];
    } else {
      weight[i] = c.weight;
      weights += c.weight;
    }
  }
  const int left = std::max(0, cw - used);
  int x = cx, given = 0, seen = 0, tallest = 0;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    int share = fixed[i];
    if (share < 0) {
      seen += weight[i];
      share = weights ? left * seen / weights - given : 0;
      given += share;
    }
    layout_node(kids[i], x, cy, share, -1);
    x += share;
    tallest = std::max(tallest, margin_height(kids[i]->box));
  }
  n->box.content_height = tallest;
}

// ---- lines -----------------------------------------------------------------------------------------------------
// The engine measures no glyphs: a word's width is estimated from the font size (an average glyph of about
// 0.55 em, a space 0.3 em), enough to put a check box beside its label and to break lines near where a
// browser breaks them.

// The inherited font size. Asked for every element (each line's height depends on it), so the answers are kept
// while nothing changed (every change moves g_style_gen): a walk up stops at the first ancestor already known,
// and a document nested deep costs one pass, not one pass per level.
int font_px(node* n) {
  static auto* known = new std::unordered_map<const node*, int>();
  static std::uint64_t known_gen = 0;
  if (known_gen != g_style_gen) {
    known->clear();
    known_gen = g_style_gen;
  }
  static thread_local std::vector<node*> path;
  path.clear();
  int f = kDefaultFontPx;
  for (node* x = n; x; x = x->parent) {
    if (x->is_text) continue;
    if (auto it = known->find(x); it != known->end()) {
      f = it->second;
      break;
    }
    path.push_back(x);
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const int own = px_value(*it, "font-size", -1);
    if (own > 0) f = own;
    known->emplace(*it, f);
  }
  return f;
}

int text_width(const std::wstring& t, int font) {
  int glyphs = 0, spaces = 0;
  bool in_space = false;
  for (wchar_t c : t) {
    if (std::iswspace(c)) {
      if (!in_space) ++spaces;
      in_space = true;
    } else {
      ++glyphs;
      in_space = false;
    }
  }
  return (glyphs * font * 11 + 19) / 20 + (spaces * font * 3 + 9) / 10;
}

bool blank(const std::wstring& t) {
  return std::all_of(t.begin(), t.end(), [](wchar_t c) { return std::iswspace(c) != 0; });
}

int intrinsic_width(node* k, int avail, int depth);

// The width of n's content laid out without breaking lines: the widest of its lines and blocks.
int content_width(node* n, int depth) {
  if (depth > kMaxIntrinsicDepth) return 0;
  int widest = 0, line = 0, font = -1;
  for (node* k : n->kids) {
    if (k->is_text) {
      if (k->text.empty()) continue;
      if (font < 0) font = font_px(n);
      line += text_width(k->text, font);
    } else if (displayed(k)) {
      int w = intrinsic_width(k, kUnbounded, depth + 1);
      if (inline_level(k) && !horizontal(n)) {
        line += w;
      } else {
        widest = std::max({widest, line, w});
        line = 0;
      }
    }
  }
  return std::max(widest, line);
}

// The margin-box width an inline element takes in its line.
int intrinsic_width(node* k, int avail, int depth) {
  read_box(k);
  const layout_box& b = k->box;
  const int extras = b.border[1] + b.border[3] + b.padding[1] + b.padding[3] + b.margin[1] + b.margin[3];
  int w = px_value(k, "width", -1);
  if (w < 0) w = default_control_width(k);
  if (w < 0) w = std::min(content_width(k, depth), std::max(0, avail - extras));
  return w + extras;
}

int text_alignment(node* n) {
  const std::wstring* a = style_value(n, "text-align");
  if (!a) return 0;
  if (*a == L"center") return 1;
  if (*a == L"right") return 2;
  return 0;
}

// A block child, or one line of inline children and words.
struct flow_item {
  node* block = nullptr;
  std::vector<node*> line;  // elements and text nodes, in order
  std::vector<int> widths;  // margin boxes of line, as estimated
  int width = 0, height = 0;
};

// Splits the children into blocks and lines; a run of inline children breaks into lines where the next one
// no longer fits the content width.
std::vector<flow_item> flow_items(node* n, const std::vector<node*>& kids, int cw) {
  std::vector<flow_item> items;
  const bool lines = !flex_column(n);
  int font = -1;
  bool open = false;     // the last item is a line still taking children
  std::size_t next = 0;  // kids holds the laid-out elements in the order of n->kids
  for (node* k : n->kids) {
    int w = 0;
    if (k->is_text) {
      if (!open && blank(k->text)) continue;  // white space between blocks
      if (k->text.empty()) continue;
      if (font < 0) font = font_px(n);
      w = text_width(k->text, font);
    } else {
      if (next >= kids.size() || kids[next] != k) continue;  // not laid out
      ++next;
      if (!lines || !inline_level(k)) {
        flow_item it;
        it.block = k;
        items.push_back(std::move(it));
        open = false;
        continue;
      }
      w = intrinsic_width(k, cw, 0) + line_gap(k);
    }
    if (!open || (items.back().width + w > cw && !items.back().line.empty())) {
      if (open && k->is_text && blank(k->text)) continue;  // a break eats the space
      items.emplace_back();
      open = true;
    }
    flow_item& it = items.back();
    it.line.push_back(k);
    it.widths.push_back(w);
    it.width += w;
  }
  // Trailing white space takes no room, and a line of white space alone is no line.
  std::vector<flow_item> out;
  out.reserve(items.size());
  for (flow_item& it : items) {
    while (!it.line.empty() && it.line.back()->is_text && blank(it.line.back()->text)) {
      it.width -= it.widths.back();
      it.line.pop_back();
      it.widths.pop_back();
    }
    if (it.block || !it.line.empty()) out.push_back(std::move(it));
  }
  return out;
}

// Lays out a line's elements side by side at y 0 (placed later) and sets its height: the tallest margin box,
// at least one line of text.
void layout_line(flow_item* it, int cx, int cw, int lh, int align) {
  int x = cx + (align == 1 ? std::max(0, cw - it->width) / 2 : align == 2 ? std::max(0, cw - it->width) : 0);
  int tallest = 0;
  for (std::size_t i = 0; i < it->line.size(); ++i) {
    node* k = it->line[i];
    if (!k->is_text) {
      const int gap = line_gap(k);
      layout_node(k, x + gap, 0, it->widths[i] - gap, -1);
      tallest = std::max(tallest, margin_height(k->box));
    }
    x += it->widths[i];
  }
  it->height = std::max(tallest, lh);
}

void layout_popup(node* k, int cw);

void layout_children(node* n, int definite_content) {
  std::vector<node*> popups;
  layout_children_in_flow(n, definite_content, &popups);
  const layout_box& b = n->box;
  const int cw = std::max(0, b.width - b.border[1] - b.border[3] - b.padding[1] - b.padding[3]);
  for (node* k : popups) layout_popup(k, cw);
}

void layout_children_in_flow(node* n, int definite_content, std::vector<node*>* popups_out) {
  std::vector<node*>& popups = *popups_out;
  layout_box& b = n->box;
  int cx = b.x + b.border[3] + b.padding[3];
  int cy = b.y + b.border[0] + b.padding[0];
  int cw = std::max(0, b.width - b.border[1] + 0 - b.border[3] - b.padding[1] - b.padding[3]);
  std::vector<node*> kids;
  for (node* k : n->kids)
    if (!k->is_text) {
      if (displayed(k) && !folded_away(k) && g_layout_depth < kMaxLayoutDepth) {
        if (k->state & STATE_POPUP)
          popups.push_back(k);
        else
          kids.push_back(k);
      } else
        hide_subtree(k);
    }
  if (kids.empty()) {
    bool text = false;
    for (node* k : n->kids)
      if (k->is_text && !k->text.empty()) text = true;
    int lh = line_height(n);
    b.content_height = (text || is_control_tag(n->tag)) ? lh : 0;
    return;
  }
  if (horizontal(n)) {
    layout_row(n, kids, cx, cy, cw);
    return;
  }
  // Vertical flow: block children stacked, runs of inline children (and words) in lines between them; flex
  // children share what the others leave of a definite height.
  std::vector<flow_item> items = flow_items(n, kids, cw);
  std::vector<int> flex(items.size(), 0), pct(items.size(), -1);
  int weights = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].block) continue;
    hspec h = height_spec(items[i].block);
    if (h.kind == hkind::flex && definite_content >= 0) {
      flex[i] = h.value;
      weights += h.value;
    } else if (h.kind == hkind::percent && definite_content >= 0) {
      pct[i] = definite_content * h.value / 100;
    }
  }
  const int lh = line_height(n);
  const int align = text_alignment(n);
  int used = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (flex[i]) continue;
    if (items[i].block) {
      layout_node(items[i].block, cx, 0, cw, pct[i]);
      used += margin_height(items[i].block->box);
    } else {
      layout_line(&items[i], cx, cw, lh, align);
      used += items[i].height;
    }
  }
  int left = definite_content >= 0 ? std::max(0, definite_content - used) : 0;
  int given = 0, seen = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!flex[i]) continue;
    node* k = items[i].block;
    seen += flex[i];
    int share = weights ? left * seen / weights - given : 0;
    given += share;
    read_box(k);
    layout_node(k, cx, 0, cw, std::max(0, share - k->box.margin[0] - k->box.margin[2]));
  }
  // Place the items: adjacent vertical margins collapse (a line has none); the leading fixed rows stay put
  // while the others move with the scroll position.
  int fixed = fixed_rows(n);
  int at = cy, prev_mb = 0, element = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    flow_item& it = items[i];
    if (!it.block) {
      int ly = at + prev_mb;
      at = ly + it.height;
      prev_mb = 0;
      int shift = element < fixed ? 0 : -n->scroll_y;
      for (node* k : it.line) {
        if (k->is_text) continue;
        ++element;
        move_subtree(k, 0, ly + shift);  // laid out at 0 (plus its margin) within the line
      }
      continue;
    }
    node* k = it.block;
    int mt = k->box.margin[0];
    int ky = at + (i == 0 ? mt : std::max(prev_mb, mt));
    at = ky + k->box.height;
    prev_mb = k->box.margin[2];
    int shift = element++ < fixed ? 0 : -n->scroll_y;
    move_subtree(k, 0, ky + shift - k->box.y);
  }
  b.content_height = at + prev_mb - cy;
}

void layout_node(node* n, int x, int y, int avail_width, int definite) {
  layout_level level;
  layout_box& b = n->box;
  read_box(n);
  b.displayed = true;
  b.x = x + b.margin[3];
  b.y = y + b.margin[0];
  int w = px_value(n, "width", -1);
  b.width = w >= 0 ? w + b.border[1] + b.border[3] + b.padding[1] + b.padding[3]
                   : std::max(0, avail_width - b.margin[1] - b.margin[3]);
  hspec h = height_spec(n);
  int content = -1;
  if (definite >= 0)
    content = std::max(0, definite - vertical_extras(b));
  else if (h.kind == hkind::px)
    content = h.value;
  layout_children(n, content);
  // An open drop-down list keeps the height of one line; its items lie over what follows.
  if (content < 0 && (n->state & STATE_EXPANDED) && is_dropdown(n))
    b.content_height = std::min(b.content_height, line_height(n));
  if (content < 0) content = b.content_height;
  b.height = content + vertical_extras(b);
  int max_scroll = std::max(0, b.content_height - content);
  if (n->scroll_y > max_scroll) {
    n->scroll_y = max_scroll;
    note_change(n, change::attributes);  // the screen shows the offset
  }
}

// Out of the flow, over the document: at the point that opened it, else below its owner; moved back inside
// the view where it would leave it.
void layout_popup(node* k, int cw) {
  view* v = k->doc;
  POINT at = v && v->popup_at ? *v->popup_at : POINT{k->parent ? k->parent->box.x : 0, 0};
  const int w = intrinsic_width(k, std::max(cw, 1), 0);
  layout_node(k, 0, 0, w, -1);
  const int h = margin_height(k->box);
  if (v) {
    if (at.x + w > v->width) at.x = std::max(0, v->width - w);
    if (at.y + h > v->height) at.y = std::max(0, at.y - h);
  }
  move_subtree(k, at.x, at.y);
}

}  // namespace

POINT popup_offset(node* popup) {
  if (popup->doc) ensure_layout(popup->doc);
  const node* p = popup->parent;
  if (!p) return POINT{popup->box.x, popup->box.y};
  return POINT{popup->box.x - popup->box.margin[3] - (p->box.x + p->box.border[3]),
               popup->box.y - popup->box.margin[0] - (p->box.y + p->box.border[0]) + p->scroll_y};
}

bool inline_level(node* n) {
  if (n->is_text) return false;
  if (const std::wstring* d = style_value(n, "display"); d && !d->empty())
    return *d == L"inline" || *d == L"inline-block";
  static const char* const tags[] = {"a",      "abbr", "b",     "button",   "code",   "em",    "font",
                                     "i",      "img",  "input", "label",    "select", "small", "span",
                                     "strong", "sub",  "sup",   "textarea", "u"};
  for (const char* t : tags)
    if (n->tag == t) return true;
  return false;
}

bool flows_in_line(node* n) {
  node* p = n->parent;
  return p && !p->is_text && inline_level(n) && displayed(n) && !horizontal(p) && !flex_column(p);
}

int line_gap(node* n) {
  if (!n->pos || !flows_in_line(n)) return 0;
  node* before = n->parent->kids[n->pos - 1];
  if (before->is_text || !flows_in_line(before)) return 0;
  return text_width(L" ", font_px(n->parent));
}

int default_control_width(node* n) {
  if (n->tag == "textarea") return 200;
  if (is_dropdown(n)) return content_width(n, 0) + kDropArrow;  // its widest item, whichever is shown
  if (n->tag != "input") return -1;
  const std::wstring* t = get_attr(n, "type");
  std::wstring type = t ? *t : L"text";
  for (auto& c : type) c = static_cast<wchar_t>(std::towlower(c));
  if (type == L"checkbox" || type == L"radio") return kCheckWidth;
  if (type == L"text" || type == L"password" || type.empty()) return 120;
  if (type == L"button" || type == L"submit" || type == L"reset") {
    const std::wstring* v = get_attr(n, "value");
    return v ? text_width(*v, font_px(n)) : 0;
  }
  return -1;
}

column column_of(node* k) {
  column c;
  const std::wstring* v = style_value(k, "width");
  const int extras = horizontal_extras(k);
  if (int w = px_value(k, "width", -1); w >= 0) {
    c.fixed = w + extras;
  } else if (v) {
    hspec s = size_spec(*v);
    if (s.kind == hkind::percent) {
      c.percent = s.value;
      c.fixed = extras;
    } else if (s.kind == hkind::flex) {
      c.weight = s.value;
    }
  }
  return c;
}

void invalidate_layout(view* v) {
  if (v) v->layout_valid = false;
}

void ensure_layout(view* v) {
  if (!v || v->layout_valid || !v->root) return;
  v->layout_valid = true;
  node* root = v->root;
  read_box(root);
  int definite = px_value(root, "height", -1) >= 0 ? -1 : v->height;
  layout_node(root, 0, 0, v->width, definite);
  v->layout_valid = true;
}

bool is_visible(node* n) {
  if (!n || n->dead || !n->doc) return false;
  for (node* x = n; x; x = x->parent) {
    if (x->is_text) continue;
    const std::wstring* d = style_value(x, "display");
    if (d && *d == L"none") return false;
    const std::wstring* vis = style_value(x, "visibility");
    if (vis && (*vis == L"hidden" || *vis == L"collapse")) return false;
  }
  return true;
}

bool get_location(node* n, UINT areas, RECT* out) {
  view* v = n->doc;
  if (!v) return false;
  ensure_layout(v);
  const layout_box& b = n->box;
  if (!b.displayed) {
    *out = RECT{0, 0, 0, 0};
    return true;
  }
  int left = b.x, top = b.y, right = b.x + b.width, bottom = b.y + b.height;
  switch (areas & 0xF0) {
    case MARGIN_BOX:
      left -= b.margin[3];
      top -= b.margin[0];
      right += b.margin[1];
      bottom += b.margin[2];
      break;
    case BORDER_BOX:
      break;
    case PADDING_BOX:
      left += b.border[3];
      top += b.border[0];
      right -= b.border[1];
      bottom -= b.border[2];
      break;
    case SCROLLABLE_AREA:
    case CONTENT_BOX:
    default:
      left += b.border[3] + b.padding[3];
      top += b.border[0] + b.padding[0];
      right -= b.border[1] + b.padding[1];
      bottom -= b.border[2] + b.padding[2];
      if ((areas & 0xF0) == SCROLLABLE_AREA) {
        // Below the leading fixed rows, which do not scroll.
        int fixed = fixed_rows(n);
        for (std::size_t i = 0, seen = 0; i < n->kids.size() && static_cast<int>(seen) < fixed; ++i) {
          node* k = n->kids[i];
          if (k->is_text) continue;
          ++seen;
          if (k->box.displayed) top = std::max(top, k->box.y + k->box.height + k->box.margin[2]);
        }
        bottom = std::max(bottom, top);
      }
      break;
  }
  int ox = 0, oy = 0;
  switch (areas & 0x0F) {
    case SELF_RELATIVE:
      ox = b.x;
      oy = b.y;
      break;
    case CONTAINER_RELATIVE:
      if (n->parent) {
        const layout_box& p = n->parent->box;
        ox = p.x + p.border[3] + p.padding[3];
        oy = p.y + p.border[0] + p.padding[0];
      }
      break;
    case ROOT_RELATIVE:
      // Document coordinates: undo the scrolling of the ancestors.
      for (node* a = n->parent; a; a = a->parent) oy -= a->scroll_y;
      break;
    default:  // VIEW_RELATIVE
      break;
  }
  *out = RECT{left - ox, top - oy, right - ox, bottom - oy};
  return true;
}

void scroll_to_view(node* n, bool to_top) {
  view* v = n->doc;
  if (!v) return;
  ensure_layout(v);
  for (node* c = n->parent; c; c = c->parent) {
    const layout_box& cb = c->box;
    int inner = cb.height - vertical_extras(cb);
    if (cb.content_height <= inner) continue;  // not a scroll container: nothing to do here
    RECT area;
    get_location(c, VIEW_RELATIVE | SCROLLABLE_AREA, &area);
    RECT me;
    get_location(n, VIEW_RELATIVE | MARGIN_BOX, &me);
    int delta = 0;
    if (to_top || me.top < area.top)
      delta = me.top - area.top;
    else if (me.bottom > area.bottom)
      delta = me.bottom - area.bottom;
    int max_scroll = std::max(0, cb.content_height - inner);
    int s = std::clamp(c->scroll_y + delta, 0, max_scroll);
    if (s != c->scroll_y) {
      c->scroll_y = s;
      note_change(c, change::attributes);
      v->layout_valid = false;
      ensure_layout(v);
    }
    return;
  }
}

bool scroll_wheel(node* target, int delta) {
  view* v = target->doc;
  if (!v || delta == 0) return false;
  ensure_layout(v);
  const int by = -delta * kWheelLines * kLineHeight / 120;
  for (node* c = target; c; c = c->parent) {
    if (c->is_text) continue;
    const layout_box& cb = c->box;
    const int max_scroll = std::max(0, cb.content_height - (cb.height - vertical_extras(cb)));
    if (!max_scroll) continue;  // not a scroll container
    const int s = std::clamp(c->scroll_y + by, 0, max_scroll);
    if (s == c->scroll_y) continue;  // at its end: the one around it scrolls
    c->scroll_y = s;
    note_change(c, change::attributes);
    v->layout_valid = false;
    ensure_layout(v);
    return true;
  }
  return false;
}

node* hit_test(view* v, int x, int y) {
  ensure_layout(v);
  node* n = v->root;
  if (!n) return nullptr;
  for (;;) {
    node* next = nullptr;
    for (auto it = n->kids.rbegin(); it != n->kids.rend(); ++it) {
      node* k = *it;
      if (k->is_text || !k->box.displayed || !is_visible(k)) continue;
      const layout_box& b = k->box;
      if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) {
        next = k;
        break;
      }
    }
    if (!next) return n;
    n = next;
  }
}

namespace {

void collect_subscribed(node* n, UINT group, std::vector<HELEMENT>* out) {
  walk_subtree(n, [group, out](node* x) {
    if (x->is_text || !x->box.displayed) return false;
    for (auto& e : x->handlers)
      if (e.groups & group) {
        out->push_back(handle_of(x));
        break;
      }
    return true;
  });
}

}  // namespace

void send_size_events(view* v) {
  ensure_layout(v);
  if (!v->root) return;
  std::vector<HELEMENT> list;
  collect_subscribed(v->root, HANDLE_SIZE, &list);
  for (HELEMENT h : list) {
    node* n = lookup(h);
    if (!n) continue;
    ensure_layout(v);
    if (n->box.width == n->box.prev_width && n->box.height == n->box.prev_height) continue;
    n->box.prev_width = n->box.width;
    n->box.prev_height = n->box.height;
    deliver(n, HANDLE_SIZE, nullptr);
  }
}

void paint(view* v) {
  send_size_events(v);
  if (!v->root) return;
  ++v->draw_count;
  std::vector<HELEMENT> list;
  collect_subscribed(v->root, HANDLE_DRAW, &list);
  for (HELEMENT h : list) {
    node* n = lookup(h);
    if (!n) continue;
    DRAW_PARAMS p{};
    p.cmd = DRAW_CONTENT;
    get_location(n, VIEW_RELATIVE | BORDER_BOX, &p.area);
    deliver(n, HANDLE_DRAW, &p);
  }
}

// A line's height: the element's own px line-height, else one that holds its font's ascenders and descenders
// (1.25 em, never less than the engine's usual 18 pixels), so that large text is not cut at its foot.
int horizontal_extras(node* n) {
  int extras = 0;
  for (const char* side : {"right", "left"})
    extras += std::max(0, px_value(n, std::string("border-") + side + "-width", 0)) +
              std::max(0, px_value(n, std::string("padding-") + side, 0)) +
              px_value(n, std::string("margin-") + side, 0);
  return extras;
}

int line_height(node* n) {
  const int own = px_value(n, "line-height", -1);
  if (own >= 0) return own;
  return std::max(kLineHeight, (font_px(n) * 5 + 3) / 4);
}

}  // namespace platform::htmlayout::engine
