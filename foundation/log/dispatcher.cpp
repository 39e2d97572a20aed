/*
 * Formats log lines and fans them out to listeners. Each write is turned into wide text, escaped
 * and converted to UTF-8. Then, under the dispatcher's lock, it is handed with a time-and-level
 * prefix to each listener whose key is at most the level. The narrow and printf-style entries all
 * funnel into write_w, so one path does the escaping and the locking.
 */
#include "dispatcher.h"

#include <foundation/format.h>
#include <foundation/unicode/unicode.h>

#include <windows.h>

#include <cstdarg>

#include "exception_text.h"

namespace replay::log {

namespace {

// Levels outside 0..5 are a caller's mistake; they are written as errors rather than indexing past the marks.
int checked_level(int level) { return level < 0 || level > 5 ? 3 : level; }

}  // namespace

// A level of 7 is checked to 3 and gets the mark '!'.
std::string line_prefix(int level) {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return replay::format("%.4d/%.2d/%.2d %.2d:%.2d:%.2d %c  ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                        level_marks[checked_level(level)]);
}

std::wstring escape_controls(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c == L'\t' || (c >= 0x20 && c != 0x7F)) {
      out += c;
    } else if (c == L'\r') {
      out += L"\\r";
    } else if (c == L'\n') {
      out += L"\\n";
    } else {
      static const wchar_t digits[] = L"0123456789ABCDEF";
      out += L"\\x";
      // Only control characters reach this branch, so two hex digits hold each one: 0x1B gives
      // "\x1B".
      out += digits[(c >> 4) & 0xF];
      out += digits[c & 0xF];
    }
  }
  return out;
}

dispatcher::~dispatcher() { clear(); }

void dispatcher::add_listener(listener* l) {
  std::unique_ptr<listener> owned(l);
  scope guard(&lock_);
  // Every listener gets key 0, and a multimap places equal keys after the existing ones, so
  // delivery keeps the order in which listeners were added.
  listeners_.emplace(0, std::move(owned));
}

void dispatcher::clear() {
  scope guard(&lock_);
  listeners_.clear();
}

void dispatcher::write_w(const std::wstring& text, int level) {
  level = checked_level(level);
  const std::string prefix = line_prefix(level);
  // At level 5 the text becomes the prefix of the exception's description. Every conversion
  // happens before the lock, which then covers only delivery.
  const std::wstring body = escape_controls(level == 5 ? exception_text(text) : text);
  const std::string utf8 = replay::unicode::to_narrow(body, CP_UTF8, false);

  scope guard(&lock_);
  for (auto it = listeners_.begin(); it != listeners_.end() && it->first <= level; ++it)
    it->second->write(level, prefix, utf8);
}

std::wstring widen_for_log(const std::string& text) {
  try {
    return replay::unicode::to_wide(text, static_cast<int>(GetACP()));
  } catch (...) {
  }
  try {
    return replay::unicode::to_wide(text, CP_UTF8);
  } catch (...) {
  }
  return L"replay::log: unable to convert input to unicode";
}

void dispatcher::write(const std::string& text, int level) { write_w(widen_for_log(text), level); }

void dispatcher::print(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  try {
    text = replay::vformat(format, args);
  } catch (...) {
    // The argument list is ended on the failure path as well, before the exception is passed on.
    va_end(args);
    throw;
  }
  va_end(args);
  write(text, level);
}

void dispatcher::print_w(int level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text;
  try {
    text = replay::vformat_w(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  write_w(text, level);
}

dispatcher& module_dispatcher() {
  // Never destroyed: code that runs during static destruction may still log.
  static auto* d = new dispatcher;
  return *d;
}

}  // namespace replay::log
