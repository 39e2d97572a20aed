// Input as a window delivers it: mouse and keys, focus moves, context menus.
#include <cwctype>

#include "engine.h"

namespace platform::htmlayout::engine {

namespace {

// An element can take focus if its built-in control says it is focusable, or if it has any
// tabindex attribute, whatever its value.
bool focusable(node* n) {
  if (builtin* c = control_of(n))
    if (c->focusable()) return true;
  return get_attr(n, "tabindex") != nullptr;
}

// Walks from n up through its ancestors, and the first one with a context-menu style decides
// alone. Its selector is searched depth-first, in document order, over the whole document except
// the root. The first match is the menu; with no match there is no menu.
node* context_menu_for(node* n) {
  for (node* x = n; x; x = x->parent) {
    if (x->is_text) continue;
    const std::wstring* v = style_value(x, "context-menu");
    if (!v || v->empty() || *v == L"none") continue;
    std::wstring sel = *v;
    // Strips a selector(...) wrapper, so "selector(#menu)" (15 characters) becomes substr(9, 5),
    // which is "#menu".
    if (sel.compare(0, 9, L"selector(") == 0 && sel.back() == L')') sel = sel.substr(9, sel.size() - 10);
    const selector_list* list = cached_selector(sel);
    if (!list || !x->doc || !x->doc->root) return nullptr;
    std::vector<node*> stack{x->doc->root};
    while (!stack.empty()) {
      node* m = stack.back();
      stack.pop_back();
      if (m->is_text) continue;
      if (m != x->doc->root && matches(m, *list)) return m;
      // Children are pushed in reverse so that the first child is popped first, which keeps
      // document order.
      for (auto it = m->kids.rbegin(); it != m->kids.rend(); ++it) stack.push_back(*it);
    }
    return nullptr;
  }
  return nullptr;
}

bool inside(node* n, node* container) {
  for (node* x = n; x; x = x->parent)
    if (x == container) return true;
  return false;
}

}  // namespace

bool input_mouse(node* target, UINT cmd, UINT buttons, UINT alt_state, POINT pos) {
  view* v = target->doc;
  HELEMENT th = handle_of(target);
  if (v) ensure_layout(v);
  if (v && cmd == MOUSE_DOWN) {
    // A press outside the open popup closes it before the event is dispatched.
    node* popup = lookup(v->popup);
    if (popup && !inside(target, popup)) close_popup(v);
  }
  MOUSE_PARAMS p{};
  p.cmd = cmd;
  p.target = th;
  p.pos = pos;
  // Adds the target box's origin to pos. With the box at (100, 40) and pos at (5, 6), the result
  // is (105, 46).
  p.pos_document = POINT{target->box.x + pos.x, target->box.y + pos.y};
  p.button_state = buttons;
  p.alt_state = alt_state;
  bool handled = propagate(target, HANDLE_MOUSE, &p, v);
  // After handlers run, the element may be gone, so the handle is resolved again before anything
  // more is done.
  target = lookup(th);
  if (!target || !v || v->retired) return handled;
  if (cmd == MOUSE_DOWN) {
    // The nearest focusable element takes the focus; a press on nothing focusable leaves the focused one.
    node* taker = nullptr;
    for (node* x = target; x && !taker; x = x->parent)
      if (!x->is_text && focusable(x) && !is_disabled(x)) taker = x;
    // Set only for the duration of set_focus, which marks this focus change as coming from the
    // mouse.
    v->mouse_context = true;
    set_focus(v, taker, true);
    v->mouse_context = false;
  }
  target = lookup(th);
  // For an unhandled wheel event, buttons carries the wheel delta.
  if (target && !handled && cmd == MOUSE_WHEEL) handled = scroll_wheel(target, static_cast<int>(buttons));
  if (target && !handled && cmd == MOUSE_UP && (buttons & PROP_MOUSE_BUTTON))
    if (node* menu = context_menu_for(target)) {
      v->popup_at = p.pos_document;  // a context menu opens where it was asked for
      show_popup(menu, target);
    }
  return handled;
}

// Keys go to the focused element, else to the root; with neither, the key is unhandled.
bool input_key(view* v, UINT cmd, UINT code, UINT alt_state) {
  node* target = focus_of(v);
  if (!target) target = v->root;
  if (!target) return false;
  // Escape with an open popup only closes it; handlers never see that key.
  if (cmd == KEY_DOWN && code == 0x1B /* Escape */ && lookup(v->popup)) {
    close_popup(v);
    return true;
  }
  KEY_PARAMS p{};
  p.cmd = cmd;
  p.target = handle_of(target);
  p.key_code = code;
  p.alt_state = alt_state;
  if (propagate(target, HANDLE_KEY, &p, v)) return true;
  // A key no handler took goes to keyboard navigation, unless the view was retired meanwhile.
  return !v->retired && navigate_by_key(v, cmd, code, alt_state);
}

}  // namespace platform::htmlayout::engine
