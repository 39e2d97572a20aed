#include "ui/html/log.h"

#include "foundation/log/global_log.h"

namespace trhtml {

void log_exception(const char* context) noexcept {
  try {
    global_log::report_exception(context, global_log::instance());
  } catch (...) {
    // Logging must never turn a handled failure into a new one.
  }
}

}  // namespace trhtml
