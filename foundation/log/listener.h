// A sink of log lines. A listener belongs to the dispatcher it was added to, which deletes it.
//
// write is called under the owning dispatcher's lock, one whole line at a time: prefix is the dispatcher's
// stamp ("2026/01/02 03:04:05 !  "), text the message in UTF-8 with control characters already escaped.
#pragma once

#include <string>

namespace replay::log {

class listener {
 public:
  virtual ~listener() = default;
  virtual void write(int level, const std::string& prefix, const std::string& text) = 0;
};

}  // namespace replay::log
