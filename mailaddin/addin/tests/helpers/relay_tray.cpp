// Stands in for the tray program's second instance in the add-in's tests: it hands its command line (the text
// after the program name) to the running tray's window with WM_COPYDATA, as the tray's start-up does, and ends.
#include <windows.h>

#include <string>

int main() {
  const std::wstring line = GetCommandLineW();
  std::size_t i = 0;
  if (!line.empty() && line[0] == L'"') {
    i = line.find(L'"', 1);
    i = i == std::wstring::npos ? line.size() : i + 1;
  } else {
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
  }
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  const std::wstring rest = line.substr(i);
  HWND tray = FindWindowW(L"Corvanel Helvanto tray window class", nullptr);
  if (tray == nullptr) return 1;
  COPYDATASTRUCT data{0, static_cast<DWORD>(rest.size() * sizeof(wchar_t)), const_cast<wchar_t*>(rest.data())};
  SendMessageW(tray, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  return 0;
}
