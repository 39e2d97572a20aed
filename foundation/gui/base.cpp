/*
 * Builds the library's window-system exception from a caller's fixed text followed by the system's
 * text for the thread's last error code.
 */
#include "foundation/gui/base.h"

#include <string>

#include "foundation/files.h"

namespace replay::gui {

void base::throw_last_error(const char* what_failed) {
  const DWORD code = GetLastError();
  throw generic(std::string(what_failed) + ::replay::system_error_text(code));
}

}  // namespace replay::gui
