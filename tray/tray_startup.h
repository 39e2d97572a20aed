// The tray program's entry: one tray per logon session and edition. A second start hands its command line to
// the running tray (WM_COPYDATA to its window, found by class) and ends; only processes of the same user reach
// that window (the window system refuses others). The first start sets up its logs and runs the controller.
//
// Entry-point thread only.
#pragma once

#include <windows.h>

#include <string>

namespace tray {

// The product name followed by "_tray_mutex" / " tray window class".
std::wstring tray_mutex_name();
std::wstring tray_window_class_name();

// The tray's log: "Logs\Tray" in the user data folder (1 MiB, no backup) and, when DNV_TRAY_LOG_FILE is set, a
// second file there (5 MiB, one backup) opened with a start banner. When a log file cannot be set up, for
// whatever reason, the event log (source: the company name) takes the lines instead and the start goes on.
void log_initialize();

// Creates the session's single-instance mutex with initial ownership; true when it existed already (or cannot
// be created). The handle is kept for the life of the process.
bool is_tray_already_running();

// Hands the command line to the running tray and waits until it has handled it, at most timeout_ms: a tray
// that does not answer by then (hung) is logged as "The running tray did not take the command line within %u
// ms" and the relay ends, so that no program that starts the tray hangs with it. An empty line is not sent.
inline constexpr UINT relay_timeout_ms = 10000;
void relay_command_line(const std::wstring& command_line, UINT timeout_ms = relay_timeout_ms);

// The body of wWinMain: 0, or 1 when the start failed (a message box has said so). The box for missing branding
// strings has the program's own file name as its caption, read from the instance itself.
int tray_main(HINSTANCE instance, const std::wstring& command_line);

// What a Windows program's C runtime passes as lpCmdLine: the command line after the program's name (a quoted
// name ends at its closing quote, an unquoted one at the first blank), without the blanks that follow it.
std::wstring command_line_tail(const std::wstring& full);

}  // namespace tray
