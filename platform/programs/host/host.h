// The host program of an edition's user-interface library (dnpro.exe loads dnpro.dll, kspro.exe kspro.dll): the
// vendor's program the library is written for, here our own.
//
//   dnpro.exe [arguments]
//
// It loads the library from its own folder, creates the application and, when it was given arguments, hands
// them to the library's command interface first. An installer's line (is_installer_line: "/default", "/check",
// "/import <file>", "/collectlogs" ...) never shows the window: the program ends there, with 0 when the library
// carried the line out and command_line_failed when it did not. Any other line ("/scan", the suite launcher's
// "<product code> /update", none) goes on to the window: the program makes its parent window, asks the library
// for the main window as its child (title and minimal size from the library), passes the arguments to the main
// window (the suite launcher starts it with "<product code>" or "<product code> /update"), and runs the message
// loop until its window is closed (a close the main window refuses through can_close is ignored). Then it shuts the
// application down and frees the library.
//
// One main window per edition and logon session: a start that would show the window while another start of the
// same host (same library) runs hands its arguments to the running host's window instead (WM_COPYDATA, only
// between processes of the same user), which comes to the front and passes them to its main window; the later
// start then ends with 0. A running host that ends before its window took the line leaves the window to the later
// start. Lines the command interface carries out are carried out by the start that received them.
//
// dnpro.exe also takes SIGTERM, SIGINT and SIGHUP as such a close request (request_close), so the run command and
// the tests end it cleanly.
//
// Exit codes: 0 after a closed window or a carried-out command line; 2 the library could not be loaded or lacks
// an export; 3 create_application answered null (the library has told the user); 4 the library gave no main
// window; 5 the parent window could not be made; 6 another start runs but its window did not take the arguments
// (none within a minute, or no answer within 30 s); command_line_failed an installer's line the library did not
// carry out (a switch failed: the engine did not answer or refused, a settings file could not be imported, the
// logs could not be collected).
#pragma once

#include <string>

namespace platform::programs::host {

inline constexpr int command_line_failed = 7;

// True when the arguments are an installer's line: they hold a switch of the library's command interface
// ("/default", "/check", "/import", "/uninstall", "/support", "/privacy", "/faq", "/collectlogs",
// "/stopwatchservice", "/resetstartcounter") and no "/scan" before it ends the line. Words are separated by
// single blanks and compared exactly, as the library reads them; the word after "/import" is its file.
bool is_installer_line(const std::wstring& arguments);

// The arguments of a command line: the text after the program (the first element by the Windows rules), without
// the blanks between them.
std::wstring arguments_of(const std::wstring& command_line);

// Runs the host for the library of that file name (in the program's own folder); answers the exit code.
int run(const std::wstring& library_name);

// Asks the host's window to close, as Windows asks a program's windows when the session ends or a task manager
// ends the program without force: the main window may still refuse through can_close. A request before the
// window exists closes it as soon as it is made. Any thread.
void request_close();

}  // namespace platform::programs::host
