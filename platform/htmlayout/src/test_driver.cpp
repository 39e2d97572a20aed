// The test-driving interface: headless documents and synthetic input.
#include <algorithm>

#include "engine.h"
#include "htmlayout_test.h"

using namespace platform::htmlayout::engine;

namespace platform::htmlayout::test {

namespace {

// Selection callback for document::find: it writes each element it is given into the HELEMENT that
// param points to, so find returns whichever handle was stored last, or null when nothing matched.
BOOL CALLBACK first_cb(HELEMENT he, LPVOID param) {
  *static_cast<HELEMENT*>(param) = he;
  return TRUE;
}

// Lays out the element's document first, when it has one, so the box is current. The point is
// relative to the element's own box: a 100×20 box gives (50,10).
POINT centre(node* n) {
  if (n->doc) ensure_layout(n->doc);
  return POINT{n->box.width / 2, n->box.height / 2};
}

// One element's line of the dump, indented by its depth below the dumped element.
void dump_node(node* n, int depth, std::string* out) {
  // Text nodes get no line of their own; their text appears as their parent's quoted text.
  if (n->is_text) return;
  out->append(static_cast<std::size_t>(depth) * 2, ' ');
  *out += n->tag;
  if (const std::wstring* id = get_attr(n, "id")) *out += "#" + to_utf8(*id);
  if (const std::wstring* cls = get_attr(n, "class")) {
    // Runs of spaces are skipped and empty words are dropped, so class="x  y " gives ".x.y".
    std::wstring c = *cls;
    std::size_t i = 0;
    while (i < c.size()) {
      while (i < c.size() && c[i] == L' ') ++i;
      std::size_t j = c.find(L' ', i);
      if (j == std::wstring::npos) j = c.size();
      if (j > i) *out += "." + to_utf8(c.substr(i, j - i));
      i = j;
    }
  }
  // Every other attribute follows as " [name=value]", in the order the node keeps them.
  for (auto& a : n->attrs) {
    if (a.first == "id" || a.first == "class") continue;
    *out += " [" + a.first + "=" + to_utf8(a.second) + "]";
  }
  static const std::pair<UINT, const char*> names[] = {
      {STATE_FOCUS, "focus"},       {STATE_CURRENT, "current"},   {STATE_CHECKED, "checked"},
      {STATE_DISABLED, "disabled"}, {STATE_EXPANDED, "expanded"}, {STATE_COLLAPSED, "collapsed"},
      {STATE_VISITED, "visited"},   {STATE_ANCHOR, "anchor"},     {STATE_POPUP, "popup"}};
  // Each set state bit adds " :name", e.g. a focused, checked box gives " :focus :checked".
  for (auto& [bit, name] : names)
    if (n->state & bit) *out += std::string(" :") + name;
  std::wstring own;
  // A control that reports its own text supplies it. Otherwise only the direct text children are
  // joined, so a span's text is not repeated on its parent's line.
  if (builtin* c = control_of(n); c && c->get_text(n, &own)) {
  } else {
    own.clear();
    for (node* k : n->kids)
      if (k->is_text) own += k->text;
  }
  if (!own.empty()) *out += " \"" + to_utf8(own) + "\"";
  *out += "\n";
}

}  // namespace

// Creates the view for hwnd() and sets its viewport directly, because no WM_SIZE reaches a test
// document.
document::document(int width, int height) : key_(new char('d')) {
  view* v = view_of(hwnd(), true);
  v->width = width;
  v->height = height;
}

// destroy_view unloads the document; the view itself is freed once no event delivery is running on
// it.
document::~document() { destroy_view(hwnd()); }

bool document::load(std::string_view utf8_html) {
  return HTMLayoutLoadHtml(hwnd(), reinterpret_cast<LPCBYTE>(utf8_html.data()), static_cast<UINT>(utf8_html.size())) !=
         FALSE;
}

HELEMENT document::root() const {
  HELEMENT h = nullptr;
  HTMLayoutGetRootElement(hwnd(), &h);
  return h;
}

HELEMENT document::find(const char* selector) const {
  HELEMENT found = nullptr;
  HTMLayoutSelectElements(root(), selector, &first_cb, &found);
  return found;
}

// A handle that no longer names a node is ignored. pos is relative to the element's box, as centre
// gives it.
void mouse(HELEMENT he, UINT cmd, UINT buttons, UINT alt_state, POINT pos) {
  if (node* n = lookup(he)) input_mouse(n, cmd, buttons, alt_state, pos);
}

void click_at(HELEMENT he, int x, int y, UINT alt_state) {
  mouse(he, MOUSE_DOWN, MAIN_MOUSE_BUTTON, alt_state, POINT{x, y});
  mouse(he, MOUSE_UP, MAIN_MOUSE_BUTTON, alt_state, POINT{x, y});
}

void click(HELEMENT he, UINT alt_state) {
  node* n = lookup(he);
  if (!n) return;
  POINT c = centre(n);
  click_at(he, c.x, c.y, alt_state);
}

// The window system's order for a double click: the second press arrives as MOUSE_DCLICK, between
// the first release and the second.
void double_click(HELEMENT he, UINT alt_state) {
  node* n = lookup(he);
  if (!n) return;
  POINT c = centre(n);
  mouse(he, MOUSE_DOWN, MAIN_MOUSE_BUTTON, alt_state, c);
  mouse(he, MOUSE_UP, MAIN_MOUSE_BUTTON, alt_state, c);
  mouse(he, MOUSE_DCLICK, MAIN_MOUSE_BUTTON, alt_state, c);
  mouse(he, MOUSE_UP, MAIN_MOUSE_BUTTON, alt_state, c);
}

void right_click(HELEMENT he, UINT alt_state) {
  node* n = lookup(he);
  if (!n) return;
  POINT c = centre(n);
  mouse(he, MOUSE_DOWN, PROP_MOUSE_BUTTON, alt_state, c);
  mouse(he, MOUSE_UP, PROP_MOUSE_BUTTON, alt_state, c);
}

void wheel(HELEMENT he, int delta) {
  node* n = lookup(he);
  if (!n) return;
  // The delta travels in the buttons argument, cast to UINT, as window_binding.cpp does for
  // WM_MOUSEWHEEL; a negative delta keeps its bits.
  mouse(he, MOUSE_WHEEL, static_cast<UINT>(delta), 0, centre(n));
}

void focus(HELEMENT he) {
  node* n = lookup(he);
  if (n && n->doc) set_focus(n->doc, n, false);
}

HELEMENT focused(HWND hwnd) {
  view* v = view_of(hwnd, false);
  return v ? handle_of(focus_of(v)) : nullptr;
}

void key(HELEMENT he, UINT virtual_key, UINT alt_state) {
  node* n = lookup(he);
  // Keys go to the focused element, so the target is focused first unless it already has the
  // focus.
  if (n && n->doc && focus_of(n->doc) != n) set_focus(n->doc, n, false);
  view* v = n ? n->doc : nullptr;
  if (!v) return;
  input_key(v, KEY_DOWN, virtual_key, alt_state);
  input_key(v, KEY_UP, virtual_key, alt_state);
}

void type(HELEMENT he, std::wstring_view text) {
  node* n = lookup(he);
  if (!n || !n->doc) return;
  view* v = n->doc;
  if (focus_of(v) != n) set_focus(v, n, false);
  // Each character is sent as a KEY_CHAR alone, with no KEY_DOWN or KEY_UP and no modifiers.
  for (wchar_t c : text) input_key(v, KEY_CHAR, static_cast<UINT>(c), 0);
}

void scroll(HELEMENT scrollbar, int pos) {
  if (node* n = lookup(scrollbar)) scrollbar_scroll(n, pos);
}

int scroll_position(HELEMENT he) {
  node* n = lookup(he);
  if (!n) return 0;
  // Layout runs first so scroll_y reflects the current viewport; an unknown handle reads as 0.
  if (n->doc) ensure_layout(n->doc);
  return n->scroll_y;
}

void pump(HWND hwnd) {
  if (view* v = view_of(hwnd, false)) engine::pump(v);
}

void set_viewport(HWND hwnd, int width, int height) {
  // Creates the view if needed and does what HTMLayoutProcND does for WM_SIZE: layout is
  // invalidated, then size events are sent.
  view* v = view_of(hwnd, true);
  if (!v) return;
  v->width = width;
  v->height = height;
  invalidate_layout(v);
  send_size_events(v);
}

void paint(HWND hwnd) {
  if (view* v = view_of(hwnd, false)) engine::paint(v);
}

std::string dump(HELEMENT he) {
  std::string out;
  if (node* n = lookup(he))
    walk_subtree(n, [n, &out](node* x) {
      if (x->is_text) return false;
      int depth = 0;
      for (node* p = x; p != n; p = p->parent) ++depth;
      dump_node(x, depth, &out);
      return true;
    });
  return out;
}

std::size_t picture_bytes_kept(HWND hwnd) {
  std::size_t bytes = 0;
  if (view* v = view_of(hwnd, false))
    for (auto& [address, data] : v->images) bytes += data ? data->size() : 0;
  return bytes;
}

}  // namespace platform::htmlayout::test
