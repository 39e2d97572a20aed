// GetThreadLocale and SetThreadLocale (winnls.h).
#include <windows.h>

namespace {
// Each thread keeps its own value, starting at LOCALE_USER_DEFAULT until it calls SetThreadLocale.
thread_local LCID thread_locale = 0x0400;  // LOCALE_USER_DEFAULT
}

LCID GetThreadLocale() { return thread_locale; }

BOOL SetThreadLocale(LCID Locale) {
  // Only zero is refused, with ERROR_INVALID_PARAMETER; any other value is stored for this thread
  // unchecked.
  if (Locale == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  thread_locale = Locale;
  return TRUE;
}
