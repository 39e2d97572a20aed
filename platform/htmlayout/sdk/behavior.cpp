// htmlayout::event_handler's element procedure and the list of named behaviours: the C++ side of the engine's
// interface, compiled into each module that uses it (the engine's own controls and behaviours included), so
// each module keeps its own list.
#include <cstring>
#include <mutex>

#include "htmlayout_behavior.hpp"

namespace htmlayout {

namespace {

// Constant-initialised, so behaviours constructed during static initialisation find it ready.
behavior* g_first = nullptr;

// Allocated on first use and never freed, so behaviours destroyed during static destruction can
// still lock it.
std::mutex& list_lock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

}  // namespace

// tag is the event_handler that was attached. Events are routed by group, and a null tag leaves
// every event unhandled.
BOOL CALLBACK event_handler::element_proc(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms) {
  auto* h = static_cast<event_handler*>(tag);
  if (!h) return FALSE;
  switch (evtg) {
    // The same group carries both attach and detach; cmd tells them apart. It always reports TRUE.
    case HANDLE_INITIALIZATION:
      if (static_cast<INITIALIZATION_PARAMS*>(prms)->cmd == BEHAVIOR_DETACH)
        h->detached(he);
      else
        h->attached(he);
      return TRUE;
    case HANDLE_MOUSE:
      return h->handle_mouse(he, *static_cast<MOUSE_PARAMS*>(prms));
    case HANDLE_KEY:
      return h->handle_key(he, *static_cast<KEY_PARAMS*>(prms));
    case HANDLE_FOCUS:
      return h->handle_focus(he, *static_cast<FOCUS_PARAMS*>(prms));
    case HANDLE_SCROLL:
      return h->handle_scroll(he, *static_cast<SCROLL_PARAMS*>(prms));
    case HANDLE_TIMER:
      return h->handle_timer(he, *static_cast<TIMER_PARAMS*>(prms));
    // Size notices are always reported unhandled, whatever the handler does.
    case HANDLE_SIZE:
      h->handle_size(he);
      return FALSE;
    case HANDLE_DRAW:
      return h->handle_draw(he, *static_cast<DRAW_PARAMS*>(prms));
    case HANDLE_DATA_ARRIVED:
      return h->handle_data_arrived(he, *static_cast<DATA_ARRIVED_PARAMS*>(prms));
    case HANDLE_BEHAVIOR_EVENT:
      return h->handle_event(he, *static_cast<BEHAVIOR_EVENT_PARAMS*>(prms));
    case HANDLE_METHOD_CALL: {
      auto* mp = static_cast<METHOD_PARAMS*>(prms);
      // Scripting calls arrive as METHOD_PARAMS whose methodID is XCALL; they are widened to
      // XCALL_PARAMS and sent to their own member.
      if (mp->methodID == XCALL) return h->handle_scripting_call(he, *static_cast<XCALL_PARAMS*>(mp));
      return h->handle_method_call(he, *mp);
    }
    default:
      return FALSE;
  }
}

// Pushes onto the head, so the list runs newest first. With duplicate names, find answers the most
// recently constructed behaviour.
behavior::behavior(UINT subscription, const char* behavior_name) : event_handler(subscription), name(behavior_name) {
  std::lock_guard<std::mutex> lock(list_lock());
  next_ = g_first;
  g_first = this;
}

// Walks the links through a pointer to each link, so removing the head needs no special case.
behavior::~behavior() {
  std::lock_guard<std::mutex> lock(list_lock());
  for (behavior** p = &g_first; *p; p = &(*p)->next_)
    if (*p == this) {
      *p = next_;
      break;
    }
}

behavior* behavior::first() {
  std::lock_guard<std::mutex> lock(list_lock());
  return g_first;
}

// A null name finds nothing; behaviours without a name are skipped.
behavior* behavior::find(const char* behavior_name) {
  if (!behavior_name) return nullptr;
  std::lock_guard<std::mutex> lock(list_lock());
  for (behavior* b = g_first; b; b = b->next_)
    if (b->name && std::strcmp(b->name, behavior_name) == 0) return b;
  return nullptr;
}

}  // namespace htmlayout
