// C++ side of the engine's event handling: htmlayout::event_handler (an element procedure as virtual
// operations) and htmlayout::behavior (a named handler in the module's list that HLN_ATTACH_BEHAVIOR
// requests are answered from: each module that uses the engine compiles this side in and keeps its own list).
//
// An event_handler is attached with event_handler::element_proc as procedure and the handler as tag; the engine
// then calls the operation of each event's group. One handler object may serve many elements: the element is
// passed to every operation. Defaults handle nothing.
// Behaviours link themselves into the list when constructed (newest first, so a later behaviour of the same
// name is found first) and unlink themselves when destroyed; the list may change at any time on the
// user-interface thread, and static behaviours may be constructed before main.
#pragma once

#include "htmlayout_behavior.h"

namespace htmlayout {

struct event_handler {
  UINT subscribed_event_groups;

  explicit event_handler(UINT subscription = HANDLE_ALL) : subscribed_event_groups(subscription) {}
  virtual ~event_handler() = default;

  virtual void attached(HELEMENT /*he*/) {}
  virtual void detached(HELEMENT /*he*/) {}
  virtual BOOL handle_mouse(HELEMENT /*he*/, MOUSE_PARAMS& /*params*/) { return FALSE; }
  virtual BOOL handle_key(HELEMENT /*he*/, KEY_PARAMS& /*params*/) { return FALSE; }
  virtual BOOL handle_focus(HELEMENT /*he*/, FOCUS_PARAMS& /*params*/) { return FALSE; }
  virtual BOOL handle_scroll(HELEMENT /*he*/, SCROLL_PARAMS& /*params*/) { return FALSE; }
  virtual BOOL handle_timer(HELEMENT /*he*/, TIMER_PARAMS& /*params*/) { return FALSE; }
  virtual void handle_size(HELEMENT /*he*/) {}
  virtual BOOL handle_draw(HELEMENT /*he*/, DRAW_PARAMS& /*params*/) { return FALSE; }
  virtual BOOL handle_data_arrived(HELEMENT /*he*/, DATA_ARRIVED_PARAMS& /*params*/) { return FALSE; }
  virtual BOOL handle_event(HELEMENT /*he*/, BEHAVIOR_EVENT_PARAMS& /*params*/) { return FALSE; }
  virtual BOOL handle_method_call(HELEMENT /*he*/, METHOD_PARAMS& /*params*/) { return FALSE; }
  virtual BOOL handle_scripting_call(HELEMENT /*he*/, XCALL_PARAMS& /*params*/) { return FALSE; }

  // The procedure to attach with (tag = the handler).
  static BOOL CALLBACK element_proc(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms);
};

struct behavior : event_handler {
  const char* const name;  // not copied: a literal or storage that outlives the behaviour

  behavior(UINT subscription, const char* behavior_name);
  ~behavior() override;
  behavior(const behavior&) = delete;
  behavior& operator=(const behavior&) = delete;

  // The list, newest first; find compares names exactly (case-sensitive) and returns the first match or null.
  static behavior* first();
  behavior* next() const { return next_; }
  static behavior* find(const char* behavior_name);

 private:
  behavior* next_ = nullptr;
};

}  // namespace htmlayout
