/*
 * Wraps the one process-wide dispatcher in free functions that each hold global_lock() while using
 * it, so listener changes and writes from different threads are serialized. The printf-style
 * functions format their text first, outside the lock, then hand it to write or write_w at level 0
 * for info and level 3 for error. The exception reporters rethrow the exception being handled to
 * choose a description by its type.
 */
#include "global_log.h"

#include <foundation/exception.h>
#include <foundation/format.h>
#include <foundation/unicode/unicode.h>

#include <comdef.h>
#include <windows.h>

#include <cstdarg>
#include <exception>

namespace global_log {

namespace {

replay::mutex& global_lock() {
  static auto* m = new replay::mutex;  // never destroyed, like the process log
  return *m;
}


}  // namespace

replay::log::dispatcher& instance() {
  static auto* log = new replay::log::dispatcher;  // made once, thread-safely; never freed
  return *log;
}

void add_listener(replay::log::listener* l) {
  replay::scope guard(&global_lock());
  instance().add_listener(l);
}

void destroy() {
  replay::scope guard(&global_lock());
  instance().clear();
}

void write(int level, const std::string& text) {
  replay::scope guard(&global_lock());
  instance().write(text, level);
}

void write_w(int level, const std::wstring& text) {
  replay::scope guard(&global_lock());
  instance().write_w(text, level);
}

// va_end must run on both paths: the catch ends the list before rethrowing a formatting failure,
// and the normal path ends it after the lambda returns.
#define GLOBAL_LOG_PRINT(name, level, char_type, vformatter, writer) \
  void name(const char_type* format, ...) {                          \
    va_list args;                                                    \
    va_start(args, format);                                          \
    auto text = [&] {                                                \
      try {                                                          \
        return vformatter(format, args);                             \
      } catch (...) {                                                \
        va_end(args);                                                \
        throw;                                                       \
      }                                                              \
    }();                                                             \
    va_end(args);                                                    \
    writer(level, text);                                             \
  }

GLOBAL_LOG_PRINT(info, 0, char, replay::vformat, write)
GLOBAL_LOG_PRINT(info_w, 0, wchar_t, replay::vformat_w, write_w)
GLOBAL_LOG_PRINT(error, 3, char, replay::vformat, write)
GLOBAL_LOG_PRINT(error_w, 3, wchar_t, replay::vformat_w, write_w)

#undef GLOBAL_LOG_PRINT

void report_exception_w(const std::wstring& context, replay::log::dispatcher& log) {
  std::wstring text;
  // Outside a catch block there is nothing to rethrow, and a bare throw would call std::terminate,
  // so that case gets the generic text.
  if (!std::current_exception()) {
    text = replay::format_w(L"%s unknown exception caught", context.c_str());
  } else {
    try {
      throw;
    } catch (const _com_error& e) {
      text = replay::format_w(L"%s _com_error: %s", context.c_str(), e.ErrorMessage());
    } catch (const replay::exception_w& e) {
      text = replay::format_w(L"%s Exception: %s", context.c_str(), e.what_w());
    } catch (const std::exception& e) {
      // what() is narrow, so it is widened before it goes into the wide line.
      text = replay::format_w(L"%s exception: %s", context.c_str(),
                              replay::log::widen_for_log(e.what()).c_str());
    } catch (...) {
      text = replay::format_w(L"%s unknown exception caught", context.c_str());
    }
  }
  // This goes straight into the given dispatcher, without taking the global lock.
  log.write_w(text, 3);
}

void report_exception(const std::string& context, replay::log::dispatcher& log) {
  report_exception_w(replay::log::widen_for_log(context), log);
}

}  // namespace global_log
