/*
 * Keeps one value, the schedule's state from before game mode, in a small text file beside a
 * product.cfg, at a path taken from the product file's path. Reading opens the file, takes at most
 * 65 bytes, trims line ends and accepts only "0" or "1"; anything else, or no file, answers -1.
 * Writing reads first, so an unchanged value writes nothing. The value -1 removes the file, and so
 * does a failed write, so an old value never answers for an unknown one.
 */
#include "core/config/game_mode_file.h"

#include <windows.h>

#include <string>

#include "foundation/files.h"
#include "foundation/log/global_log.h"
#include "foundation/unicode/unicode.h"

namespace config {

namespace {

// Reads stop one byte past this, and what lies beyond is never looked at.
constexpr DWORD longest_content = 64;  // anything longer is not ours

std::string narrow(const std::wstring& text) { return replay::unicode::to_narrow(text, CP_ACP); }

// A file that cannot be removed is only logged: the next save tries again.
void remove_state(const std::wstring& path) {
  // A file or folder that is already gone counts as removed and is not logged.
  if (DeleteFileW(path.c_str())) return;
  const DWORD code = GetLastError();
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
    global_log::error("Cannot remove %s (0x%08X)", narrow(path).c_str(), code);
}

}  // namespace

std::wstring game_mode_file_path(const std::wstring& product_path) {
  // Either separator ends the folder part: "C:\A\product.cfg" gives "C:\A\GameMode.dat", and a
  // bare name gives "GameMode.dat".
  const auto slash = product_path.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : product_path.substr(0, slash + 1)) + L"GameMode.dat";
}

std::int32_t read_schedule_before_game_mode(const std::wstring& product_path) {
  const std::wstring path = game_mode_file_path(product_path);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
      global_log::error("Cannot open %s (0x%08X): the schedule before game mode is not known", narrow(path).c_str(),
                        code);
    return -1;
  }
  char buffer[longest_content + 1];
  DWORD read = 0;
  const bool complete = ReadFile(file, buffer, sizeof buffer, &read, nullptr) != FALSE;
  CloseHandle(file);
  // A failed read keeps no bytes, so it falls through to the log line and -1 below.
  std::string text(buffer, complete ? read : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (complete && (text == "0" || text == "1")) return text == "1" ? 1 : 0;
  global_log::error("%s holds no schedule state: the schedule before game mode is not known", narrow(path).c_str());
  return -1;
}

void write_schedule_before_game_mode(const std::wstring& product_path, std::int32_t value) {
  // The value is normalised first: -5 answers -1 and 7 answers 1, so only three values reach the
  // comparison and the file.
  const std::int32_t wanted = value < 0 ? -1 : (value != 0 ? 1 : 0);
  // A missing file reads as -1, so clearing a value that is already absent touches nothing.
  if (read_schedule_before_game_mode(product_path) == wanted) return;
  const std::wstring path = game_mode_file_path(product_path);
  if (wanted < 0) {
    remove_state(path);
    return;
  }
  const DWORD code = replay::replace_file_contents(path, wanted == 1 ? "1\n" : "0\n");
  if (code == 0) return;
  // product.cfg is saved all the same; the state is then not known, and what the file said before must not
  // stand for it.
  global_log::error("Cannot write %s (0x%08X): the schedule before game mode is not known", narrow(path).c_str(), code);
  remove_state(path);
}

}  // namespace config
