// The process log: one dispatcher per process, reached through these functions.
//
// The process log is made once, on first use, and never freed: destroy only takes every listener away, so the
// next line goes nowhere until new listeners are added, and no proxy or caller of instance() can ever write
// into freed memory. Every function but instance runs under the process-wide global log lock.
#pragma once

#include <string>

#include "dispatcher.h"

namespace global_log {

replay::log::dispatcher& instance();
void add_listener(replay::log::listener* l);  // ownership passes to the process log
void destroy();
void write(int level, const std::string& text);
void write_w(int level, const std::wstring& text);
void info(const char* format, ...);
void info_w(const wchar_t* format, ...);
void error(const char* format, ...);
void error_w(const wchar_t* format, ...);

// Inside a catch block: one level-3 line describing the exception being handled, into the given dispatcher.
void report_exception_w(const std::wstring& context, replay::log::dispatcher& log);
void report_exception(const std::string& context, replay::log::dispatcher& log);

}  // namespace global_log
