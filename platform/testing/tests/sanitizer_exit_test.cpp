#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// A sanitized program that loads a library with thread-local storage and ends with many threads holding theirs
// ends cleanly: the leak check at exit does not die in its tracer (which failed programs that leaked nothing).
TEST(sanitized_programs, end_cleanly_with_threads_holding_a_loaded_librarys_thread_local_storage) {
#ifndef TLS_THREADS_EXIT
  GTEST_SKIP() << "only sanitized builds have the leak check at exit";
#else
  const std::string command = std::string("'") + TLS_THREADS_EXIT + "' '" + TLS_MODULE + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("Tracer caught signal"), std::string::npos) << output;
#endif
}

}  // namespace
