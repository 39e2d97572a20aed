// A time zone for the duration of a test (the process's TZ), restored afterwards. Tests of code that converts
// local times use it in place of the host's zone.
#pragma once

#include <optional>
#include <string>

namespace platform::testing {

class scoped_time_zone {
 public:
  explicit scoped_time_zone(const char* zone);  // a tzdata name, such as "Europe/Berlin"
  ~scoped_time_zone();
  scoped_time_zone(const scoped_time_zone&) = delete;
  scoped_time_zone& operator=(const scoped_time_zone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace platform::testing
