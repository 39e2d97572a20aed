/*
 * Sets TZ and calls tzset so the C library's local-time conversions use the zone at once; the
 * destructor restores TZ the same way.
 */
#include <platform/testing/time_zone.h>

#include <cstdlib>
#include <ctime>

namespace platform::testing {

scoped_time_zone::scoped_time_zone(const char* zone) {
  if (const char* previous = std::getenv("TZ")) previous_ = previous;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

scoped_time_zone::~scoped_time_zone() {
  if (previous_)
    ::setenv("TZ", previous_->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace platform::testing
