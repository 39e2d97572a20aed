#include <platform/testing/test_machine.h>

#include <platform/machine.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace platform::testing {

scoped_machine::scoped_machine() {
  if (const char* prev = std::getenv("MACHINE_ROOT")) previous_ = prev;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/machine-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  root_ = pattern;
  ::setenv("MACHINE_ROOT", root_.c_str(), 1);
  platform::machine::create_layout(root_);
}

scoped_machine::~scoped_machine() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  if (previous_)
    ::setenv("MACHINE_ROOT", previous_->c_str(), 1);
  else
    ::unsetenv("MACHINE_ROOT");
}

}  // namespace platform::testing
