#include <fcntl.h>
#include <platform/testing/planted_fifo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

namespace platform::testing {

void plant_fifo(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::filesystem::remove(file, ec);
  if (::mkfifo(file.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + file.string());
}

bool ends_within(std::chrono::milliseconds bound, const std::function<void()>& call,
                 const std::vector<std::filesystem::path>& fifos) {
  std::packaged_task<void()> task(call);
  auto ended = task.get_future();
  std::thread runner(std::move(task));
  const bool in_time = ended.wait_for(bound) == std::future_status::ready;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (ended.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    // Opening a FIFO for writing without waiting succeeds only while a reader has it open: that reader goes on.
    for (const auto& fifo : fifos) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    if (std::chrono::steady_clock::now() > give_up) {
      std::fprintf(stderr, "ends_within: the call still runs a minute after its FIFOs were released\n");
      std::abort();
    }
  }
  runner.join();
  ended.get();  // an exception of the call is the test's
  return in_time;
}

}  // namespace platform::testing
