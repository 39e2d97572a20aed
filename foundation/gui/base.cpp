#include "foundation/gui/base.h"

#if __has_include("foundation/files.h")
#include "foundation/files.h"
#define REPLAY_GUI_HAS_SYSTEM_ERROR_TEXT 1
#endif

#include <string>

namespace replay::gui {
namespace {

std::string error_text(DWORD code) {
#ifdef REPLAY_GUI_HAS_SYSTEM_ERROR_TEXT
  std::string text = ::replay::system_error_text(code);
  if (!text.empty()) return text;
#endif
  // No text for the code (or the text library is not part of this build): the code itself still tells.
  return ::replay::format("error %lu", static_cast<unsigned long>(code));
}

}  // namespace

void base::throw_last_error(const char* what_failed) {
  const DWORD code = GetLastError();
  throw generic(std::string(what_failed) + error_text(code));
}

}  // namespace replay::gui
