/*
 * Dispatches the launcher's argument text. run trims it, and when its first word is exactly
 * "/suite", address_of pulls out the /url= address, which open_address hands to the shell once
 * is_web_address accepts it. Any other first word is a product code: start_product looks up that
 * product's program path in the registry through read_text and starts it with the whole text.
 * Nothing waits for the started program, and each failure is reported on err as exit code 1 or 2.
 */
#include "launcher.h"

#include <processthreadsapi.h>
#include <shellapi.h>
#include <windows.h>
#include <winreg.h>
#include <winuser.h>

#include <cwctype>
#include <vector>

namespace platform::programs::launcher {

namespace {

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring trim(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// Reads a REG_SZ value of at most 1023 characters. The size passed keeps the buffer's last element
// zero, so assign stops there even without a stored terminator. A longer value fails the query,
// and another type or an empty value also answers false.
bool read_text(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  std::vector<WCHAR> buffer(1024, 0);
  DWORD size = static_cast<DWORD>((buffer.size() - 1) * sizeof(WCHAR)), type = 0;
  const LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) return false;
  value.assign(buffer.data());
  return !value.empty();
}

// The address: the argument that begins with "/url=" (split by the Windows rules, so a quoted address is one
// argument) and, for an address given without quotes, the arguments after it, joined by blanks.
std::wstring address_of(const std::wstring& arguments) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW((L"UlmaricSuite.exe " + arguments).c_str(), &count);
  if (!argv) return {};
  std::wstring address;
  bool found = false;
  for (int i = 1; i < count; ++i) {
    const std::wstring argument = argv[i];
    if (found) {
      address += L" " + argument;
    } else if (argument.compare(0, 5, L"/url=") == 0) {
      address = argument.substr(5);
      found = true;
    }
  }
  LocalFree(argv);
  return trim(address);
}

int open_address(const std::wstring& arguments, std::wostream& err) {
  const std::wstring address = address_of(arguments);
  if (!is_web_address(address)) {
    err << L"UlmaricSuite: refusing to open \"" << address << L"\": only http and https addresses are opened\n";
    return 2;
  }
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW answers a value above 32 on success.
  if (result <= 32) {
    err << L"UlmaricSuite: the address could not be opened (" << result << L")\n";
    return 1;
  }
  return 0;
}

int start_product(const std::wstring& arguments, std::wostream& err) {
  // For "DNPRO /update" the code is "DNPRO". An empty company fails read_text, so no key path is
  // built from it.
  const std::wstring code = arguments.substr(0, arguments.find_first_of(L" \t"));
  std::wstring company, program;
  if (!read_text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fendaro\\Brand", L"Company", company) ||
      !read_text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + company + L"\\" + code, L"ProgramPath", program)) {
    err << L"UlmaricSuite: no program is installed for the product \"" << code << L"\"\n";
    return 2;
  }
  std::wstring line = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    err << L"UlmaricSuite: cannot start " << program << L" (error " << GetLastError() << L")\n";
    return 1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

bool is_web_address(const std::wstring& address) {
  const std::wstring l = lower(address);
  for (const wchar_t* scheme : {L"http://", L"https://"}) {
    const std::wstring s(scheme);
    if (l.size() > s.size() && l.compare(0, s.size(), s) == 0) return true;
  }
  return false;
}

int run(const std::wstring& arguments_in, std::wostream& err) {
  const std::wstring arguments = trim(arguments_in);
  if (arguments.empty()) {
    err << L"usage: UlmaricSuite.exe /suite /pcode=<product code> /url=<address> | <product code> [arguments]\n";
    return 2;
  }
  // "/suite" counts only as a whole first word: "/suitex" goes to start_product.
  if (arguments.compare(0, 6, L"/suite") == 0 && (arguments.size() == 6 || arguments[6] == L' ' || arguments[6] == L'\t'))
    return open_address(arguments, err);
  return start_product(arguments, err);
}

}  // namespace platform::programs::launcher
