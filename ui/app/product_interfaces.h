// The interfaces the host program reaches the user-interface library through. The host is built on its own, from
// its own declaration of these tables: the order of the virtual operations below is the contract and never
// changes (a new operation would go after the destructor of its interface).
//
// Every operation is called by the host on its user-interface thread. Objects are destroyed only through
// shutdown_application; their destructors may throw, which that export reports.
#pragma once

#include <windows.h>

#include <cstdint>

namespace htmlayout_product {

// The minimal width and height of the main window's document.
struct min_size {
  std::int32_t width;
  std::int32_t height;
};

class command_interface {
 public:
  // True when at least one switch of the line was carried out.
  virtual bool execute(const wchar_t* command_line) = 0;
  virtual ~command_interface() noexcept(false) = default;
};

class gui_interface {
 public:
  // The main window as a child of parent, or null on failure.
  virtual HWND create_view(HWND parent) = 0;
  virtual min_size get_min_size() = 0;
  // Owned by the library; valid until the library is unloaded.
  virtual const wchar_t* get_title() = 0;
  virtual void handle_command_line(const wchar_t* command_line) = 0;
  virtual bool can_close() { return true; }
  virtual ~gui_interface() noexcept(false) = default;
};

class application {
 public:
  // Each created on first call and kept until the application goes; null on failure.
  virtual command_interface* get_command_interface() = 0;
  virtual gui_interface* get_gui_interface() = 0;
  virtual ~application() noexcept(false) = default;
};

}  // namespace htmlayout_product
