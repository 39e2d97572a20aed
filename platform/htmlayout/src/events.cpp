// Event delivery: the two phases, element-only delivery, posted events, focus, visibility reports.
#include <algorithm>

#include "engine.h"

namespace platform::htmlayout::engine {

namespace {

// Handlers can be detached while others run, and the loops below walk a copy of the list. Each
// entry is therefore checked by id against the live list, so an entry removed by an earlier
// handler in the same round is skipped.
bool still_attached(const std::vector<handler_entry>& list, std::uint64_t id) {
  for (auto& e : list)
    if (e.id == id) return true;
  return false;
}

// The initialization notice reaches every handler whatever its group mask. Any other group needs
// its bit set in the entry's groups.
bool subscribed(const handler_entry& e, UINT group) { return group == HANDLE_INITIALIZATION || (e.groups & group); }

// Calls the element's handlers of the group in attach order; stops at the first TRUE.
bool run_element(node* n, UINT group, void* params) {
  if (n->dead || n->handlers.empty()) return false;
  // The copy keeps the loop valid when a handler attaches or detaches handlers. An entry attached
  // during the loop is not in the copy, so it is not called in this round.
  std::vector<handler_entry> copy = n->handlers;
  for (auto& e : copy) {
    if (!subscribed(e, group)) continue;
    // A handler may have killed this node. Once that happens, no further handler of it runs.
    if (n->dead) return false;
    if (!still_attached(n->handlers, e.id)) continue;
    if (call_entry(e, n, group, params)) return true;
  }
  return false;
}

// Window-level handlers of the view. Unlike run_element, there is no exception for the
// initialization group. The handlers receive the given handle `he`, not a node.
bool run_window(view* v, HELEMENT he, UINT group, void* params) {
  if (!v || v->retired || v->window_handlers.empty()) return false;
  std::vector<handler_entry> copy = v->window_handlers;
  for (auto& e : copy) {
    if (!(e.groups & group)) continue;
    if (v->retired || !still_attached(v->window_handlers, e.id)) continue;
    if (e.proc(e.tag, he, group, params)) return true;
  }
  return false;
}

// Counts nested dispatches on the view for the length of a scope. pump reclaims floating elements
// only when this count is back at zero.
struct depth_guard {
  view* v;
  explicit depth_guard(view* view) : v(view) {
    if (v) ++v->dispatch_depth;
  }
  ~depth_guard() {
    if (v) --v->dispatch_depth;
  }
};

// Records the handle and current visibility of each element in the subtree that has a
// behavior-event handler, once per element because of the break. Text nodes are neither recorded
// nor descended into.
void collect_watch(node* n, std::vector<std::pair<HELEMENT, bool>>* out) {
  walk_subtree(n, [out](node* x) {
    if (x->is_text) return false;
    for (auto& e : x->handlers)
      if (e.groups & HANDLE_BEHAVIOR_EVENT) {
        out->emplace_back(handle_of(x), is_visible(x));
        break;
      }
    return true;
  });
}

}  // namespace

// Ids start at 1 and increase by one per call, so no live entry shares an id with another.
std::uint64_t next_handler_id() {
  static std::uint64_t id = 0;
  return ++id;
}

BOOL call_entry(const handler_entry& e, node* n, UINT group, void* params) {
  return e.proc(e.tag, handle_of(n), group, params);
}

// `params` must begin with the UINT command word. The SINKING and HANDLED flags are rewritten for
// each phase and stripped again before returning. For example, with base X, sinking handlers see
// X|SINKING; bubbling handlers see X|HANDLED if sinking was consumed, else X.
bool propagate(node* target, UINT group, void* params, view* v) {
  UINT& cmd = *static_cast<UINT*>(params);
  const UINT base = cmd & ~(SINKING | HANDLED);
  std::vector<node*> path;
  // Collected from target to root, then reversed so the path runs root first.
  for (node* x = target; x; x = x->parent) path.push_back(x);
  std::reverse(path.begin(), path.end());
  // Each node on the path is pinned until the matching unuse calls at the end, so a handler that
  // removes nodes cannot free them while the path is still walked.
  for (node* x : path) use(x);
  depth_guard guard(v);

  HELEMENT window_he = handle_of(target);
  // For behavior events, window handlers get the source element instead of the target, as long as
  // the source still resolves.
  if (group == HANDLE_BEHAVIOR_EVENT) {
    auto* be = static_cast<BEHAVIOR_EVENT_PARAMS*>(params);
    if (be->he && lookup(be->he)) window_he = be->he;
  }

  bool sunk = false;
  cmd = base | SINKING;
  // In the sinking phase, window handlers run first. If one returns true, element sinking is
  // skipped. Bubbling below still runs either way, with HANDLED set.
  if (run_window(v, window_he, group, params)) {
    sunk = true;
  } else {
    for (node* x : path)
      if (run_element(x, group, params)) {
        sunk = true;
        break;
      }
  }
  cmd = base | (sunk ? HANDLED : 0);
  bool bubbled = false;
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if (run_element(*it, group, params)) {
      bubbled = true;
      break;
    }
  // Window handlers run last in bubbling, and only when no element consumed it.
  if (!bubbled && run_window(v, window_he, group, params)) bubbled = true;
  cmd = base;
  for (node* x : path) unuse(x);
  return sunk || bubbled;
}

// Calls only the element's own handlers: no sinking, bubbling or window handlers, and the command
// flags are left as the caller set them.
bool deliver(node* n, UINT group, void* params) {
  use(n);
  depth_guard guard(n->doc);
  bool handled = run_element(n, group, params);
  unuse(n);
  return handled;
}

// Synchronous delivery through both phases. The source defaults to the target.
bool send_behavior_event(node* target, UINT cmd, node* source, UINT_PTR reason) {
  BEHAVIOR_EVENT_PARAMS p{};
  p.cmd = cmd;
  p.heTarget = handle_of(target);
  p.he = handle_of(source ? source : target);
  p.reason = reason;
  return propagate(target, HANDLE_BEHAVIOR_EVENT, &p, target->doc);
}

// Without a view, nothing is queued. Only the push that makes the queue non-empty requests a pump,
// because one pump drains every queued event.
void post_behavior_event(node* target, UINT cmd, node* source, UINT_PTR reason) {
  view* v = target->doc;
  if (!v) return;
  v->queue.push_back(posted_event{handle_of(target), cmd, handle_of(source ? source : target), reason});
  if (v->queue.size() == 1) request_post_pump(v);
}

void pump(view* v) {
  // Events posted while pumping are delivered too; the bound keeps a handler that posts forever from
  // hanging the thread.
  int budget = 100000;
  while (!v->queue.empty() && budget-- > 0) {
    posted_event e = v->queue.front();
    v->queue.pop_front();
    // Handles are resolved only at delivery. An event whose target is gone is dropped, and a
    // source that is gone is replaced by the target.
    node* target = lookup(e.target);
    if (!target) continue;
    BEHAVIOR_EVENT_PARAMS p{};
    p.cmd = e.cmd;
    p.heTarget = e.target;
    p.he = lookup(e.source) ? e.source : e.target;
    p.reason = e.reason;
    propagate(target, HANDLE_BEHAVIOR_EVENT, &p, target->doc);
  }
  // Floating elements are reclaimed only when this pump is not nested inside a dispatch.
  if (v->dispatch_depth == 0) reclaim_floating();
}

// Clears a stale focus handle whose element no longer resolves or now belongs to another view.
node* focus_of(view* v) {
  node* n = lookup(v->focus);
  if (!n || n->doc != v) {
    v->focus = nullptr;
    return nullptr;
  }
  return n;
}

// Focus state and the view's focus are cleared before FOCUS_LOST goes out, so its handlers see no
// focused element. If `n` is null, dead or in another view, the view ends with no focus.
void set_focus(view* v, node* n, bool by_mouse) {
  node* old = focus_of(v);
  if (old == n) return;
  if (old) {
    set_state(old, 0, STATE_FOCUS);
    v->focus = nullptr;
    FOCUS_PARAMS p{};
    p.cmd = FOCUS_LOST;
    p.target = handle_of(old);
    p.by_mouse_click = by_mouse;
    propagate(old, HANDLE_FOCUS, &p, v);
  }
  if (!n || n->dead || n->doc != v) return;
  v->focus = handle_of(n);
  set_state(n, STATE_FOCUS, 0);
  FOCUS_PARAMS p{};
  p.cmd = FOCUS_GOT;
  p.target = handle_of(n);
  p.by_mouse_click = by_mouse;
  propagate(n, HANDLE_FOCUS, &p, v);
}

// Snapshot taken at construction. The destructor sends VISUAL_STATUS_CHANGED, element-only, to
// each recorded element whose visibility flipped. Elements deleted in between are skipped, and
// elements added in between are not reported.
visibility_watch::visibility_watch(node* n) {
  if (n && n->doc) collect_watch(n, &before);
}

visibility_watch::~visibility_watch() {
  for (auto& [h, was] : before) {
    node* n = lookup(h);
    if (!n || is_visible(n) == was) continue;
    BEHAVIOR_EVENT_PARAMS p{};
    p.cmd = VISUAL_STATUS_CHANGED;
    p.heTarget = h;
    p.he = h;
    deliver(n, HANDLE_BEHAVIOR_EVENT, &p);
  }
}

}  // namespace platform::htmlayout::engine
