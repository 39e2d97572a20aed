// Sets a host environment variable for the life of the object and restores what was there before: for tests
// that change a setting of the machine read from the environment (MACHINE_ACP, MACHINE_SESSION_ID, ...).
#pragma once

#include <optional>
#include <string>

namespace platform::testing {

class scoped_env {
 public:
  scoped_env(std::string name, const std::string& value);
  ~scoped_env();
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace platform::testing
