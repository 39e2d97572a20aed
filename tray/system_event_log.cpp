/*
 * Reports log lines to the Windows event log through functions looked up in advapi32.dll at run
 * time. The constructor loads the library, resolves the three functions and registers the event
 * source. Each write reports one line, and the destructor deregisters the source and unloads the
 * library.
 */
#include "tray/system_event_log.h"

#include "foundation/exception.h"
#include "foundation/unicode/unicode.h"

namespace Toolkit {

system_event_log::system_event_log(const std::wstring& source_name) {
  static const wchar_t library_name[] = L"advapi32.dll";
  library_ = LoadLibraryW(library_name);
  if (!library_) throw replay::exception_w(L"Error of loading %s", library_name);
  deregister_ = reinterpret_cast<deregister_fn>(GetProcAddress(library_, "DeregisterEventSource"));
  register_ = reinterpret_cast<register_fn>(GetProcAddress(library_, "RegisterEventSourceW"));
  report_ = reinterpret_cast<report_fn>(GetProcAddress(library_, "ReportEventW"));
  // A throwing constructor never reaches the destructor, so the library loaded above is freed here
  // before each throw.
  if (!deregister_ || !register_ || !report_) {
    FreeLibrary(library_);
    throw replay::exception_w(L"Error of GetProcAddress");
  }
  source_ = register_(nullptr, source_name.c_str());
  if (!source_) {
    FreeLibrary(library_);
    throw replay::exception_w(L"Error of RegisterEventSource");
  }
}

system_event_log::~system_event_log() {
  deregister_(source_);
  FreeLibrary(library_);
}

void system_event_log::write(int level, const std::string& prefix, const std::string& text) {
  const std::wstring line = replay::unicode::to_wide(prefix + text, CP_UTF8);
  LPCWSTR strings[] = {line.c_str()};
  // Category and event id are 0, with no user SID and no raw data; the report's result is not
  // checked.
  report_(source_, level == 3 ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
}

}  // namespace Toolkit
