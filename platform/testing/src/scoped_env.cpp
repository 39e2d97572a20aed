/*
 * Sets an environment variable with setenv and, on destruction, puts back its earlier value or
 * unsets it when there was none.
 */
#include <platform/testing/scoped_env.h>

#include <stdlib.h>

namespace platform::testing {

scoped_env::scoped_env(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* prev = ::getenv(name_.c_str())) previous_ = prev;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

scoped_env::~scoped_env() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace platform::testing
