// Notification.dll: the vendor library that shows an HTML text as a notification near the notification area, and
// NotificationWindow.exe, the program beside it that shows it.
//
//   int show_html_notification(const wchar_t* html, const wchar_t* folder, const wchar_t* title, int seconds)
//
// The library writes the HTML text (UTF-8) to a file of the user's temporary folder and starts
// "NotificationWindow.exe <seconds> <folder> <file> [<title>]" from its own folder, so that the notification stays on
// the screen for its time even when the calling program ends at once. The window program reads and deletes the file,
// shows the document in a window titled by the third argument ("Notification" when empty) at the lower right of
// the desktop, above the taskbar, without taking the focus; relative addresses of the document (style sheets,
// images) are read from the folder, and nothing outside it. The window closes after the seconds (10 when 0 or
// fewer) or when it is clicked, and the program ends.
//
// Answers 1 when the window program was started, 0 otherwise (nothing is shown). Any thread may call it.
// Exit codes of NotificationWindow.exe: 0 after the window closed; 2 bad arguments or an unreadable file; 3 the
// window or its document could not be made.
#pragma once

#include <string>

namespace platform::programs::notification {

inline constexpr wchar_t window_program[] = L"NotificationWindow.exe";
inline constexpr wchar_t window_class[] = L"Notification Window";
inline constexpr int default_seconds = 10;

// The window program's run, on its command-line arguments (after the program).
int run_window(int seconds, const std::wstring& folder, const std::wstring& file, const std::wstring& title);

}  // namespace platform::programs::notification
