// The machine's folder-picker script: the answers the user gives to the next folder browsers
// (SHBrowseForFolderW) of any process of the machine, in order; an empty answer is a cancel. Kept in
// $MACHINE_ROOT/folder-picker.txt (one UTF-8 line per answer). Any thread may call these.
// With no scripted answer left, a session with a screen (platform/screen_link.h) shows the browser there: the
// machine's drives and folders, opened one at a time, OK and Cancel; the folder the page picks counts only
// when it is a folder of the machine. Without a screen it is a cancel.
#pragma once

#include <string>
#include <vector>

namespace platform::folder_picker {

// Replaces the script.
void script(const std::vector<std::wstring>& answers);
// The answers not consumed yet.
std::vector<std::wstring> pending();

}  // namespace platform::folder_picker
