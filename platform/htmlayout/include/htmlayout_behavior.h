// The engine's events: event groups, the records handed to element procedures, event codes and behaviour
// methods, and the calls that attach handlers, send and post events and call behaviour methods.
//
// Delivery. Mouse, key, focus, scroll and behaviour events travel in two phases. Sinking: the window-level
// handlers, then the handlers of the root and of every element down to the target, each with the command
// or-ed with SINKING. Bubbling: the target's handlers, then those of every ancestor up to the root, then the
// window-level handlers, with the plain command. A handler that answers TRUE ends the phase it is in; when
// that happens while sinking, bubbling still runs, with HANDLED or-ed into the command. The event counts as
// handled when any handler answered TRUE.
// Handlers receive as element: element handlers the element they are attached to; window-level handlers the
// event's source (the record's he) for behaviour events and the target for every other event.
// Initialization, size, draw, timer, data-arrived and method-call events go to the element's own handlers only.
// Posted events (HTMLayoutPostEvent) are delivered, in posting order, when the window's queue is next pumped.
#pragma once

#include "htmlayout_dom.h"

// Event groups (the subscription of a handler; the group argument of an element procedure).
enum EVENT_GROUPS {
  HANDLE_INITIALIZATION = 0x0000,
  HANDLE_MOUSE = 0x0001,
  HANDLE_KEY = 0x0002,
  HANDLE_FOCUS = 0x0004,
  HANDLE_SCROLL = 0x0008,
  HANDLE_TIMER = 0x0010,
  HANDLE_SIZE = 0x0020,
  HANDLE_DRAW = 0x0040,
  HANDLE_DATA_ARRIVED = 0x0080,
  HANDLE_BEHAVIOR_EVENT = 0x0100,
  HANDLE_METHOD_CALL = 0x0200,
  HANDLE_ALL = 0x03FF,
};

// Phase flags or-ed into a command.
enum EVENT_PHASE_FLAGS { BUBBLING = 0, SINKING = 0x8000, HANDLED = 0x10000 };

// The element procedure: tag is what was given when attaching; answer TRUE when the event is handled.
typedef BOOL CALLBACK ElementEventProc(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms);
typedef ElementEventProc* LPELEMENT_EVENT_PROC;

enum INITIALIZATION_EVENTS { BEHAVIOR_DETACH = 0, BEHAVIOR_ATTACH = 1 };
struct INITIALIZATION_PARAMS {
  UINT cmd;
};

enum MOUSE_EVENTS {
  MOUSE_ENTER = 0,
  MOUSE_LEAVE = 1,
  MOUSE_MOVE = 2,
  MOUSE_UP = 3,
  MOUSE_DOWN = 4,
  MOUSE_DCLICK = 5,
  MOUSE_WHEEL = 6,
};
enum MOUSE_BUTTONS { MAIN_MOUSE_BUTTON = 1, PROP_MOUSE_BUTTON = 2, MIDDLE_MOUSE_BUTTON = 4 };
enum KEYBOARD_STATES { CONTROL_KEY_PRESSED = 1, SHIFT_KEY_PRESSED = 2, ALT_KEY_PRESSED = 4 };
struct MOUSE_PARAMS {
  UINT cmd;
  HELEMENT target;
  POINT pos;           // relative to the target's border box
  POINT pos_document;  // relative to the document
  UINT button_state;   // MOUSE_BUTTONS; for MOUSE_WHEEL the wheel delta (positive: away from the user)
  UINT alt_state;      // KEYBOARD_STATES
  UINT cursor_type;
  BOOL is_on_icon;
  HELEMENT dragging;
  UINT dragging_mode;
};

enum KEY_EVENTS { KEY_DOWN = 0, KEY_UP = 1, KEY_CHAR = 2 };
struct KEY_PARAMS {
  UINT cmd;
  HELEMENT target;
  UINT key_code;   // virtual-key code for KEY_DOWN and KEY_UP, the character for KEY_CHAR
  UINT alt_state;  // KEYBOARD_STATES
};

enum FOCUS_EVENTS { FOCUS_LOST = 0, FOCUS_GOT = 1 };
struct FOCUS_PARAMS {
  UINT cmd;
  HELEMENT target;
  BOOL by_mouse_click;
  BOOL cancel;
};

enum SCROLL_EVENTS {
  SCROLL_HOME = 0,
  SCROLL_END = 1,
  SCROLL_STEP_PLUS = 2,
  SCROLL_STEP_MINUS = 3,
  SCROLL_PAGE_PLUS = 4,
  SCROLL_PAGE_MINUS = 5,
  SCROLL_POS = 6,
};
struct SCROLL_PARAMS {
  UINT cmd;
  HELEMENT target;
  INT pos;
  BOOL vertical;
};

struct TIMER_PARAMS {
  UINT_PTR timerId;
};

enum DRAW_EVENTS { DRAW_BACKGROUND = 0, DRAW_CONTENT = 1, DRAW_FOREGROUND = 2 };
struct DRAW_PARAMS {
  UINT cmd;
  HDC hdc;  // always null: nothing is painted
  RECT area;
  UINT reserved;
};

struct DATA_ARRIVED_PARAMS {
  HELEMENT initiator;
  LPCBYTE data;
  UINT dataSize;
  UINT dataType;
  UINT status;
  LPCWSTR uri;
};

// Behaviour events (BEHAVIOR_EVENT_PARAMS.cmd). Codes from FIRST_APPLICATION_EVENT_CODE on are the
// application's own.
enum BEHAVIOR_EVENTS {
  BUTTON_CLICK = 0,
  BUTTON_PRESS = 1,
  BUTTON_STATE_CHANGED = 2,
  EDIT_VALUE_CHANGING = 3,
  EDIT_VALUE_CHANGED = 4,
  SELECT_SELECTION_CHANGED = 5,
  SELECT_STATE_CHANGED = 6,
  MENU_ITEM_CLICK = 0x0B,
  VISUAL_STATUS_CHANGED = 0x11,
  HYPERLINK_CLICK = 0x80,
  TABLE_HEADER_CLICK = 0x81,
  TABLE_ROW_CLICK = 0x82,
  TABLE_ROW_DBL_CLICK = 0x83,
  ELEMENT_COLLAPSED = 0x90,
  ELEMENT_EXPANDED = 0x91,
  ACTIVATE_CHILD = 0x92,
  FIRST_APPLICATION_EVENT_CODE = 0x100,
};
struct BEHAVIOR_EVENT_PARAMS {
  UINT cmd;
  HELEMENT heTarget;  // the element the event travels from
  HELEMENT he;        // the source: the element that caused it
  UINT_PTR reason;
  json::value data;
};

// Behaviour methods (METHOD_PARAMS.methodID).
enum BEHAVIOR_METHOD_IDENTIFIERS {
  DO_CLICK = 0,
  GET_TEXT_VALUE = 1,
  SET_TEXT_VALUE = 2,
  TEXT_EDIT_GET_SELECTION = 3,
  TEXT_EDIT_SET_SELECTION = 4,
  SCROLL_BAR_GET_VALUE = 6,
  SCROLL_BAR_SET_VALUE = 7,
  XCALL = 0xFF,
  FIRST_APPLICATION_METHOD_ID = 0x100,
};
struct METHOD_PARAMS {
  UINT methodID;
};
// GET_TEXT_VALUE (the text stays valid until the control changes) and SET_TEXT_VALUE.
struct TEXT_VALUE_PARAMS : METHOD_PARAMS {
  LPCWSTR text;
  UINT length;
};
// TEXT_EDIT_GET_SELECTION and TEXT_EDIT_SET_SELECTION: character positions, end excluded.
struct TEXT_EDIT_SELECTION_PARAMS : METHOD_PARAMS {
  UINT selection_start;
  UINT selection_end;
};
// SCROLL_BAR_GET_VALUE and SCROLL_BAR_SET_VALUE.
struct SCROLLBAR_VALUE_PARAMS : METHOD_PARAMS {
  INT value;
  INT min_value;
  INT max_value;
  INT page_value;
  INT step_value;
};
// XCALL: a call of a method by name ("show", "hide" of the light-box dialog; any name a handler knows).
struct XCALL_PARAMS : METHOD_PARAMS {
  LPCSTR method_name;
  UINT argc;
  json::value* argv;
  json::value retval;
};

extern "C" {
// Attaching calls the procedure with BEHAVIOR_ATTACH at once; detaching with BEHAVIOR_DETACH. Attaching the
// same procedure and tag twice keeps one entry. The Ex form subscribes to the given groups (HANDLE_ALL for the
// plain form).
HLDOM_RESULT HTMLayoutAttachEventHandler(HELEMENT he, LPELEMENT_EVENT_PROC pep, LPVOID tag);
HLDOM_RESULT HTMLayoutAttachEventHandlerEx(HELEMENT he, LPELEMENT_EVENT_PROC pep, LPVOID tag, UINT subscription);
HLDOM_RESULT HTMLayoutDetachEventHandler(HELEMENT he, LPELEMENT_EVENT_PROC pep, LPVOID tag);
HLDOM_RESULT HTMLayoutWindowAttachEventHandler(HWND hwndLayout, LPELEMENT_EVENT_PROC pep, LPVOID tag,
                                               UINT subscription);
HLDOM_RESULT HTMLayoutWindowDetachEventHandler(HWND hwndLayout, LPELEMENT_EVENT_PROC pep, LPVOID tag);

// Synchronous: the event travels from he (both phases) before the call returns.
HLDOM_RESULT HTMLayoutSendEvent(HELEMENT he, UINT appEventCode, HELEMENT heSource, UINT_PTR reason, BOOL* handled);
// Queued on the element's window; delivered at the next pump of its queue.
HLDOM_RESULT HTMLayoutPostEvent(HELEMENT he, UINT appEventCode, HELEMENT heSource, UINT_PTR reason);
// The element's handlers first; then the built-in control's own method. HLDOM_OK_NOT_HANDLED when nobody knew it.
HLDOM_RESULT HTMLayoutCallBehaviorMethod(HELEMENT he, METHOD_PARAMS* params);
}
