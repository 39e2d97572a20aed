// An object bound to a window: the object is the window's creation parameter, is kept in the window's user-data
// word from WM_NCCREATE on, and every later message of the window reaches its virtual handle_message.
//
// Contracts:
// - Create, use and destroy the object and its window on one thread: the one whose message loop serves it.
// - handle_message answers through DefWindowProcW unless a derived class handles the message. (The wide form:
//   the classes are registered wide, so narrow default handling would misread text messages.)
// - The destructor clears the user-data word, so that later messages fall to the default procedure, and does
//   not destroy the window: its owner (or its parent) does that, before or after, as it needs.
// - Failed calls throw base::generic with "CreateWindow failed: ", "DestroyWindow failed: ",
//   "SetWindowLong failed: ", "SetWindowPos failed: " or "MoveWindow failed: " and the system's text.
#pragma once

#include <windows.h>

#include "foundation/gui/base.h"

namespace replay::gui {

class window_class;

class window : public base {
 public:
  window() = default;
  ~window() override;

  virtual LRESULT handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  // A child window of the class under parent: no title, style WS_CHILD, position and size 0.
  void create(const window_class& cls, HWND parent);
  // A hidden top-level window of the class (style 0, no parent).
  void create_top_level(const window_class& cls);
  // Destroys the window when it still exists, then forgets its handle.
  void destroy();

  void show(int command);
  void set_icon(WPARAM which, HICON icon);
  // Posts WM_CLOSE: the window closes when its thread handles it.
  void close();
  // Caption, system menu and minimize box (0xCA0000); no extended style.
  void set_caption_style();
  // Behind other in the z-order; neither moved nor sized.
  void place_after(HWND other);
  // To left and top, with width right - left and height bottom - top, repainted.
  void move(int left, int top, int right, int bottom);

  // The procedure of every window_class.
  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

 private:
  void create_window(const window_class& cls, DWORD style, HWND parent);
};

// Retrieves and dispatches the messages of every window of the calling thread until WM_QUIT (answers 0) or a
// retrieval error (answers -1). Each message is first offered to the dialog handling of the active window.
int run_message_loop();

}  // namespace replay::gui
