// Keyboard focus navigation: Tab and Shift+Tab move the focus through the document's focusable elements, and
// the focus leaves an element the user can no longer reach (hidden, or the document going away).
//
// The order is HTML's: first the elements with a positive "tabindex", by that number (document order among
// equal numbers), then the other focusable elements in document order (a built-in control, or an element with
// "tabindex" 0). A negative "tabindex" makes an element focusable by a click but leaves it out of the order.
// Disabled and invisible elements (and the folded items of a closed drop-down list) are skipped; the order
// wraps around at both ends.
#include <algorithm>

#include "engine.h"

namespace platform::htmlayout::engine {

namespace {

constexpr UINT kVkTab = 0x09;

bool control_focusable(node* n) {
  builtin* c = control_of(n);
  return c && c->focusable();
}

// The element's place in the order: 0 when it is not in it, else its "tabindex" (positive) or -1 for the
// elements that follow the numbered ones.
int tab_rank(node* n) {
  if (n->is_text || n->dead) return 0;
  const std::wstring* index = get_attr(n, "tabindex");
  if (index) {
    const int value = to_int(index, 0);
    if (value < 0) return 0;
    if (value > 0) return value;
    return -1;
  }
  return control_focusable(n) ? -1 : 0;
}

std::vector<node*> tab_order(view* v) {
  std::vector<std::pair<int, node*>> ranked;
  if (!v->root) return {};
  walk_subtree(v->root, [&](node* x) {
    if (x->is_text) return false;
    if (x->dead || is_disabled(x) || !is_visible(x) || folded_away(x)) return false;
    if (const int rank = tab_rank(x)) ranked.emplace_back(rank, x);
    return true;
  });
  // Positive numbers first, ascending; then the rest; document order kept within each.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    const int ka = a.first > 0 ? a.first : INT32_MAX;
    const int kb = b.first > 0 ? b.first : INT32_MAX;
    return ka < kb;
  });
  std::vector<node*> out;
  out.reserve(ranked.size());
  for (auto& r : ranked) out.push_back(r.second);
  return out;
}

}  // namespace

bool move_focus(view* v, bool backward) {
  const std::vector<node*> order = tab_order(v);
  if (order.empty()) return false;
  node* current = focus_of(v);
  auto at = std::find(order.begin(), order.end(), current);
  node* next = nullptr;
  if (at == order.end()) {
    next = backward ? order.back() : order.front();
  } else if (backward) {
    next = at == order.begin() ? order.back() : *(at - 1);
  } else {
    next = (at + 1) == order.end() ? order.front() : *(at + 1);
  }
  set_focus(v, next, false);
  if (node* n = focus_of(v)) scroll_to_view(n, false);
  return true;
}

bool navigate_by_key(view* v, UINT cmd, UINT code, UINT alt_state) {
  if (cmd != KEY_DOWN || code != kVkTab) return false;
  if (alt_state & (CONTROL_KEY_PRESSED | ALT_KEY_PRESSED)) return false;
  return move_focus(v, (alt_state & SHIFT_KEY_PRESSED) != 0);
}

void drop_unreachable_focus(view* v) {
  node* n = focus_of(v);
  if (n && (is_disabled(n) || !is_visible(n))) set_focus(v, nullptr, false);
}

}  // namespace platform::htmlayout::engine
