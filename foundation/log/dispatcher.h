// The hub of a log: stamps each message with the local time and its level's mark and hands it, in UTF-8, to
// every listener in the order they were added.
//
// Levels run from 0 to 5, marked by "# +!>@": 0 information, 1 detail, 3 error; at level 5 the description of
// the exception being handled replaces the text. Any thread may write; the dispatcher's lock keeps lines whole.
// Control characters in a text (CR, LF and the rest of C0, and DEL) are written escaped ("\r", "\n", "\x1B"),
// so that text from outside can never forge a line of its own.
#pragma once

#include <foundation/locks.h>

#include <map>
#include <memory>
#include <string>

#include "listener.h"

namespace replay::log {

// Marks of the levels 0..5.
inline constexpr char level_marks[] = "# +!>@";

class dispatcher {
 public:
  dispatcher() = default;
  virtual ~dispatcher();
  dispatcher(const dispatcher&) = delete;
  dispatcher& operator=(const dispatcher&) = delete;

  // Takes ownership; the listener receives every level.
  void add_listener(listener* l);
  // Deletes every listener.
  void clear();

  void write_w(const std::wstring& text, int level);
  // Reads text as the ANSI code page, or as UTF-8 when that fails.
  void write(const std::string& text, int level);
  void print(int level, const char* format, ...);
  void print_w(int level, const wchar_t* format, ...);

 private:
  replay::mutex lock_;
  std::multimap<int, std::unique_ptr<listener>> listeners_;
};

// "%.4d/%.2d/%.2d %.2d:%.2d:%.2d %c  " for the current local time and the level's mark.
std::string line_prefix(int level);

// Narrow text of the ANSI code page as wide text; text that is not valid there is read as UTF-8, and text
// that is neither gives a fixed message. Never throws a conversion error.
std::wstring widen_for_log(const std::string& text);

// The text with its control characters escaped as the dispatcher writes it.
std::wstring escape_controls(const std::wstring& text);

// This module's dispatcher: every line the module's code writes goes here. Each deliverable links the
// foundation statically, so each has its own; start-up connects it to the process log with a proxy.
dispatcher& module_dispatcher();

}  // namespace replay::log
