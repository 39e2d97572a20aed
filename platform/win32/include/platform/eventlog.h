// Reading the machine's event log (winbase.h writes it), for tests and the eventlog tool.
//
// Each log is a file $MACHINE_ROOT/eventlog/<log>.log, appended to by every process of the machine with one
// write per event: time (seconds since 1970) TAB source TAB type TAB category TAB event id TAB process id, then
// one field per insertion string; texts in UTF-8 with "\", tab and line breaks escaped as \\ \t \n \r.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::eventlog {

struct event {
  std::int64_t time = 0;
  std::wstring source;
  unsigned type = 0;  // EVENTLOG_*_TYPE
  unsigned category = 0;
  unsigned id = 0;
  int pid = 0;
  std::vector<std::wstring> strings;
};

// The log's events, oldest first; malformed lines are skipped, a missing log is empty.
std::vector<event> read(const std::wstring& log = L"Application");
void clear(const std::wstring& log = L"Application");

// Tests: the next RegisterEventSourceW calls of this process fail (ERROR_ACCESS_DENIED) while set.
void set_registration_failure(bool fail);

}  // namespace platform::eventlog
