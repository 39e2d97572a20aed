// The machine's launch journal: every process start (CreateProcessW), shell launch (ShellExecute(Ex)W) and
// address opening is recorded, so that tests can assert what was started and how, and the demo can run
// without starting browsers.
//
// The journal is a file of the machine ($MACHINE_ROOT/launch-journal.txt), appended to by every process of
// the machine with one write per record; tests read what children recorded too. One record per line, fields
// separated by tabs, each field with "\" , tab and line breaks escaped as \\ \t \n \r; texts in UTF-8:
//   <kind> TAB <verb> TAB <program> TAB <argument 1> TAB ... <argument n>
// kind: "process" (CreateProcessW, and ShellExecute of a program), "url" (an address handed to the opener),
// "document" (a file handed to the opener). verb: "" for CreateProcessW, else the shell verb ("open",
// "runas"). program: the Windows path or name as given; arguments: the argument vector after the program.
//
// The mode says what happens besides recording; it is read from MACHINE_LAUNCH_MODE ("start", the default;
// "record-urls": addresses and documents are recorded only, programs start; "record": nothing starts) and
// can be set for this process (and the children it starts later) with set_mode. Any thread may call these.
#pragma once

#include <string>
#include <vector>

namespace platform::launch {

struct record {
  std::string kind;
  std::wstring verb;
  std::wstring program;
  std::vector<std::wstring> arguments;

  bool operator==(const record&) const = default;
};

enum class mode { start, record_urls, record_only };

mode current_mode();
// Sets the mode for this process and, through MACHINE_LAUNCH_MODE, for the processes it starts afterwards.
void set_mode(mode m);

// Every record of the machine's journal, oldest first (malformed lines are skipped).
std::vector<record> read_journal();
void clear_journal();

// Appends one record (used by the layer's launch functions).
void append(const record& r);

// Marks a program (a Windows path of the machine) as needing administrator rights, as its manifest would:
// CreateProcessW then fails with ERROR_ELEVATION_REQUIRED and only the shell's "runas" starts it. The mark is
// a file beside the program ("<program>.manifest" containing "requireAdministrator"), so every process of the
// machine sees it. Returns false when the program's path cannot be mapped or the mark cannot be written.
bool set_requires_elevation(const std::wstring& windows_program, bool required);
// Whether the program carries that mark.
bool requires_elevation(const std::wstring& windows_program);

}  // namespace platform::launch
