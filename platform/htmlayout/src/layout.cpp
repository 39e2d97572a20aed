// A minimal box model: block flow (children stacked), horizontal flow for table rows and "flow: horizontal",
// heights from CSS px, percentages or flex ("*", "2*") or from the content, margins, borders and padding in
// px, vertical scrolling with fixed leading rows ("fixedrows"). Nothing is painted.
#include <algorithm>
#include <cwctype>

#include "engine.h"

namespace platform::htmlayout::engine {

namespace {

constexpr int kLineHeight = 18;

enum class hkind { auto_h, px, percent, flex };

struct hspec {
  hkind kind = hkind::auto_h;
  int value = 0;  // px, percent or flex weight
};

hspec height_spec(node* n) {
  hspec h;
  const std::wstring* v = style_value(n, "height");
  if (!v || v->empty()) return h;
  std::wstring s = *v;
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

int fixed_rows(node* n) { return std::max(0, to_int(get_attr(n, "fixedrows"), 0)); }

void layout_children(node* n, int definite_content) {
  layout_box& b = n->box;
  int cx = b.x + b.border[3] + b.padding[3];
  int cy = b.y + b.border[0] + b.padding[0];
  int cw = std::max(0, b.width - b.border[1] + 0 - b.border[3] - b.padding[1] - b.padding[3]);
  std::vector<node*> kids;
  for (node* k : n->kids)
    if (!k->is_text) {
      if (displayed(k) && g_layout_depth < kMaxLayoutDepth)
        kids.push_back(k);
      else
        hide_subtree(k);
    }
  if (kids.empty()) {
    bool text = false;
    for (node* k : n->kids)
      if (k->is_text && !k->text.empty()) text = true;
    int lh = px_value(n, "line-height", kLineHeight);
    b.content_height = (text || is_control_tag(n->tag)) ? lh : 0;
    return;
  }
  if (horizontal(n)) {
    int each = cw / static_cast<int>(kids.size());
    int tallest = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      node* k = kids[i];
      layout_node(k, cx + each * static_cast<int>(i), cy, each, -1);
      tallest = std::max(tallest, margin_height(k->box));
    }
    b.content_height = tallest;
    return;
  }
  // Vertical flow: flex children share what the others leave of a definite height.
  std::vector<int> flex(kids.size(), 0), pct(kids.size(), -1);
  int weights = 0;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    hspec h = height_spec(kids[i]);
    if (h.kind == hkind::flex && definite_content >= 0) {
      flex[i] = h.value;
      weights += h.value;
    } else if (h.kind == hkind::percent && definite_content >= 0) {
      pct[i] = definite_content * h.value / 100;
    }
  }
  int used = 0;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    if (flex[i]) continue;
    layout_node(kids[i], cx, 0, cw, pct[i]);
    used += margin_height(kids[i]->box);
  }
  int left = definite_content >= 0 ? std::max(0, definite_content - used) : 0;
  int given = 0, seen = 0;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    if (!flex[i]) continue;
    node* k = kids[i];
    seen += flex[i];
    int share = weights ? left * seen / weights - given : 0;
    given += share;
    read_box(k);
    layout_node(k, cx, 0, cw, std::max(0, share - k->box.margin[0] - k->box.margin[2]));
  }
  // Place the children: adjacent vertical margins collapse; the leading fixed rows stay put while the
  // others move with the scroll position.
  int fixed = fixed_rows(n);
  int at = cy, prev_mb = 0;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    node* k = kids[i];
    int mt = k->box.margin[0];
    int ky = at + (i == 0 ? mt : std::max(prev_mb, mt));
    at = ky + k->box.height;
    prev_mb = k->box.margin[2];
    int shift = static_cast<int>(i) < fixed ? 0 : -n->scroll_y;
    int dy = ky + shift - k->box.y;
    std::vector<node*> stack{k};
    while (!stack.empty()) {
      node* m = stack.back();
      stack.pop_back();
      m->box.y += dy;
      for (node* c : m->kids)
        if (!c->is_text && c->box.displayed) stack.push_back(c);  // what is not shown has no place
    }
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
  if (content < 0) content = b.content_height;
  b.height = content + vertical_extras(b);
  int max_scroll = std::max(0, b.content_height - content);
  if (n->scroll_y > max_scroll) n->scroll_y = max_scroll;
}

}  // namespace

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
      v->layout_valid = false;
      ensure_layout(v);
    }
    return;
  }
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

}  // namespace platform::htmlayout::engine
