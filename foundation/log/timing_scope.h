// Logs work that took long: a scope whose life exceeds 10 ms writes "time spent in (<name>): <n> mcs" at
// level 0 to the module's dispatcher when it ends.
#pragma once

#include <cstdint>
#include <string>

class timing_scope {
 public:
  explicit timing_scope(std::wstring name);
  ~timing_scope();
  timing_scope(const timing_scope&) = delete;
  timing_scope& operator=(const timing_scope&) = delete;

 private:
  std::int64_t start_;
  std::wstring name_;
};
