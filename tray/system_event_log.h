// Toolkit::system_event_log: a process-log listener that reports every line to the Windows event log, under an
// event source of the given name. The tray falls back on it when its log files cannot be set up.
//
// The event-log functions are looked up in advapi32.dll at run time, so the program depends on them only when
// the fallback is used. Construction throws replay::exception_w ("Error of loading %s", "Error of
// GetProcAddress", "Error of RegisterEventSource"); a failing report is silent. write runs under the process
// log's lock, like every listener.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/log/listener.h"

namespace Toolkit {

class system_event_log : public replay::log::listener {
 public:
  explicit system_event_log(const std::wstring& source_name);
  ~system_event_log() override;
  system_event_log(const system_event_log&) = delete;
  system_event_log& operator=(const system_event_log&) = delete;

  // Level 3 becomes an error event, every other level an information event; the one insertion string is the
  // prefix and the text, UTF-8 turned into wide text.
  void write(int level, const std::string& prefix, const std::string& text) override;

 private:
  using register_fn = HANDLE (*)(LPCWSTR, LPCWSTR);
  using deregister_fn = BOOL (*)(HANDLE);
  using report_fn = BOOL (*)(HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCWSTR*, LPVOID);

  HMODULE library_ = nullptr;
  report_fn report_ = nullptr;
  register_fn register_ = nullptr;
  deregister_fn deregister_ = nullptr;
  HANDLE source_ = nullptr;
};

}  // namespace Toolkit
