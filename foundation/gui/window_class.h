// A window class registered for the objects of replay::gui::window: the class's procedure hands every message
// to the window's object (see window.h).
//
// Contracts: the class is registered by the constructor, for the process's own module, and unregistered by the
// destructor; destroy every window of the class first (the system refuses to unregister a class with windows).
// A name registered twice in one process throws base::generic "RegisterClassEx failed: " + the system's text.
#pragma once

#include <windows.h>

#include <string>

namespace replay::gui {

class window_class {
 public:
  explicit window_class(const std::wstring& name);
  ~window_class();
  window_class(const window_class&) = delete;
  window_class& operator=(const window_class&) = delete;

  const std::wstring& name() const { return name_; }
  ATOM atom() const { return atom_; }

 private:
  std::wstring name_;
  ATOM atom_ = 0;
};

}  // namespace replay::gui
