// CommandLineToArgvW and the quoting that is its inverse.
#include <errhandlingapi.h>
#include <platform/paths.h>
#include <shellapi.h>
#include <winerror.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "process_start.h"

namespace platform::win32 {

namespace {
// Only space and tab separate arguments; other whitespace, such as a newline, stays inside one.
bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }
}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view text) {
  std::vector<std::wstring> args;
  size_t i = 0;
  // The program: quoted up to the closing quote, else up to the first blank; no backslash rules.
  std::wstring program;
  if (i < text.size() && text[i] == L'"') {
    ++i;
    while (i < text.size() && text[i] != L'"') program += text[i++];
    // An unclosed quote makes the program name run to the end of the text.
    if (i < text.size()) ++i;
  } else {
    while (i < text.size() && !is_blank(text[i])) program += text[i++];
  }
  // Always pushed, so the result has at least one element, possibly empty.
  args.push_back(program);
  while (true) {
    while (i < text.size() && is_blank(text[i])) ++i;
    // Trailing blanks add no empty argument, but a quoted pair such as "" does.
    if (i >= text.size()) break;
    std::wstring arg;
    bool quoted = false;
    while (i < text.size()) {
      const wchar_t c = text[i];
      // Backslashes count only before a quote. 2n of them give n backslashes, and the quote then
      // toggles quoting; 2n+1 give n and a literal quote; otherwise all are kept. For a\\\"b, the
      // three backslashes give a\"b.
      if (c == L'\\') {
        size_t n = 0;
        while (i < text.size() && text[i] == L'\\') {
          ++n;
          ++i;
        }
        if (i < text.size() && text[i] == L'"') {
          arg.append(n / 2, L'\\');
          if (n % 2 == 1) {
            arg += L'"';
            ++i;
          }
          // An even count leaves the quote to the next turn, where it groups.
        } else {
          arg.append(n, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        // Inside quotes, a doubled quote gives one quote and quoting stays on.
        if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
          arg += L'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && is_blank(c)) break;
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) return std::wstring(argument);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace platform::win32

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
  if (!pNumArgs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> args;
  // For a null or empty line, the only element is the running executable from /proc/self/exe. It
  // is given in Windows form when paths::to_windows yields one, and otherwise as the Linux path
  // widened.
  if (!lpCmdLine || !*lpCmdLine) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto windows = platform::paths::to_windows(exe);
    args.push_back(windows ? *windows : platform::win32::wide(exe.string()));
  } else {
    args = platform::win32::split_command_line(lpCmdLine);
  }
  // One block: the pointer array, then the texts, so that one LocalFree releases everything.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (const auto& a : args) bytes += (a.size() + 1) * sizeof(WCHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** argv = reinterpret_cast<LPWSTR*>(block);
  // The texts start right after the pointer array, including its null entry: two arguments with
  // 8-byte pointers leave 24 bytes before the first text.
  auto* text = reinterpret_cast<WCHAR*>(block + (args.size() + 1) * sizeof(LPWSTR));
  for (size_t k = 0; k < args.size(); ++k) {
    argv[k] = text;
    std::memcpy(text, args[k].c_str(), (args[k].size() + 1) * sizeof(WCHAR));
    text += args[k].size() + 1;
  }
  // The array ends in a null pointer after the last argument, in the argv style.
  argv[args.size()] = nullptr;
  *pNumArgs = static_cast<int>(args.size());
  return argv;
}
