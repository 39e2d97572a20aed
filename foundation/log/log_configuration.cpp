#include "log_configuration.h"

#include <foundation/format.h>
#include <foundation/unicode/unicode.h>
#include <windows.h>

#include "file.h"
#include "global_log.h"
#include "proxy.h"

namespace {

// Creates the folder and its missing parents; an existing folder is no failure. Failures surface when the
// file is opened inside it.
void create_folders(const std::wstring& path) {
  for (std::size_t pos = path.find(L'\\'); pos != std::wstring::npos; pos = path.find(L'\\', pos + 1)) {
    if (pos == 0 || path[pos - 1] == L':') continue;  // a drive root
    CreateDirectoryW(path.substr(0, pos).c_str(), nullptr);
  }
  CreateDirectoryW(path.c_str(), nullptr);
}

}  // namespace

log_configuration::log_configuration(const std::string& name, const std::wstring& logs_folder_in) {
  std::wstring logs_folder = logs_folder_in;
  while (!logs_folder.empty() && logs_folder.back() == L'\\') logs_folder.pop_back();
  create_folders(logs_folder);
  // Wide all the way to the file system: a folder name the ANSI code page cannot hold would become "?".
  const std::wstring base = logs_folder + L"\\" + replay::unicode::to_wide(name, static_cast<int>(GetACP()));
  add_listener(new replay::log::file(base, replay::log::file_size_limit, 1));
  global_log::add_listener(
      new replay::log::proxy(*this, replay::format("[%d] ", static_cast<int>(GetCurrentProcessId()))));
}

log_configuration::~log_configuration() {
  try {
    global_log::destroy();
    clear();
  } catch (...) {
  }
  try {
    clear();
  } catch (...) {
  }
}
