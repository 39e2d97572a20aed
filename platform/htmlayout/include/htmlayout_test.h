// Test driving of the engine (not part of HTMLayout): a document without a window, user input as the engine
// would receive it from a window, the posted-event pump, the viewport, painting, and a text dump of a subtree.
//
// A test document is reached through the window-level calls with the key its hwnd() returns (a handle no
// window of the window system ever has). Input goes through the same path as window input: mouse events to
// the target in both phases, focus moved by clicks on focusable controls, keys to the focused element, so
// built-in controls answer exactly as they do in a window. User-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "htmlayout.h"

namespace platform::htmlayout::test {

class document {
 public:
  explicit document(int width = 800, int height = 600);
  ~document();
  document(const document&) = delete;
  document& operator=(const document&) = delete;

  HWND hwnd() const { return reinterpret_cast<HWND>(key_.get()); }
  bool load(std::string_view utf8_html);  // HTMLayoutLoadHtml
  HELEMENT root() const;
  // First match in document order, or null; no reference is taken.
  HELEMENT find(const char* selector) const;

 private:
  std::unique_ptr<char> key_;
};

// Mouse. Positions are relative to the element's border box; the default is its centre. alt_state is
// KEYBOARD_STATES.
void mouse(HELEMENT he, UINT cmd, UINT buttons, UINT alt_state, POINT pos);
void click(HELEMENT he, UINT alt_state = 0);
void click_at(HELEMENT he, int x, int y, UINT alt_state = 0);
void double_click(HELEMENT he, UINT alt_state = 0);
void right_click(HELEMENT he, UINT alt_state = 0);  // opens the element's context menu (CSS context-menu)
void wheel(HELEMENT he, int delta);

// Keys go to the focused element of he's document (he is focused first when it is not null).
void key(HELEMENT he, UINT virtual_key, UINT alt_state = 0);
void type(HELEMENT he, std::wstring_view text);  // one KEY_CHAR per character
void focus(HELEMENT he);
HELEMENT focused(HWND hwnd);

// The scroll bar takes the position (clamped to its range) and reports a vertical scroll event.
void scroll(HELEMENT scrollbar, int pos);
int scroll_position(HELEMENT he);  // of a scroll container's content

void pump(HWND hwnd);                                 // delivers the posted events
void set_viewport(HWND hwnd, int width, int height);  // size events follow
void paint(HWND hwnd);                                // draw events (size events first when sizes changed)

// One line per element: indentation, tag, #id, .classes, [other attributes], :states, then "text" for the
// element's own text.
std::string dump(HELEMENT he);

// The lines the engine wrote to its debug output (what it left out of a document and why) since the last call,
// oldest first; only the latest 256 are kept.
std::vector<std::string> take_debug_output();

// The bytes of the pictures the engine keeps for the document of hwnd (as the host's loader gave them).
std::size_t picture_bytes_kept(HWND hwnd);

}  // namespace platform::htmlayout::test
