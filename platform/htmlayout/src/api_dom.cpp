// The C calls on elements.
#include <cstring>
#include <cwctype>

#include "change_notes.h"
#include "engine.h"

using namespace platform::htmlayout::engine;

namespace {

// Back the pointers that the inner-text and HTML getters hand out. Each stays valid only until the
// next such call on this thread, and the UTF-8 text and HTML getters share t_utf8.
thread_local std::string t_utf8;
thread_local std::wstring t_wide;

// Returns from the enclosing call with lookup_any's reason when the handle is unknown, and with
// HLDOM_PASSIVE_HANDLE when the element has been deleted. Otherwise var is a live node.
#define LIVE(var, h)                     \
  HLDOM_RESULT var##_why = HLDOM_OK;     \
  node* var = lookup_any(h, &var##_why); \
  if (!var || var->dead) return var ? HLDOM_PASSIVE_HANDLE : var##_why

// The walk of the selecting and visiting calls: the descendants of root in document order, without recursion.
// The callback may change the tree. The children of an element are taken as they stand when the walk
// reaches them, and one that has since been deleted or moved out of its parent is passed over, so deleting
// elements (the current one or others) neither skips an element nor ends the walk; elements added among
// children already taken are not visited. visit(node*) answers true to stop; the walk goes below depth
// levels only when depth is 0.
template <typename Visit>
void walk_elements(node* root, DWORD depth, Visit visit) {
  // Holds handles rather than node pointers, so an element the callback deletes is found missing
  // by lookup instead of being followed after it is gone.
  struct level {
    HELEMENT parent;
    std::vector<HELEMENT> kids;
    std::size_t next = 0;
  };
  std::vector<level> stack;
  // Snapshots the element children of p (text nodes skipped) at the moment the walk reaches it.
  auto enter = [&stack](node* p) {
    level l{handle_of(p), {}};
    for (node* k : p->kids)
      if (!k->is_text) l.kids.push_back(handle_of(k));
    stack.push_back(std::move(l));
  };
  enter(root);
  while (!stack.empty()) {
    if (stack.back().next >= stack.back().kids.size()) {
      stack.pop_back();
      continue;
    }
    HELEMENT parent = stack.back().parent;
    HELEMENT kh = stack.back().kids[stack.back().next++];
    // A child counts only while it still exists and still sits under the parent it was taken from.
    auto in_place = [&]() -> node* {
      node* k = lookup(kh);
      node* p = lookup(parent);
      return k && p && k->parent == p ? k : nullptr;
    };
    node* k = in_place();
    if (!k) continue;
    if (visit(k)) return;
    // Checked again because visit may have moved or deleted the element; in that case its children
    // are not walked.
    k = in_place();
    // stack.size() is the depth of the element just visited. With depth 1, root's children are
    // visited at size 1, and 1 < 1 fails, so only children are walked. With depth 2, grandchildren
    // are walked too.
    if (k && !k->kids.empty() && (depth == 0 || stack.size() < depth)) enter(k);
  }
}

// Matches descendants of he only. The walk stops when cb answers TRUE for a match.
HLDOM_RESULT select_impl(HELEMENT he, std::wstring_view css, HTMLayoutElementCallback* cb, LPVOID param) {
  LIVE(root, he);
  if (!cb) return HLDOM_INVALID_PARAMETER;
  const selector_list* cached = cached_selector(css);
  if (!cached) return HLDOM_INVALID_PARAMETER;
  // A copy: selections the callback makes may turn the cache over.
  const selector_list sel = *cached;
  walk_elements(root, 0, [&](node* k) { return matches(k, sel) && cb(handle_of(k), param); });
  return HLDOM_OK;
}

// Level 0 is the element itself. With depth 1, the element and its parent are tried, then level 2
// breaks. With depth 0 there is no limit. No match still answers HLDOM_OK with a null found.
HLDOM_RESULT select_parent_impl(HELEMENT he, std::wstring_view css, UINT depth, HELEMENT* found) {
  if (!found) return HLDOM_INVALID_PARAMETER;
  *found = nullptr;
  LIVE(n, he);
  const selector_list* sel = cached_selector(css);
  if (!sel) return HLDOM_INVALID_PARAMETER;
  UINT level = 0;
  for (node* x = n; x; x = x->parent, ++level) {
    if (depth && level > depth) break;
    if (matches(x, *sel)) {
      *found = handle_of(x);
      break;
    }
  }
  return HLDOM_OK;
}

// Tag and attribute names are compared lower-cased, and values exactly. A null value accepts any
// element that has the attribute.
void visit(node* n, LPCSTR tag, LPCSTR attr, LPCWSTR value, HTMLayoutElementCallback* cb, LPVOID param, DWORD depth) {
  std::string want_tag = tag ? lower(tag) : std::string();
  std::string want_attr = attr ? lower(attr) : std::string();
  walk_elements(n, depth, [&](node* k) {
    bool ok = !tag || want_tag == k->tag;
    if (ok && attr) {
      const std::wstring* v = get_attr(k, want_attr);
      ok = v && (!value || *v == value);
    }
    return ok && cb(handle_of(k), param);
  });
}

}  // namespace

extern "C" {

// Only live elements can gain references; a deleted one is refused.
HLDOM_RESULT HTMLayout_UseElement(HELEMENT he) {
  LIVE(n, he);
  use(n);
  return HLDOM_OK;
}

// Uses lookup_any so a reference on a deleted element can still be released. A count already at
// zero fails instead of going negative.
HLDOM_RESULT HTMLayout_UnuseElement(HELEMENT he) {
  node* n = lookup_any(he, nullptr);
  if (!n) return HLDOM_INVALID_HANDLE;
  if (n->refs <= 0) return HLDOM_OPERATION_FAILED;
  unuse(n);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetChildrenCount(HELEMENT he, UINT* count) {
  if (!count) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  *count = static_cast<UINT>(element_count(n));
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetNthChild(HELEMENT he, UINT index, HELEMENT* phe) {
  if (!phe) return HLDOM_INVALID_PARAMETER;
  *phe = nullptr;
  LIVE(n, he);
  node* k = nth_element(n, index);
  // An index past the last child answers an error, with *phe null.
  if (!k) return HLDOM_INVALID_PARAMETER;
  *phe = handle_of(k);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetParentElement(HELEMENT he, HELEMENT* p_parent_he) {
  if (!p_parent_he) return HLDOM_INVALID_PARAMETER;
  *p_parent_he = nullptr;
  LIVE(n, he);
  *p_parent_he = handle_of(n->parent);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetElementIndex(HELEMENT he, UINT* p_index) {
  if (!p_index) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  *p_index = static_cast<UINT>(element_index(n));
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetElementType(HELEMENT he, LPCSTR* p_type) {
  if (!p_type) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  *p_type = n->tag.c_str();
  return HLDOM_OK;
}

// rootWindow is ignored; an element in no document answers a null window.
HLDOM_RESULT HTMLayoutGetElementHwnd(HELEMENT he, HWND* p_hwnd, BOOL /*rootWindow*/) {
  if (!p_hwnd) return HLDOM_INVALID_PARAMETER;
  *p_hwnd = nullptr;
  LIVE(n, he);
  if (n->doc) *p_hwnd = n->doc->hwnd;
  return HLDOM_OK;
}

// The tag is stored lower-cased. Null or empty text adds no text node.
HLDOM_RESULT HTMLayoutCreateElement(LPCSTR tagname, LPCWSTR textOrNull, HELEMENT* phe) {
  if (!phe || !tagname || !*tagname) return HLDOM_INVALID_PARAMETER;
  node* n = new_element(lower(tagname));
  if (textOrNull && *textOrNull) append_raw(n, new_text(textOrNull));
  // In no tree and unreferenced: reclaimed at the next pump unless inserted or used by then.
  make_floating(n);
  *phe = handle_of(n);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutInsertElement(HELEMENT he, HELEMENT hparent, UINT index) {
  LIVE(n, he);
  LIVE(p, hparent);
  // Starts at p itself, so inserting an element into itself or into one of its descendants is
  // refused.
  for (node* a = p; a; a = a->parent)
    if (a == n) return HLDOM_INVALID_PARAMETER;  // an element cannot go inside itself
  if (n->is_root) return HLDOM_INVALID_PARAMETER;
  bool was_in_doc = n->doc != nullptr;
  view* old_doc = n->doc;
  // Both the old and the new document's layouts are invalidated. Behaviours are resolved only when
  // the element comes into a document it was not already in.
  insert_kid(p, n, index);
  n->floating = false;
  if (old_doc) invalidate_layout(old_doc);
  if (p->doc) {
    invalidate_layout(p->doc);
    if (!was_in_doc || old_doc != p->doc) resolve_behaviors(n, true);
  }
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutDetachElement(HELEMENT he) {
  LIVE(n, he);
  if (n->is_root) return HLDOM_INVALID_PARAMETER;
  view* v = n->doc;
  remove_from_parent(n);
  invalidate_layout(v);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutDeleteElement(HELEMENT he) {
  LIVE(n, he);
  if (n->is_root) return HLDOM_INVALID_PARAMETER;
  view* v = n->doc;
  // Focus is cleared before the kill so the document never keeps a handle to a deleted element.
  if (v && v->focus == he) v->focus = nullptr;
  kill_subtree(n);
  invalidate_layout(v);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSwapElements(HELEMENT he1, HELEMENT he2) {
  LIVE(a, he1);
  LIVE(b, he2);
  if (a == b) return HLDOM_OK;
  // Each element takes the other's former place, so neither may contain the other.
  for (node* x = a->parent; x; x = x->parent)
    if (x == b) return HLDOM_INVALID_PARAMETER;
  for (node* x = b->parent; x; x = x->parent)
    if (x == a) return HLDOM_INVALID_PARAMETER;
  if (a->is_root || b->is_root) return HLDOM_INVALID_PARAMETER;
  node* pa = a->parent;
  node* pb = b->parent;
  // Indices are read before removal, while both elements are still in place.
  std::size_t ia = pa ? element_index(a) : 0, ib = pb ? element_index(b) : 0;
  view* va = a->doc;
  view* vb = b->doc;
  // The extra references keep both elements alive while they are outside any parent.
  use(a);
  use(b);
  if (pa) remove_from_parent(a);
  if (pb) remove_from_parent(b);
  // Insert at the lower index first so the other index stays right when both share a parent.
  if (pa && pb && pa == pb) {
    // For example, with ia 1 and ib 4, removing both shifts the siblings. b then goes to 1, and a
    // to 4, which is again the slot b held, because b was reinserted below it.
    if (ia < ib) {
      insert_kid(pa, b, ia);
      insert_kid(pa, a, ib);
    } else {
      insert_kid(pa, a, ib);
      insert_kid(pa, b, ia);
    }
  } else {
    if (pa) insert_kid(pa, b, ia);
    if (pb) insert_kid(pb, a, ib);
  }
  invalidate_layout(va);
  invalidate_layout(vb);
  // Behaviours are resolved only for an element that changed documents.
  if (b->doc && b->doc != vb) resolve_behaviors(b, true);
  if (a->doc && a->doc != va) resolve_behaviors(a, true);
  unuse(a);
  unuse(b);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetAttributeByName(HELEMENT he, LPCSTR name, LPCWSTR* p_value) {
  if (!name || !p_value) return HLDOM_INVALID_PARAMETER;
  *p_value = nullptr;
  LIVE(n, he);
  const std::wstring* v = get_attr(n, lower(name));
  *p_value = v ? v->c_str() : nullptr;
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSetAttributeByName(HELEMENT he, LPCSTR name, LPCWSTR value) {
  if (!name || !*name) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  set_attr(n, name, value);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetAttributeCount(HELEMENT he, UINT* p_count) {
  if (!p_count) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  *p_count = static_cast<UINT>(n->attrs.size());
  return HLDOM_OK;
}

// The pointers refer to the element's attribute storage and are valid until its attributes change.
HLDOM_RESULT HTMLayoutGetNthAttribute(HELEMENT he, UINT index, LPCSTR* p_name, LPCWSTR* p_value) {
  if (!p_name || !p_value) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  if (index >= n->attrs.size()) return HLDOM_INVALID_PARAMETER;
  *p_name = n->attrs[index].first.c_str();
  *p_value = n->attrs[index].second.c_str();
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetStyleAttribute(HELEMENT he, LPCSTR name, LPCWSTR* p_value) {
  if (!name || !p_value) return HLDOM_INVALID_PARAMETER;
  *p_value = nullptr;
  LIVE(n, he);
  const std::wstring* v = style_value(n, lower(name));
  *p_value = v ? v->c_str() : nullptr;
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSetStyleAttribute(HELEMENT he, LPCSTR name, LPCWSTR value) {
  if (!name || !*name) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  std::string key = lower(name);
  bool watch = key == "display" || key == "visibility";
  std::optional<visibility_watch> w;
  if (watch) w.emplace(n);
  attr_list decls;
  if (value) parse_declarations(widen(key) + L":" + value, &decls);
  // Shorthands expand into their parts; removing a shorthand removes the parts it names.
  if (!value) {
    // Parsing the name with a placeholder value shows which properties it expands to. One existing
    // entry for each of them is removed.
    attr_list probe;
    parse_declarations(widen(key) + L":0", &probe);
    for (auto& d : probe)
      for (auto it = n->own_style.begin(); it != n->own_style.end(); ++it)
        if (it->first == d.first) {
          n->own_style.erase(it);
          break;
        }
  }
  // Existing declarations are overwritten where they stand, keeping their order; new ones are
  // appended.
  for (auto& d : decls) {
    bool found = false;
    for (auto& o : n->own_style)
      if (o.first == d.first) {
        o.second = d.second;
        found = true;
      }
    if (!found) n->own_style.push_back(d);
  }
  ++g_style_gen;
  // A style change is noted as a change of the element's attributes.
  note_change(n, change::attributes);
  if (n->doc) {
    invalidate_layout(n->doc);
    // Setting the behavior property re-resolves the element's behaviours.
    if (key == "behavior") resolve_behaviors(n, false);
  }
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetElementInnerText(HELEMENT he, LPBYTE* utf8bytes) {
  if (!utf8bytes) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  t_utf8 = to_utf8(inner_text(n));
  *utf8bytes = reinterpret_cast<LPBYTE>(t_utf8.data());
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSetElementInnerText(HELEMENT he, LPCBYTE utf8bytes, UINT length) {
  LIVE(n, he);
  // Null bytes set empty text, whatever the length.
  std::string_view s = utf8bytes ? std::string_view(reinterpret_cast<const char*>(utf8bytes), length) : "";
  set_inner_text(n, from_utf8(s));
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetElementInnerText16(HELEMENT he, LPWSTR* utf16words) {
  if (!utf16words) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  t_wide = inner_text(n);
  *utf16words = t_wide.data();
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSetElementInnerText16(HELEMENT he, LPCWSTR utf16words, UINT length) {
  LIVE(n, he);
  set_inner_text(n, utf16words ? std::wstring(utf16words, length) : std::wstring());
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetElementHtml(HELEMENT he, LPBYTE* utf8bytes, BOOL outer) {
  if (!utf8bytes) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  t_utf8 = serialize(n, outer != FALSE);
  *utf8bytes = reinterpret_cast<LPBYTE>(t_utf8.data());
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSetElementHtml(HELEMENT he, const BYTE* html, DWORD htmlLength, UINT where) {
  LIVE(n, he);
  // Any position past SOH_INSERT_AFTER is refused. The outer positions (from SOH_REPLACE up) act
  // on n's parent and are refused when n has none.
  if (where > SOH_INSERT_AFTER) return HLDOM_INVALID_PARAMETER;
  if (where >= SOH_REPLACE && !n->parent) return HLDOM_INVALID_PARAMETER;
  std::wstring text = from_utf8(html ? std::string_view(reinterpret_cast<const char*>(html), htmlLength) : "");
  // Parse into a scratch element, then move the nodes into place.
  node* scratch = new_element("div");
  use(scratch);
  parse_result ignored;
  parse_html(text, scratch, &ignored);
  std::vector<node*> made = scratch->kids;
  scratch->kids.clear();
  scratch->has_text_kids = false;
  unuse(scratch);
  node* parent = where >= SOH_REPLACE ? n->parent : n;
  // By default the new nodes go after the existing children.
  std::size_t at = parent->kids.size();
  if (where == SIH_REPLACE_CONTENT) {
    clear_content(n);
    at = 0;
  } else if (where == SIH_INSERT_AT_START) {
    at = 0;
  } else if (where == SOH_REPLACE || where == SOH_INSERT_BEFORE) {
    at = n->pos;
  } else if (where == SOH_INSERT_AFTER) {
    at = n->pos + 1;
  }
  view* v = parent->doc;
  for (std::size_t i = 0; i < made.size(); ++i) {
    node* k = made[i];
    k->parent = parent;
    parent->kids.insert(parent->kids.begin() + at + i, k);
    if (k->is_text) parent->has_text_kids = true;
    set_doc(k, v);
  }
  // Every child's pos is renumbered, because the nodes inserted in the middle shift the ones after
  // them.
  for (std::size_t i = 0; i < parent->kids.size(); ++i) parent->kids[i]->pos = static_cast<std::uint32_t>(i);
  ++g_style_gen;
  note_change(parent, change::children);
  // With SOH_REPLACE the new nodes have already gone in before n, so n is deleted only now.
  if (where == SOH_REPLACE) kill_subtree(n);
  if (v) {
    invalidate_layout(v);
    // Handles are collected first and looked up again, because resolving one behaviour may delete
    // or move other new elements.
    std::vector<HELEMENT> fresh;
    for (node* k : made)
      if (!k->is_text) fresh.push_back(handle_of(k));
    for (HELEMENT h : fresh)
      if (node* k = lookup(h)) resolve_behaviors(k, true);
  }
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSelectElements(HELEMENT he, LPCSTR CSS_selectors, HTMLayoutElementCallback* callback,
                                     LPVOID param) {
  if (!CSS_selectors) return HLDOM_INVALID_PARAMETER;
  return select_impl(he, from_utf8(CSS_selectors), callback, param);
}

HLDOM_RESULT HTMLayoutSelectElementsW(HELEMENT he, LPCWSTR CSS_selectors, HTMLayoutElementCallback* callback,
                                      LPVOID param) {
  if (!CSS_selectors) return HLDOM_INVALID_PARAMETER;
  return select_impl(he, CSS_selectors, callback, param);
}

HLDOM_RESULT HTMLayoutSelectParent(HELEMENT he, LPCSTR selector, UINT depth, HELEMENT* heFound) {
  if (!selector) return HLDOM_INVALID_PARAMETER;
  return select_parent_impl(he, from_utf8(selector), depth, heFound);
}

HLDOM_RESULT HTMLayoutSelectParentW(HELEMENT he, LPCWSTR selector, UINT depth, HELEMENT* heFound) {
  if (!selector) return HLDOM_INVALID_PARAMETER;
  return select_parent_impl(he, selector, depth, heFound);
}

HLDOM_RESULT HTMLayoutVisitElements(HELEMENT he, LPCSTR tagName, LPCSTR attributeName, LPCWSTR attributeValue,
                                    HTMLayoutElementCallback* callback, LPVOID param, DWORD depth) {
  if (!callback) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  // An empty tag or "*" matches any tag.
  visit(n, tagName && *tagName && std::strcmp(tagName, "*") != 0 ? tagName : nullptr, attributeName, attributeValue,
        callback, param, depth);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetElementState(HELEMENT he, UINT* pstateBits) {
  if (!pstateBits) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  *pstateBits = n->state;
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSetElementState(HELEMENT he, UINT stateBitsToSet, UINT stateBitsToClear, BOOL /*updateView*/) {
  LIVE(n, he);
  view* v = n->doc;
  // Focus goes through the document's focus change rather than the plain bit.
  if (v && (stateBitsToSet & STATE_FOCUS)) {
    set_focus(v, n, v->mouse_context);
  } else if (v && (stateBitsToClear & STATE_FOCUS) && focus_of(v) == n) {
    set_focus(v, nullptr, false);
  }
  // The focus change can run handlers that delete the element; if the handle is gone, the state is
  // left alone.
  if (!lookup(he)) return HLDOM_OK;
  set_state(n, stateBitsToSet & ~STATE_FOCUS, stateBitsToClear & ~STATE_FOCUS);
  // An element in no document has no focus to move, so the focus bit is set or cleared directly.
  if (!v && (stateBitsToSet & STATE_FOCUS)) set_state(n, STATE_FOCUS, 0);
  if (!v && (stateBitsToClear & STATE_FOCUS)) set_state(n, 0, STATE_FOCUS);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetElementLocation(HELEMENT he, LPRECT p_location, UINT areas) {
  if (!p_location) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  // On failure the rectangle is zeroed as well as the error returned.
  if (!get_location(n, areas, p_location)) {
    *p_location = RECT{0, 0, 0, 0};
    return HLDOM_OPERATION_FAILED;
  }
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutScrollToView(HELEMENT he, UINT flags) {
  LIVE(n, he);
  scroll_to_view(n, (flags & SCROLL_TO_TOP) != 0);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutUpdateElement(HELEMENT he, BOOL /*renderNow*/) {
  LIVE(n, he);
  if (n->doc) {
    invalidate_layout(n->doc);
    resolve_behaviors(n, true);
  }
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutIsElementVisible(HELEMENT he, BOOL* pVisible) {
  if (!pVisible) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  *pVisible = is_visible(n) ? TRUE : FALSE;
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutControlGetValue(HELEMENT he, VALUE* pVal) {
  if (!pVal) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  if (builtin* c = control_of(n))
    if (c->get_value(n, pVal)) return HLDOM_OK;
  // An element that is not a control, or one whose control declines, reports its inner text as a
  // string.
  std::wstring t = inner_text(n);
  ValueStringDataSet(pVal, t.c_str(), static_cast<UINT>(t.size()));
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutControlSetValue(HELEMENT he, const VALUE* pVal) {
  if (!pVal) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  if (builtin* c = control_of(n))
    if (c->set_value(n, pVal)) return HLDOM_OK;
  // The value is copied into a json::value to reach to_string. Undefined and null become empty
  // text, and numbers become their usual text.
  json::value copy;
  ValueCopy(&copy, pVal);
  set_inner_text(n, copy.to_string());
  return HLDOM_OK;
}

}  // extern "C"
