#include "ui/app/command_line.h"

#include "foundation/log/dispatcher.h"

bool command_line::execute(const wchar_t* text) {
  replay::log::module_dispatcher().print_w(1, L"execute command line: %s", text ? text : L"");
  return false;
}
