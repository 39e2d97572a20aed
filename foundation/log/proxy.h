// Forwards each line into another dispatcher, with a name put in front of the text; the target stamps its
// own prefix. The target is not owned and must outlive the proxy (the process log lives for the whole
// process, so a proxy into it is always safe).
#pragma once

#include <string>

#include "dispatcher.h"
#include "listener.h"

namespace replay::log {

class proxy : public listener {
 public:
  proxy(dispatcher& target, std::string name);
  void write(int level, const std::string& prefix, const std::string& text) override;

 private:
  dispatcher& target_;
  std::string name_;
};

}  // namespace replay::log
