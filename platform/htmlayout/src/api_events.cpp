// The C calls on handlers, events, behaviour methods and the window's document.
#include <algorithm>

#include "engine.h"

using namespace platform::htmlayout::engine;

namespace {

// Resolves handle h to a node called var. If no node is found, the enclosing function returns the
// reason lookup_any reported. If the node is marked dead, it returns HLDOM_PASSIVE_HANDLE, so the
// caller never works on either.
#define LIVE(var, h)                     \
  HLDOM_RESULT var##_why = HLDOM_OK;     \
  node* var = lookup_any(h, &var##_why); \
  if (!var || var->dead) return var ? HLDOM_PASSIVE_HANDLE : var##_why

}  // namespace

extern "C" {

HLDOM_RESULT HTMLayoutAttachEventHandlerEx(HELEMENT he, LPELEMENT_EVENT_PROC pep, LPVOID tag, UINT subscription) {
  if (!pep) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  // Attaching the same proc and tag again only replaces the subscription groups. No second entry
  // is added and no second BEHAVIOR_ATTACH is sent. Entries with a non-empty behavior never match,
  // so a plain handler is not merged with a behaviour's entry.
  for (auto& e : n->handlers)
    if (e.proc == pep && e.tag == tag && e.behavior.empty()) {
      e.groups = subscription;
      return HLDOM_OK;
    }
  handler_entry e;
  e.proc = pep;
  e.tag = tag;
  e.groups = subscription;
  e.id = next_handler_id();
  n->handlers.push_back(e);
  // The handler hears BEHAVIOR_ATTACH only after its entry is already in the node's list.
  INITIALIZATION_PARAMS p{BEHAVIOR_ATTACH};
  pep(tag, he, HANDLE_INITIALIZATION, &p);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutAttachEventHandler(HELEMENT he, LPELEMENT_EVENT_PROC pep, LPVOID tag) {
  return HTMLayoutAttachEventHandlerEx(he, pep, tag, HANDLE_ALL);
}

HLDOM_RESULT HTMLayoutDetachEventHandler(HELEMENT he, LPELEMENT_EVENT_PROC pep, LPVOID tag) {
  LIVE(n, he);
  // Only the first entry with this proc and tag is removed, whatever its behavior. The handler is
  // told BEHAVIOR_DETACH after it has left the list.
  for (auto it = n->handlers.begin(); it != n->handlers.end(); ++it)
    if (it->proc == pep && it->tag == tag) {
      handler_entry e = *it;
      n->handlers.erase(it);
      INITIALIZATION_PARAMS p{BEHAVIOR_DETACH};
      pep(tag, he, HANDLE_INITIALIZATION, &p);
      return HLDOM_OK;
    }
  // A pair that was never attached is reported this way, not as an error.
  return HLDOM_OK_NOT_HANDLED;
}

HLDOM_RESULT HTMLayoutWindowAttachEventHandler(HWND hwndLayout, LPELEMENT_EVENT_PROC pep, LPVOID tag,
                                               UINT subscription) {
  if (!pep) return HLDOM_INVALID_PARAMETER;
  view* v = view_of(hwndLayout, true);
  if (!v) return HLDOM_INVALID_HWND;
  // Re-attaching a window handler only updates its groups. Window handlers get no initialization
  // call on attach or detach.
  for (auto& e : v->window_handlers)
    if (e.proc == pep && e.tag == tag) {
      e.groups = subscription;
      return HLDOM_OK;
    }
  handler_entry e;
  e.proc = pep;
  e.tag = tag;
  e.groups = subscription;
  e.id = next_handler_id();
  v->window_handlers.push_back(e);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutWindowDetachEventHandler(HWND hwndLayout, LPELEMENT_EVENT_PROC pep, LPVOID tag) {
  view* v = view_of(hwndLayout, false);
  if (!v) return HLDOM_INVALID_HWND;
  auto& list = v->window_handlers;
  auto it = std::find_if(list.begin(), list.end(), [&](auto& e) { return e.proc == pep && e.tag == tag; });
  if (it == list.end()) return HLDOM_OK_NOT_HANDLED;
  list.erase(it);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSendEvent(HELEMENT he, UINT appEventCode, HELEMENT heSource, UINT_PTR reason, BOOL* handled) {
  // Cleared first, so a caller still reads FALSE when the handle check returns early.
  if (handled) *handled = FALSE;
  LIVE(n, he);
  // A null or unknown source falls back to the target element itself.
  node* source = lookup(heSource);
  bool h = send_behavior_event(n, appEventCode, source ? source : n, reason);
  if (handled) *handled = h ? TRUE : FALSE;
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutPostEvent(HELEMENT he, UINT appEventCode, HELEMENT heSource, UINT_PTR reason) {
  LIVE(n, he);
  // A node without a document has no window whose message queue could carry the posted event.
  if (!n->doc) return HLDOM_OPERATION_FAILED;  // no window to deliver it in
  node* source = lookup(heSource);
  post_behavior_event(n, appEventCode, source ? source : n, reason);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutCallBehaviorMethod(HELEMENT he, METHOD_PARAMS* params) {
  if (!params) return HLDOM_INVALID_PARAMETER;
  LIVE(n, he);
  // A method no handler took is reported as HLDOM_OK_NOT_HANDLED rather than as a failure.
  return deliver(n, HANDLE_METHOD_CALL, params) ? HLDOM_OK : HLDOM_OK_NOT_HANDLED;
}

HLDOM_RESULT HTMLayoutGetRootElement(HWND hwnd, HELEMENT* phe) {
  if (!phe) return HLDOM_INVALID_PARAMETER;
  *phe = nullptr;
  view* v = view_of(hwnd, false);
  if (!v) return HLDOM_INVALID_HWND;
  *phe = handle_of(v->root);
  return HLDOM_OK;
}

void HTMLayoutSetCallback(HWND hWndHTMLayout, LPHTMLAYOUT_NOTIFY cb, LPVOID cbParam) {
  view* v = view_of(hWndHTMLayout, true);
  if (!v) return;
  v->callback = cb;
  v->callback_param = cbParam;
}

BOOL HTMLayoutLoadHtml(HWND hWndHTMLayout, LPCBYTE html, UINT htmlSize) {
  view* v = view_of(hWndHTMLayout, true);
  // Empty or null markup is refused before load_document is reached.
  if (!v || !html || htmlSize == 0) return FALSE;
  return load_document(v, std::string_view(reinterpret_cast<const char*>(html), htmlSize)) ? TRUE : FALSE;
}

BOOL HTMLayoutDataReady(HWND hWndHTMLayout, LPCWSTR uri, LPBYTE data, DWORD dataLength) {
  view* v = view_of(hWndHTMLayout, false);
  if (!v || !uri) return FALSE;
  // Null data still reaches data_ready, as empty bytes for the same uri.
  std::string_view bytes = data ? std::string_view(reinterpret_cast<const char*>(data), dataLength) : "";
  return data_ready(v, uri, bytes) ? TRUE : FALSE;
}

UINT HTMLayoutGetMinWidth(HWND hWndHTMLayout) {
  view* v = view_of(hWndHTMLayout, false);
  if (!v || !v->root) return 0;
  node* root = v->root;
  // An explicit min-width, then width, on the root decides. The walk below runs only when neither
  // is set (px_value gives -1).
  int w = px_value(root, "min-width", -1);
  if (w < 0) w = px_value(root, "width", -1);
  if (w < 0) {
    // The widest fixed-width element of the document, with its own and its ancestors' margins, borders and
    // padding: a window that size shows it whole.
    std::vector<std::pair<node*, int>> stack{{root, 0}};
    while (!stack.empty()) {
      // outside is the sum of the ancestors' horizontal extras. For example, body with extras 20
      // and a child div with width 300 and extras 10 gives 20 + 300 + 10 = 330.
      const auto [n, outside] = stack.back();
      stack.pop_back();
      if (n->is_text) continue;
      const int extras = horizontal_extras(n);
      // An element with neither min-width nor width adds nothing itself, but its extras still pass
      // down to its children.
      const int own = std::max(px_value(n, "min-width", -1), px_value(n, "width", -1));
      if (own >= 0) w = std::max(w, outside + own + extras);
      for (node* k : n->kids) stack.push_back({k, outside + extras});
    }
  }
  // A document with no fixed width anywhere leaves w at -1 and yields 1.
  return static_cast<UINT>(std::max(w, 1));
}

UINT HTMLayoutGetMinHeight(HWND hWndHTMLayout, UINT width) {
  view* v = view_of(hWndHTMLayout, false);
  if (!v || !v->root) return 0;
  // The content height at that width: lay out with no definite height.
  int saved_w = v->width, saved_h = v->height;
  v->width = static_cast<int>(width);
  v->height = -1;
  // Invalidated before, so the layout runs at the asked width. Invalidated again after, so the
  // next layout uses the restored size instead of this measuring one.
  v->layout_valid = false;
  ensure_layout(v);
  // The root's box height plus its margin[0] and margin[2].
  int h = v->root->box.height + v->root->box.margin[0] + v->root->box.margin[2];
  // As for the width, the document's own minimum holds even when its content is shorter.
  h = std::max(h, px_value(v->root, "min-height", -1));
  v->width = saved_w;
  v->height = saved_h;
  v->layout_valid = false;
  // A negative result is reported as 0.
  return static_cast<UINT>(std::max(h, 0));
}

}  // extern "C"
