// Notification.dll: hands the notification to the window program beside the library.
#include <dlfcn.h>
#include <fileapi.h>
#include <handleapi.h>
#include <platform/paths.h>
#include <processthreadsapi.h>
#include <windows.h>

#include <fstream>
#include <random>
#include <string>

#include "notification.h"

namespace {

std::string utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    auto u = static_cast<char32_t>(c);
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) u = 0xFFFD;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// The Windows folder of this library, with its backslash; empty when it cannot be told.
std::wstring own_folder() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&own_folder), &info) || !info.dli_fname) return {};
  const auto windows = platform::paths::to_windows(std::filesystem::path(info.dli_fname));
  if (!windows) return {};
  return windows->substr(0, windows->rfind(L'\\') + 1);
}

std::wstring quoted(const std::wstring& text) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int show_html_notification(const wchar_t* html, const wchar_t* folder,
                                                                             const wchar_t* title, int seconds) {
  using namespace platform::programs::notification;
  if (!html || !folder) return 0;
  const std::wstring program = own_folder() + window_program;
  WCHAR temp[MAX_PATH] = L"";
  if (program.size() == std::wstring(window_program).size() || !GetTempPathW(MAX_PATH, temp)) return 0;
  std::random_device random;
  const std::wstring file = std::wstring(temp) + L"notification-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(random()) + L".html";
  const auto host = platform::paths::to_host(file).host;
  if (host.empty()) return 0;
  {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << utf8(html);
    if (!out) return 0;
  }
  std::wstring line = quoted(program) + L" " + std::to_wstring(seconds > 0 ? seconds : default_seconds) + L" " +
                      quoted(folder) + L" " + quoted(file);
  if (title && *title) line += L" " + quoted(title);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::error_code ignored;
    std::filesystem::remove(host, ignored);
    return 0;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 1;
}
