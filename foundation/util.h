// Operating-system chores of the product code: starting programs and the browser, text conversions in the C
// runtime's locale, printf into wide text, folders, the system's error texts, OLE dates and the system drive.
//
// Any thread may call these; none keeps state between calls. Failures are reported as each function says:
// through the result (run_command, open_url, create_directory) or as util::BadDate (the date functions).
#pragma once

#include <cstdarg>
#include <string>

#include <windows.h>

#include "foundation/exception.h"

namespace util {

REPLAY_EXCEPTION_W_CLASS(BadDate, ::replay::exception_w);

// An OLE date (days since 30 December 1899; the fraction is the time of day) with its status.
struct date_value {
  enum status_type { valid, invalid };

  double value = 0.0;
  status_type status = valid;

  date_value() = default;
  date_value(double v, status_type s = valid) : value(v), status(s) {}
};

// Starts a command line as a new process (no handle inheritance, no creation flags) and closes its handles at
// once. The program is the command line's first element: the quoted text when it starts with a quote, else the
// longest blank-ended prefix that names an existing file (so an unquoted path with blanks never starts
// "C:\Program.exe"), else the text up to the first blank; it is passed apart from the rest and quoted in the
// child's command line, and the rest of the text is passed unchanged. When Windows (6 or later) asks for
// elevation, the shell runs the program with the verb "runas" and the same rest. The log gets the program only:
// the arguments may carry login identifiers. Answers whether the process was started.
bool run_command(const std::wstring& command_line);

// The command of HKEY_CLASSES_ROOT\http\shell\open\command (its unnamed value), read without creating or
// changing anything; empty when the key or a text value is missing.
std::wstring default_browser_command();

// Opens a web address (http or https only; anything else answers false) in the browser: through the default
// browser command when that is Internet Explorer's, else through the shell's URL handler. The address reaches
// the browser as one argument. Answers whether the browser (or the handler) was started.
bool open_url(const std::wstring& address);

// Conversions in the C runtime's current locale (LC_CTYPE). A byte sequence the locale cannot read becomes
// U+FFFD; a character it cannot write becomes "?". The result has as many characters as the conversion gives.
std::wstring to_wide(const std::string& text);
std::string to_narrow(const std::wstring& text);

// printf into wide text (replay::format_w's conventions), of any length.
std::wstring format_w(const wchar_t* format_text, ...);

// The text without the characters of `characters` at its end.
std::wstring trim_right(const std::wstring& text, const std::wstring& characters);

// The system's message for an error code, in the user's language, with its line end; empty when none.
std::wstring system_error_text_w(DWORD code);

// recursive: creates every missing folder of the path; true when it created one. Otherwise creates the last
// folder only; true only when it was created (false when it exists already or cannot be made).
bool create_directory(const std::wstring& path, bool recursive);

// Parses a date as the OLE date parser does for the user's locale; throws BadDate "Couldn't parse date '%s'".
date_value parse_date(const std::wstring& text);
// The OLE date text of a value in the user's language; empty for an invalid value.
std::wstring date_to_string(const date_value& date);
// The local time of a UTC date, by the time zone's rules (daylight saving included) for that instant. Throws
// BadDate "Invalid input UTC date/time" for an invalid value, "Can't get Time Zone information" when the zone
// cannot be read.
date_value utc_to_local(const date_value& utc);

}  // namespace util

// The drive of the Windows folder up to and including its colon ("C:"); empty when the folder cannot be read.
std::wstring system_drive();
