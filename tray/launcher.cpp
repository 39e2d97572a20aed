// The message program and installer packages.
#include "tray/launcher.h"

#include <shellapi.h>
#include <windows.h>

#include <mutex>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/exception.h"
#include "foundation/log/global_log.h"
#include "foundation/util.h"

namespace tray {

namespace {

// Always in quotes, as the message program expects its data; quotes and the backslashes before them escaped.
std::wstring in_quotes(const std::wstring& text) {
  // The run of backslashes is held back until the next character shows whether they come before a
  // quote; those that do not are written out as they were, so `C:\a b` keeps its single backslash.
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote itself, e.g. `a\"b`
    // becomes `"a\\\"b"`, which the Windows rules read back as `a\"b`.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // A trailing run is doubled so the closing quote is not escaped: `C:\d\` becomes `"C:\d\\"`.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

std::wstring quote_argument(const std::wstring& argument) {
  // An empty argument still gets `""`, so it stays one argument instead of vanishing from the
  // command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  return in_quotes(argument);
}

void run_suite_message_program() {
  std::wstring data;
  {
    config::suite suite(config::suite_cfg_path());
    config::suite::lock scope(suite);
    // The value is copied out so the configuration lock is released before any program is started.
    data = suite->m_msg_system_data;
  }
  if (!data.empty()) run_msgsys(in_quotes(data));
}

bool run_msgsys(const std::wstring& argument) {
  // The configuration watcher's thread and the window thread both come here; the last argument is one per process.
  static std::mutex lock;
  static std::wstring previous;
  {
    std::lock_guard guard(lock);
    // The argument is recorded before the program is run, so even when that run fails, the same
    // argument is not run again until a different one has been.
    if (argument == previous) {
      global_log::write_w(1, L"run_msgsys. skeep running msgsys (command_line == previous_command_line).");
      return false;
    }
    previous = argument;
  }
  std::wstring program;
  {
    config::suite suite(config::suite_cfg_path());
    config::suite::lock scope(suite);
    program = suite->m_suite_msgsys_path;
  }
  // Only the program path is quoted here; the argument goes in as given, so callers pass it
  // already quoted (as run_suite_message_program does through in_quotes).
  util::run_command(quote_argument(program) + L" " + argument);
  return true;
}

void run_elevated(const std::wstring& file, const std::wstring& parameters) {
  global_log::info_w(L"Executing file [%s] with parameters [%s] as administrator", file.c_str(), parameters.c_str());
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) {
    if (info.hProcess) CloseHandle(info.hProcess);  // nothing waits for the package
    return;
  }
  // The error text is taken from GetLastError straight after ShellExecuteExW fails, with its
  // trailing CR LF cut off.
  const std::wstring text = L"Failed to execute file [" + file + L"] with parameters [" + parameters + L"]. Error: [" +
                            util::trim_right(util::system_error_text_w(GetLastError()), L"\r\n") + L"]";
  global_log::write_w(3, text);
  throw replay::exception_w(text);
}

}  // namespace tray
