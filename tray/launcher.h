// Starting the suite's other programs from the tray: the message program and installer packages.
//
// Any thread may call these. Program paths and arguments come from suite.cfg: each is quoted by the Windows
// rules where the command line is built, so that a path with blanks names one program and a text in quotes
// stays one argument, whatever characters it holds.
#pragma once

#include <string>

namespace tray {

// Runs the suite's message program with suite.cfg's m_msg_system_data as its one argument, unless that is empty.
void run_suite_message_program();
// Runs suite.cfg's m_suite_msgsys_path with the argument, unless the argument equals the one run last in this
// process (logged "skeep running msgsys" at detail level). Answers whether the program was asked to start.
bool run_msgsys(const std::wstring& argument);

// Opens a file through the shell ("open"; an elevation is the file's own to ask). Throws replay::exception_w
// "Failed to execute file [...] with parameters [...]. Error: [...]" (also logged) when it cannot be started.
void run_elevated(const std::wstring& file, const std::wstring& parameters);

// One argument quoted so that the Windows command-line rules give it back unchanged ("a b" -> "\"a b\"").
std::wstring quote_argument(const std::wstring& argument);

}  // namespace tray
