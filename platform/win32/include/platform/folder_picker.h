// The machine's folder-picker script: the answers the user gives to the next folder browsers
// (SHBrowseForFolderW) of any process of the machine, in order; an empty answer is a cancel. Kept in
// $MACHINE_ROOT/folder-picker.txt (one UTF-8 line per answer). Any thread may call these.
#pragma once

#include <string>
#include <vector>

namespace platform::folder_picker {

// Replaces the script.
void script(const std::vector<std::wstring>& answers);
// The answers not consumed yet.
std::vector<std::wstring> pending();

}  // namespace platform::folder_picker
