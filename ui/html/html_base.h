// trhtml: the window that hosts the HTML engine, and the chain of resource loaders its documents are read through.
//
// html_base offers every window message to the engine first (HTMLayoutProcND) and hands what the engine did not
// consume to on_message. The engine's notifications (load data, document complete, attach behaviour) and its
// behaviour, focus and mouse events reach the virtual on_* operations that concrete windows override:
//
//   button click (0) -> on_html_button_click (the event's target)     button state changed (2)
//   edit value changed (4), select selection/state changed (5, 6)    menu item click (0x0B)
//   table row click / double click (0x82, 0x83)                      element collapsed / expanded (0x90, 0x91)
//   hyperlink click (0x80, taken while sinking and reported handled, so the engine never navigates by itself)
//   tab switch (ACTIVATE_CHILD 0x92, taken while sinking, the tab header that is activated)
//   focus got / lost (sinking), main-button release, document complete
//
// Every behaviour event but the hyperlink click is taken while bubbling, so an element behaviour that consumed
// it keeps it from the window. A handler that throws is logged under its context and the event counts as not
// handled; a window message whose handling throws is logged and answered by DefWindowProcW.
//
// Loaders: loader::load fills the bytes of an address (or leaves them empty) and answers what the engine gets
// as the answer to its request (0: continue, the engine loads an address left empty itself). directory_loader
// serves addresses relative to one folder and refuses any that would leave it; "res:" addresses are left to
// the engine.
//
// Named behaviours: an element whose style names a behaviour gets the first htmlayout::behavior of that exact
// name; a name nobody carries leaves the element without a handler, silently.
//
// Ownership and threads: a window does not own its loaders (the concrete window holds them as members) nor
// destroy its window, but takes its callback and handler back from the engine when it goes, so a window that
// outlives its object never calls into freed memory; everything runs on the thread that owns the window.
#pragma once

#include <string>
#include <vector>

#include "foundation/gui/window.h"
#include "htmlayout.h"
#include "htmlayout_behavior.hpp"
#include "ui/html/htmlaux.h"

namespace trhtml {

class loader {
 public:
  virtual ~loader() = default;
  virtual int load(const std::wstring& address, std::vector<BYTE>& bytes) = 0;
};

// Files under one folder. A missing or unreadable file throws replay::exception_w
// "failed to open html resource: '%s'"; an address that is absolute or climbs out of the folder throws
// replay::exception_w "html resource outside its folder: '%s'". The answer is always 0.
class directory_loader : public loader {
 public:
  explicit directory_loader(std::wstring folder);
  int load(const std::wstring& address, std::vector<BYTE>& bytes) override;
  const std::wstring& folder() const { return folder_; }

 private:
  std::wstring folder_;  // ends with a backslash
};

// The element procedure of every handler this layer attaches (tag: an htmlayout::event_handler).
BOOL CALLBACK element_proc(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms);

class html_base : public replay::gui::window, public htmlayout::event_handler {
 public:
  using element = htmlaux::element;

  explicit html_base(trhtml::loader* first_loader);
  ~html_base() override;

  // Loads the window's document through the loader chain; the window must exist. Installs the notification
  // callback and the window-level handler on the first call only. Throws replay::exception
  // "failed to load index page: %S" when the page is empty or the engine refuses it.
  void load_index_page(const std::wstring& page);

  LRESULT handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;

  virtual void on_html_button_click(element) {}
  virtual void on_select_selection_changed(element, BEHAVIOR_EVENT_PARAMS&) {}
  virtual void on_select_state_changed(element, BEHAVIOR_EVENT_PARAMS&) {}
  virtual void on_edit_value_changed(element, BEHAVIOR_EVENT_PARAMS&) {}
  virtual void on_table_row_click(element, BEHAVIOR_EVENT_PARAMS&) {}
  virtual void on_table_row_dbl_click(element, BEHAVIOR_EVENT_PARAMS&) {}
  virtual void on_html_hyperlink_click(element, BEHAVIOR_EVENT_PARAMS&) {}
  virtual void on_focus_got(element, FOCUS_PARAMS&) {}
  virtual void on_focus_lost(element, FOCUS_PARAMS&) {}
  virtual void on_left_mouse_up(element, MOUSE_PARAMS&) {}
  virtual void on_menu_item_click(element, BEHAVIOR_EVENT_PARAMS&) {}
  virtual void on_element_collapsed(element, BEHAVIOR_EVENT_PARAMS&) {}
  virtual void on_element_expanded(element, BEHAVIOR_EVENT_PARAMS&) {}
  virtual void on_activate_child(element, BEHAVIOR_EVENT_PARAMS&) {}
  virtual void on_button_state_changed(element, BEHAVIOR_EVENT_PARAMS&) {}
  virtual void on_document_complete() {}
  virtual LRESULT on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  // The document root, and the first element under it whose "id" equals the identifier; both throw
  // std::runtime_error "attempt to access non existing dom element" when there is none.
  element root_element() const;
  element element_by_id(const std::wstring& id) const;

  static LRESULT CALLBACK html_notify_handler(UINT msg, WPARAM wparam, LPARAM lparam, LPVOID param);
  int on_html_load_data(LPNMHL_LOAD_DATA request);

  // The window-level handler's events.
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& params) override;
  BOOL handle_focus(HELEMENT he, FOCUS_PARAMS& params) override;
  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS& params) override;

 protected:
  trhtml::loader* loader;  // first loader of the chain, not owned
  bool callbacks_installed = false;
};

// The library's own "html" folder as a loader (the main window: the user-interface library's folder; the tray
// popups: the tray program's).
class application_resources {
 public:
  explicit application_resources(const std::wstring& html_folder) : application_loader(html_folder) {}

 protected:
  directory_loader application_loader;
};

}  // namespace trhtml
