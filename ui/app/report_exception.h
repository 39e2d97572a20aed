// The one level-3 line that every entry point of the library (exports, window procedure, event handlers, worker
// commands) writes from its catch-all handler: "<context>: " followed by the exception being handled:
//   replay::exception_w   "exception: <wide what>"
//   _com_error            "_com_error: <text> (0x<HRESULT as 8 upper-case hex digits>)"
//   std::exception        "exception: <what, read in the ANSI code page>"
//   anything else         "unhandled exception"
// Call only inside a catch block. Any thread; never throws. The line goes to the module's log dispatcher.
#pragma once

#include <string>

void report_exception(const std::string& context);
void report_exception(const std::wstring& context);
