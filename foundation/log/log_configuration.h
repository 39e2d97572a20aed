// A deliverable's own log file, connected to the process log.
//
// The configuration is a dispatcher that owns one file, "<logs folder>\<name>.log.txt" with the size limit
// 0x100000 and one backup; it adds to the process log a proxy named "[<pid>] " whose target is itself, so every
// line of the process log reaches the file with the process id in front of its text. The logs folder (the
// user or common data folder's "Logs") is made with every missing parent. The destructor empties the process
// log before anything of its own goes, so no line is written into a configuration being destroyed.
// Construction fails with replay::log::generic when the file cannot be opened.
#pragma once

#include <string>

#include "dispatcher.h"

class log_configuration : public replay::log::dispatcher {
 public:
  // logs_folder: a Windows path, without a trailing backslash (one is tolerated).
  log_configuration(const std::string& name, const std::wstring& logs_folder);
  ~log_configuration() override;
};
