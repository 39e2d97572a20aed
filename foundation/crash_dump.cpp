/*
 * Installs a process-wide unhandled-exception filter that writes a minidump through a
 * MiniDumpWriteDump loaded at run time, then passes the exception on to the filter installed
 * before it. install publishes the function through an atomic after copying the base path. The
 * filter builds each file name on the stack without allocating. uninstall clears the function
 * before it unloads the library.
 */
#include "foundation/crash_dump.h"

#include <dbghelp.h>

#include <atomic>
#include <ctime>
#include <iterator>
#include <mutex>

namespace replay::crash_dump {
namespace {

// Set under the lock by install/uninstall, read by the filter without it: the filter runs where a lock may
// already be held by the thread that failed.
std::mutex install_lock;
bool installed = false;
// Kept so that a repeated install answers what the first one did, including false when the library
// or the function was missing.
bool found = false;
HMODULE library = nullptr;
std::atomic<MINIDUMPWRITEDUMP> writer{nullptr};
LPTOP_LEVEL_EXCEPTION_FILTER previous = nullptr;
wchar_t base[MAX_PATH * 4] = {};  // copied at install: the filter builds names without allocating
// fetch_add gives each dump its own number, so two dumps in the same second still get different
// names.
std::atomic<unsigned> dump_counter{0};

// Appends text or a decimal number to a fixed buffer; false when it does not fit.
bool append(wchar_t* buffer, size_t size, size_t& length, const wchar_t* text) {
  while (*text) {
    // One slot is kept for the terminator; on false the buffer holds the part that fit, still
    // terminated.
    if (length + 1 >= size) return false;
    buffer[length++] = *text++;
  }
  buffer[length] = L'\0';
  return true;
}

bool append_number(wchar_t* buffer, size_t size, size_t& length, unsigned long long value) {
  wchar_t digits[24];
  int n = 0;
  // Digits come out lowest first and are reversed below: 305 gives "503", then "305".
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value);
  wchar_t text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = L'\0';
  return append(buffer, size, length, text);
}

}  // namespace

bool install(const std::wstring& base_path) {
  std::lock_guard guard(install_lock);
  if (installed) return found;
  installed = true;
  found = false;
  library = LoadLibraryA("dbghelp.dll");
  if (!library) return false;
  auto function = reinterpret_cast<MINIDUMPWRITEDUMP>(GetProcAddress(library, "MiniDumpWriteDump"));
  if (!function) {
    FreeLibrary(library);
    library = nullptr;
    return false;
  }
  size_t length = 0;
  base[0] = L'\0';
  append(base, std::size(base), length, base_path.c_str());
  // The base path is written before the function is published, so a filter that sees a non-null
  // writer also sees the whole path.
  writer.store(function);
  found = true;
  previous = SetUnhandledExceptionFilter(&filter);
  return true;
}

LONG WINAPI filter(EXCEPTION_POINTERS* exception_information) {
  const MINIDUMPWRITEDUMP write = writer.load();
  if (write) {
    // The 64 extra slots exceed the longest suffix: three dots, 20 + 10 + 10 digits and ".dmp"
    // make 47.
    wchar_t name[std::size(base) + 64];
    size_t length = 0;
    const unsigned long long seconds = static_cast<unsigned long long>(time(nullptr));
    const size_t size = std::size(name);
    if (append(name, size, length, base) && append(name, size, length, L".") &&
        append_number(name, size, length, seconds) && append(name, size, length, L".") &&
        append_number(name, size, length, GetCurrentProcessId()) && append(name, size, length, L".") &&
        append_number(name, size, length, dump_counter.fetch_add(1)) && append(name, size, length, L".dmp")) {
      HANDLE file =
          CreateFileW(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        MINIDUMP_EXCEPTION_INFORMATION information{GetCurrentThreadId(), exception_information, FALSE};
        write(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &information, nullptr, nullptr);
        CloseHandle(file);
      }
    }
  }
  const LPTOP_LEVEL_EXCEPTION_FILTER next = previous;
  return next ? next(exception_information) : EXCEPTION_CONTINUE_SEARCH;
}

void uninstall() {
  std::lock_guard guard(install_lock);
  if (!installed) return;
  // The filter was set only when the function was found, so only then is there a previous filter
  // to put back.
  if (found) SetUnhandledExceptionFilter(previous);
  writer.store(nullptr);
  previous = nullptr;
  if (library) FreeLibrary(library);
  library = nullptr;
  installed = false;
  found = false;
}

}  // namespace replay::crash_dump
