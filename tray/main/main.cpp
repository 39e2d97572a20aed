// The tray program's entry point, as a Windows GUI program has it.
#include <windows.h>

#include "tray/tray_startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR command_line, int) {
  return tray::tray_main(instance, command_line ? command_line : L"");
}

int main() {
  const std::wstring tail = tray::command_line_tail(GetCommandLineW());
  return wWinMain(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(tail.c_str()), SW_SHOWDEFAULT);
}
