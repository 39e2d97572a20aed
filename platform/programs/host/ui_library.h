// The host's own declaration of what the user-interface library exports: two C functions and three interface
// tables whose operations are called by slot, in this order. The host is built apart from the library, as the
// vendor's host program is: only these tables connect the two.
#pragma once

#include <windows.h>

#include <cstdint>

namespace htmlayout_product {

struct min_size {
  std::int32_t width;
  std::int32_t height;
};

class command_interface {
 public:
  virtual bool execute(const wchar_t* command_line) = 0;
  virtual ~command_interface() noexcept(false) = default;
};

class gui_interface {
 public:
  virtual HWND create_view(HWND parent) = 0;
  virtual min_size get_min_size() = 0;
  virtual const wchar_t* get_title() = 0;
  virtual void handle_command_line(const wchar_t* command_line) = 0;
  virtual bool can_close() { return true; }
  virtual ~gui_interface() noexcept(false) = default;
};

class application {
 public:
  virtual command_interface* get_command_interface() = 0;
  virtual gui_interface* get_gui_interface() = 0;
  virtual ~application() noexcept(false) = default;
};

}  // namespace htmlayout_product

extern "C" {
typedef htmlayout_product::application* (*create_application_function)();
typedef void (*shutdown_application_function)(htmlayout_product::application*);
}
